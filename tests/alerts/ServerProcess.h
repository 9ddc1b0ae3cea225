// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real server for the tests (a mail server, an Alertmanager, a broker),
// run as a process of its own until the test is done with it.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace kx53::test {

// Runs a server program until it goes out of scope.
class ServerProcess {
public:
    ~ServerProcess() { stop(); }
    // Starts it and waits until ready() says so; false (and why in error)
    // when it does not come up.
    bool start(const QString& program, const QStringList& arguments, const std::function<bool()>& ready)
    {
        m_output.clear();
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            error = m_process.errorString();
            return false;
        }
        const bool up = QTest::qWaitFor(
            [&] {
                m_output += m_process.readAll();
                return m_process.state() != QProcess::Running || ready();
            },
            30000);
        if (!up || m_process.state() != QProcess::Running) {
            error = QString::fromLocal8Bit(m_output + m_process.readAll()).right(2000);
            return false;
        }
        return true;
    }
    // SIGTERM, and SIGKILL if that is not enough.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            kill();
    }
    // SIGKILL: it keeps nothing of what it had.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    qint64 processId() const { return m_process.processId(); }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }
    QString error;

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace kx53::test {

// The site listens before a test writes any settings, because writeSettings() needs the port it
// was given.
void ServiceTest::SetUp()
{
    site = std::make_unique<site::SiteServer>(site::SiteSettings{}, site::machineNow, 7);
    ASSERT_TRUE(site->listen());
    // Runs whenever the test lets events be handled. lines() and waitForExit() read what is left
    // themselves, so nothing depends on this having run.
    QObject::connect(&service, &QProcess::readyReadStandardError,
                     [this] { stderrText += service.readAllStandardError(); });
}

// A test that stops early can leave the service running; it is killed here so that it does not
// outlive its scratch folder. Its output is printed only on a failure, cut to the last 8000 bytes.
void ServiceTest::TearDown()
{
    if (service.state() != QProcess::NotRunning) {
        service.kill();
        service.waitForFinished(30000);
    }
    if (HasFailure())
        std::fprintf(stderr, "--- the service's standard error ---\n%s\n", stderrText.right(8000).constData());
}

// Replaces the whole file. `extra` comes after the [Time Zone] section, so it has to open a
// section of its own unless its keys belong there.
void ServiceTest::writeSettings(int alarmBelow, const QByteArray& extra, int timeDiffHours)
{
    QFile f(dir.file(QStringLiteral("KX53ini.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:" + QByteArray::number(site->port())
            + "/\r\n[Watch]\r\nChannel=1\r\nTemperature=" + QByteArray::number(alarmBelow)
            + "\r\n[Time Zone]\r\nDiff=" + QByteArray::number(timeDiffHours) + "\r\n" + extra);
}

void ServiceTest::startService(const QStringList& arguments, int divisor) { startService(service, arguments, divisor); }

void ServiceTest::startService(QProcess& process, const QStringList& arguments, int divisor)
{
    process.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the default divisor of 600, the interval of 2 minutes becomes 120 s / 600 = 0.2 s.
    env.insert(QStringLiteral("KX53_TEST_TIMER_DIVISOR"), QString::number(divisor));
    // No display and no bus for it to find, as on a server.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KX53_EXE), QStringList{QStringLiteral("--headless")} + arguments);
    ASSERT_TRUE(process.waitForStarted(30000));
}

// Events are handled during the wait, so standard error is still collected. A crash gives -1 too,
// like a process that does not end.
int ServiceTest::waitForExit()
{
    if (!QTest::qWaitFor([this] { return service.state() == QProcess::NotRunning; }, 60000))
        return -1;
    stderrText += service.readAllStandardError();
    return service.exitStatus() == QProcess::NormalExit ? service.exitCode() : -1;
}

// Decodes all the bytes anew each time, so a character split between two reads still comes out
// whole. The last entry may be a line the service has not finished.
QStringList ServiceTest::lines()
{
    stderrText += service.readAllStandardError();
    return QString::fromUtf8(stderrText).split(u'\n', Qt::SkipEmptyParts);
}

// Empty unless there is exactly one data file, so a second one does not go unnoticed.
QString ServiceTest::dataFileName()
{
    const QStringList names = QDir(dir.path()).entryList({QStringLiteral("KX53d*.txt")}, QDir::Files);
    return names.size() == 1 ? dir.file(names.front()) : QString();
}

QStringList ServiceTest::dataFileLines()
{
    QFile f(dataFileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// The port comes from the service's own announcement, which lets a test ask for port 0; 0 means it
// is not announced yet.
quint16 ServiceTest::metricsPort()
{
    static const QRegularExpression at(QStringLiteral("metrics at http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    for (const QString& l : lines())
        if (const auto m = at.match(l); m.hasMatch())
            return static_cast<quint16>(m.captured(1).toUInt());
    return 0;
}

QByteArray ServiceTest::scrape(const char* path)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), metricsPort());
    if (!s.waitForConnected(30000))
        return {};
    s.write(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // The request asks for the connection to be closed, so the close marks the end of the answer.
    // What came in together with it is read after the loop.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(30000))
        answer += s.readAll();
    answer += s.readAll();
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : answer.mid(body + 4);
}

} // namespace kx53::test

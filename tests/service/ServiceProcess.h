// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `kx53 --headless` run as a process in a scratch folder, against a simulated
// site served from this process, at an interval shortened by the test setting.
#include "SiteServer.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kx53::test {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // KX53ini.txt pointing at the site, with this threshold and time
    // difference; `extra` is appended as it is.
    void writeSettings(int alarmBelow, const QByteArray& extra = {}, int timeDiffHours = 0);
    // Starts the service with these arguments after --headless. The interval
    // of 2 minutes runs at 2 min / divisor.
    void startService(const QStringList& arguments, int divisor = 600);
    // The same with another process: a second service in the folder.
    void startService(QProcess& process, const QStringList& arguments, int divisor = 600);
    // Waits for the process to end; its exit status, or -1 when it did not.
    int waitForExit();

    // Standard error so far, line by line.
    QStringList lines();
    // Waits until a line satisfies `match`; true when one did.
    template <class F> bool waitForLine(F match, int timeoutMs = 60000);
    QStringList dataFileLines();
    QString dataFileName();
    quint16 metricsPort();
    QByteArray scrape(const char* path = "/metrics");

    ScopedWorkDir dir;
    std::unique_ptr<site::SiteServer> site;
    QProcess service;
    QByteArray stderrText;
};

template <class F> bool ServiceTest::waitForLine(F match, int timeoutMs)
{
    auto found = [&] {
        for (const QString& l : lines())
            if (match(l))
                return true;
        return false;
    };
    return QTest::qWaitFor(found, timeoutMs);
}

} // namespace kx53::test

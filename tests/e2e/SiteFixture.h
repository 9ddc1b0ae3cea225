// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A running Watcher against a simulated site in the same process: both take
// the time from the one clock the test sets, and the Watcher's settings file
// points it at the site's loopback port.
#include "SiteServer.h"
#include "support/WatcherFixture.h"

#include <QStringList>
#include <QTimer>
#include <memory>

namespace kx53::test {

class SiteTest : public WatcherTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the settings file (address of the site, a time difference, a
    // threshold) and starts the Watcher as the program does with these
    // arguments after its name.
    void startWatching(const QStringList& arguments = {}, int timerDivisor = 1, int readIdleTimeoutMs = 5000);
    QByteArray settingsFile() const;

    // The data-file record the Watcher should write for the page the site
    // serves at the current clock: taken from the page's own lines.
    QString expectedRecord() const;

    QStringList alarmMessages() const;
    QStringList warningMessages() const;
    QStringList dataFileLines() const;

    // Runs a connected handler after the window's own on every timed read
    // that read something, numbering them from 1. A tick that found a read
    // still waiting is only counted in skippedTicks.
    template <class F> void onTimedRead(F f);

    std::unique_ptr<site::SiteServer> site;
    int servedRequests = 0;
    // The record of every page the site served whole, in order.
    QStringList servedRecords;
    // Time that passes on the shared clock with each request the site serves.
    int minutesPerRequest = 0;

    // What the settings file holds.
    QByteArray portText = "80";
    int timeDiffHours = 0;
    int alarmBelow = 58;
    QByteArray extraSettings; // appended as it is

    int skippedTicks = 0;

private:
    int m_timedReads = 0;
};

template <class F> void SiteTest::onTimedRead(F f)
{
    // A tick that comes while a read waits starts none: it is counted apart.
    QObject::connect(&w().site(), &WatchedSite::activity, &w(), [this](const QString& line) {
        if (line.startsWith(QStringLiteral("Read skipped")))
            ++skippedTicks;
    });
    // Once a timed read has ended and the window has shown it.
    QObject::connect(&w().site(), &WatchedSite::readDone, &w(), [this, f](const SiteOutcome& o) {
        if (o.read.timed)
            f(++m_timedReads);
    });
}

} // namespace kx53::test

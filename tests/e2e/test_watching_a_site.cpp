// SPDX-License-Identifier: GPL-3.0-or-later
// The Watcher against the simulated site, both on one clock: runs, alarms,
// failures and recovery as the operator would meet them.
#include "e2e/SiteFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using namespace kx53;
using namespace kx53::test;

namespace {

// Drives a Watcher window against a simulated site and checks what the operator would see: data
// file lines, warnings, alarms and labels. Each test sets the site's behaviour, starts the window,
// then compares its output with the records the site served. The repeated runs use a shortened
// timer and a callback after each timed read, which changes the site or stops the run at a chosen
// count. Because the callback counts timed reads only, the read made at the start is one more in
// every total.
const QString kClocksDisagree
    = QStringLiteral("Clocks disagree by > 48 mins. (Skyloupe program may have stopped running, or there may be a "
                     "Daylight Savings time problem.)");
// The hours come as finished text with one decimal: 50 minutes is 0.83 hours, so the cases below
// expect "0.8".
QString clocksDiffer(const char* hours)
{
    return QStringLiteral("(Further to previous:) Clocks differ by: %1 hour(s)").arg(QLatin1String(hours));
}
// The count is of failures in a row, so it is back at 1 for the first failure after a good read.
QString failedWarning(int times)
{
    return QStringLiteral("Warning: Failed to read web page. %1 time(s) in a row so far.").arg(times);
}
const QString kFailedAlarm = QStringLiteral("Failed to read web page MORE THAN FIVE TIMES");

// Two minutes become a tenth of a second.
constexpr int kDivisor = 1200;

class WatchingASite : public SiteTest {
protected:
    // The timer is the sign of a repeated run; a single read by button does not need it.
    bool running() { return w().Timer1->isActive(); }
    void stopRun() { w().buReadRepeatedly->click(); }
};

} // namespace

TEST_F(WatchingASite, ARepeatedRunRecordsEveryPageTheSiteServed)
{
    minutesPerRequest = 2; // the site's page moves on between reads
    startWatching({"--interval", "2", "--start"}, kDivisor);
    EXPECT_EQ(w().Timer1->interval(), 100);
    int timedReads = 0;
    // Stopping inside the callback, at the fourth timed read, keeps a fifth from adding a record
    // and upsetting the exact counts below.
    onTimedRead([&](int n) {
        timedReads = n;
        if (n == 4)
            stopRun();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return timedReads == 4; }, 20000)) << timedReads;
    EXPECT_FALSE(running());

    ASSERT_EQ(servedRecords.size(), 5); // the start's read and four timed ones
    EXPECT_EQ(dataFileLines(), servedRecords);
    EXPECT_NE(servedRecords[0], servedRecords[1]);
    EXPECT_TRUE(servedRecords[0].startsWith(QStringLiteral("2026/03/07 09:05:00 "))) << servedRecords[0].toStdString();
    // The last reading is on show.
    const QStringList last = servedRecords.last().split(u' ');
    // A record is date, time and two readings parted by blanks, so fields 2 and 3 belong to labels
    // 1 and 2.
    EXPECT_EQ(w().laTS[1]->text(), last[2]);
    EXPECT_EQ(w().laTS[2]->text(), last[3]);
    // The start's read draws one column, each timed read two.
    EXPECT_EQ(w().Chart.PenColumn, 1 + 4 * 2);
    EXPECT_TRUE(warningMessages().isEmpty()) << warningMessages().join(u'\n').toStdString();
    EXPECT_TRUE(alarmMessages().isEmpty()) << alarmMessages().join(u'\n').toStdString();
    EXPECT_TRUE(boxes->requests().empty());
}

TEST_F(WatchingASite, EachReadingIsJudgedByTheThresholdAndTheClocks)
{
    // The alarms are compared as a whole list, so their order counts: the threshold first, then
    // the two clock messages.
    struct Case {
        const char* name;
        site::SiteSettings site;
        int timeDiffHours;
        QStringList alarms;
    };
    site::SiteSettings cold;
    cold.cold = true;
    site::SiteSettings ahead50;
    ahead50.clockOffsetMinutes = 50;
    // 47 and 50 minutes lie on either side of the 48 minute limit.
    site::SiteSettings ahead47;
    ahead47.clockOffsetMinutes = 47;
    site::SiteSettings coldAndBehind;
    coldAndBehind.cold = true;
    coldAndBehind.clockOffsetMinutes = -50;
    site::SiteSettings fiveHoursEast;
    fiveHoursEast.timeZoneHours = 5;
    const std::vector<Case> cases = {
        {"normal", {}, 0, {}},
        {"cold", cold, 0, {QStringLiteral("Watched Tture is below 58")}},
        {"clock 50 minutes ahead", ahead50, 0, {kClocksDisagree, clocksDiffer("0.8")}},
        {"clock 47 minutes ahead", ahead47, 0, {}},
        {"cold, clock 50 minutes behind",
         coldAndBehind,
         0,
         {QStringLiteral("Watched Tture is below 58"), kClocksDisagree, clocksDiffer("0.8")}},
        {"five hours east, allowed for", fiveHoursEast, 5, {}},
        {"five hours east, not allowed for", fiveHoursEast, 0, {kClocksDisagree, clocksDiffer("5.0")}},
    };
    for (const Case& c : cases) {
        // Site settings and the allowed time difference are set before the window starts, and each
        // case gets a fresh window, so no alarm carries over to the next.
        site->setSettings(c.site);
        timeDiffHours = c.timeDiffHours;
        startWatching({"--interval", "2"});
        w().buReadTtures->click();
        waitForRead();
        EXPECT_EQ(servedRecords.size(), 1) << c.name;
        EXPECT_EQ(alarmMessages(), c.alarms) << c.name;
        EXPECT_TRUE(warningMessages().isEmpty()) << c.name;
        endWatcher();
        // The served records outlive the window; without this the next case would count two.
        servedRecords.clear();
    }
}

TEST_F(WatchingASite, SixFailuresInARowRaiseTheAlarmAndTheCountStartsAgainAfterRecovery)
{
    site::SiteSettings down;
    down.status = 503;
    site->setSettings(down);
    startWatching({"--interval", "2", "--start"}, kDivisor);
    int timedReads = 0;
    onTimedRead([&](int n) {
        timedReads = n;
        if (n == 5) { // the start's read and five timed ones have failed
            EXPECT_EQ(w().watch().FailCount(), 6u);
            EXPECT_TRUE(w().displayLines().contains(QStringLiteral("StatusCode   = 503")));
            // Takes effect from the next request: timed read 6 succeeds and clears the count, then
            // read 7 fails as number 1 of a new row.
            site->setSettings({});
        } else if (n == 6) {
            EXPECT_EQ(w().watch().FailCount(), 0u);
            site->setSettings(down);
        } else if (n == 7) {
            stopRun();
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return timedReads == 7; }, 20000)) << timedReads;
    EXPECT_FALSE(running());

    EXPECT_EQ(warningMessages(),
              (QStringList{failedWarning(1), failedWarning(2), failedWarning(3), failedWarning(4), failedWarning(5),
                           failedWarning(6), failedWarning(1)}));
    // Only the sixth failure raises it: five are not yet "more than five", and the later single
    // failure starts from 1.
    EXPECT_EQ(alarmMessages(), QStringList{kFailedAlarm});
    EXPECT_EQ(w().watch().FailCount(), 1u);
    ASSERT_EQ(servedRecords.size(), 1);
    EXPECT_EQ(dataFileLines(), servedRecords); // a failed read writes no record
    // One read at the start and seven timed ones; failed reads are requests too.
    EXPECT_EQ(servedRequests, 8);
}

TEST_F(WatchingASite, AStalledSiteEndsInTheReadTimeoutAndTheRunGoesOn)
{
    site::SiteSettings stalled;
    stalled.stall = true;
    site->setSettings(stalled);
    // A tick comes every 100 ms but a stalled read lasts 300 ms, so ticks fall due while a read is
    // still waiting and are skipped.
    startWatching({"--interval", "2", "--start"}, kDivisor, /*readIdleTimeoutMs=*/300);
    int timedReads = 0;
    onTimedRead([&](int n) {
        timedReads = n;
        if (n == 1) {
            // The start's read waited out three ticks' worth; this one too.
            EXPECT_GE(skippedTicks, 1);
            EXPECT_TRUE(
                w().displayLines().contains(QStringLiteral("ReasonPhrase = Timeout: no data received for 0.3 seconds")))
                << w().displayLines().join(u'\n').toStdString();
            // The 404 accompanies the timeout here; the text after it gives the real reason.
            EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Timeout: no data received for 0.3 seconds"));
            site->setSettings({});
        } else if (n == 2) {
            stopRun();
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return timedReads == 2; }, 20000)) << timedReads;
    EXPECT_FALSE(running());

    // The start's read and the first timed one time out; two in a row stay well short of the
    // alarm.
    EXPECT_EQ(warningMessages(), (QStringList{failedWarning(1), failedWarning(2)}));
    EXPECT_TRUE(alarmMessages().isEmpty());
    EXPECT_EQ(w().watch().FailCount(), 0u);
    EXPECT_EQ(dataFileLines(), servedRecords);
    EXPECT_EQ(servedRecords.size(), 1);
}

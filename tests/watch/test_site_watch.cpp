// SPDX-License-Identifier: GPL-3.0-or-later
// A watched site on its own, in a QCoreApplication: no widget, no display.
// What it hands out per read is what the window shows and the service logs.
#include "interpret/AlarmRules.h"
#include "net/HttpClient.h"
#include "reading/DataFile.h"
#include "support/SiteRecorder.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {
class WatchedSiteTest : public SiteTest {};
} // namespace

// A whole repeated run: a warm reading, a cold one, one from a site whose
// clock has drifted, six failed reads in a row and a good one again. The data
// file holds one record per interpreted page; each outcome carries its
// warnings and alarms in the order the rules raise them; the conditions
// begin and end with them.
TEST_F(WatchedSiteTest, ARepeatedRunHandsOutEveryReadingWarningAndAlarmInOrder)
{
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    server.enqueue(Reply::http(200, "OK", page("71.5  69.2")));
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    server.enqueue(Reply::http(200, "OK", page("70.0  70.0", 120)));
    for (int i = 0; i < 6; ++i)
        server.enqueue(Reply::http(503, "Service Unavailable"));
    server.enqueue(Reply::http(200, "OK", page("61.0  62.5")));
    server.enqueue(Reply::http(200, "OK", page("61.0  62.5")));
    makeSite(server.address(QStringLiteral("/status.htm")));

    EXPECT_TRUE(site->startRepeated(dataFileName(true, dateTimeStamp(clockNow))).isEmpty());
    site->readOnce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.outcomes.size() == 11; }, 120000));
    site->stopRepeated();
    EXPECT_FALSE(site->repeating());
    EXPECT_FALSE(site->watch().DataFileOpen());

    EXPECT_EQ(readFile(dir.file(QStringLiteral("KX53Data.txt"))),
              QByteArray("2026/03/07 09:05:00 71.5 69.2\r\n"
                         "2026/03/07 09:05:00 51.2 60.0\r\n"
                         "2026/03/07 11:05:00 70.0 70.0\r\n"
                         "2026/03/07 09:05:00 61.0 62.5\r\n"
                         "2026/03/07 09:05:00 61.0 62.5\r\n"));

    Ttures cold;
    cold.fill(kNoReading);
    cold[1] = 51.2f;
    const QString failed = QStringLiteral("warning: Warning: Failed to read web page. %1 time(s) in a row so far.");
    EXPECT_EQ(told.entries(),
              (QStringList{QStringLiteral("alarm: ") + *thresholdAlarm(cold, 1, 58),
                           QStringLiteral("alarm: ") + clocksDisagreeAlarm(),
                           QStringLiteral("alarm: ")
                               + clocksDifferAlarm(dayCount(clockNow), dayCount(clockNow.addSecs(7200)), 0.0f, u"."),
                           failed.arg(1), failed.arg(2), failed.arg(3), failed.arg(4), failed.arg(5), failed.arg(6),
                           QStringLiteral("alarm: Failed to read web page MORE THAN FIVE TIMES")}));

    // The outcomes say the same, read by read.
    QList<ReadOutcome> o;
    for (const SiteOutcome& s : told.outcomes)
        o << s.read;
    EXPECT_FALSE(o[0].timed);
    EXPECT_TRUE(o[1].timed);
    EXPECT_TRUE(o[0].completed && o[0].reading && !o[0].thresholdAlarm && !o[0].clockAlarm);
    EXPECT_TRUE(o[1].thresholdAlarm);
    EXPECT_FLOAT_EQ(o[1].reading->ttures[1], 51.2f);
    EXPECT_EQ(o[1].entries.value(0).detail, QStringLiteral("sensor 1 reads 51.2"));
    EXPECT_TRUE(o[2].clockAlarm);
    ASSERT_TRUE(o[2].clockOffsetSeconds.has_value());
    EXPECT_NEAR(*o[2].clockOffsetSeconds, 7200.0, 1.0);
    EXPECT_FALSE(o[7].completed || o[7].failedReadsAlarm);
    EXPECT_EQ(o[7].failCount, 5u);
    EXPECT_EQ(o[7].failureReason, QStringLiteral("503 Service Unavailable"));
    EXPECT_TRUE(o[8].failedReadsAlarm);
    EXPECT_EQ(o[8].warnings(), 1);
    EXPECT_TRUE(o[9].completed);
    EXPECT_EQ(site->watch().FailCount(), 0u);
    ASSERT_TRUE(site->watch().lastReading().has_value());
    EXPECT_FLOAT_EQ(site->watch().lastReading()->tture1, 61.0f);
    EXPECT_EQ(site->metrics().reads(), 11u);
    // The last success is the end of the last read, by the watch's clock.
    EXPECT_EQ(QJsonDocument::fromJson(site->metrics().statusJson()).object()[u"last_success"].toString(),
              clockNow.toUTC().toString(Qt::ISODateWithMs));

    // The conditions follow across reads: the outcome names what it did to
    // them, and the same changes are told one by one after it.
    const auto typeAndKind = [](const ConditionChange& c) { return std::pair(int(c.type), int(c.condition.kind)); };
    QList<std::pair<int, int>> fromOutcomes, toldAfter;
    for (const SiteOutcome& s : told.outcomes)
        for (const ConditionChange& c : s.changes)
            fromOutcomes << typeAndKind(c);
    for (const ConditionChange& c : told.changes)
        toldAfter << typeAndKind(c);
    EXPECT_EQ(toldAfter, fromOutcomes);
    ASSERT_EQ(told.outcomes[1].changes.size(), 1);
    EXPECT_EQ(told.outcomes[1].changes[0].type, ConditionChange::Began);
    EXPECT_EQ(told.outcomes[1].changes[0].condition.kind, ConditionKind::Threshold);
    EXPECT_EQ(told.outcomes[1].changes[0].condition.site, server.address(QStringLiteral("/status.htm")));
    EXPECT_TRUE(
        std::any_of(told.outcomes[8].changes.cbegin(), told.outcomes[8].changes.cend(), [](const ConditionChange& c) {
            return c.type == ConditionChange::Began && c.condition.kind == ConditionKind::FailedReads;
        }));
    EXPECT_TRUE(site->conditions().holding().isEmpty());
}

// What the settings change takes effect from the next read, and configure()
// says what changed, as a reload reports it.
TEST_F(WatchedSiteTest, NewSettingsTakeEffectAtTheNextReadAndSayWhatChanged)
{
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    makeSite(server.address(QStringLiteral("/status.htm")));
    readOnce();
    EXPECT_TRUE(told.last().thresholdAlarm);

    SiteSettings next = site->settings();
    next.alarmBelow = 50;
    next.timeDiffHours = -5;
    EXPECT_EQ(site->configure(next),
              (QStringList{QStringLiteral("TimeDiffHours: 0 -> -5"), QStringLiteral("AlarmBelow: 58 -> 50")}));
    EXPECT_EQ(site->watch().TimeDiffHours(), -5);
    EXPECT_FLOAT_EQ(site->watch().TimeDiffDays(), -5.0f / 24.0f);
    EXPECT_TRUE(site->configure(next).isEmpty());
    readOnce();
    EXPECT_FALSE(told.last().thresholdAlarm);
    EXPECT_EQ(told.last().alarmBelow, 50);
    // The site's clock agrees with ours, so with -5 hours allowed for it is five hours out.
    EXPECT_TRUE(told.last().clockAlarm);
    ASSERT_TRUE(told.last().clockOffsetSeconds);
    EXPECT_NEAR(*told.last().clockOffsetSeconds, 5 * 3600.0, 1.0);
}

// What each kind of read's end tells, and that the count of failed reads
// follows it: the activity log's last line, the progress and the count.
TEST_F(WatchedSiteTest, EachEndOfAReadIsToldInTheActivityLogAndCounted)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString lastActivity;
        std::uint32_t failCount;
    };
    const Case cases[] = {
        {"a page", [&] { server.enqueue(Reply::http(200, "OK", page("71.5  69.2"))); },
         QStringLiteral("StatusCode = 200 (OK)"), 0},
        {"a server error", [&] { server.enqueue(Reply::http(404, "Not Found", "<html>gone</html>")); },
         QStringLiteral("StatusCode = 404 (Not Found)"), 1},
        {"silence past the limit", [&] { server.enqueue(Reply::raw(QByteArray()).thenStall()); },
         QStringLiteral("StatusCode = 404 (Timeout: no data received for 0.4 seconds)"), 2},
        {"a page again", [&] { server.enqueue(Reply::http(200, "OK", page("71.5  69.2"))); },
         QStringLiteral("StatusCode = 200 (OK)"), 0},
    };
    makeSite(server.address(QStringLiteral("/status.htm")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        told.activity.clear();
        readOnce();
        EXPECT_EQ(told.activity.first(), QStringLiteral("Not using proxy"));
        EXPECT_EQ(told.activity.last(), c.lastActivity);
        EXPECT_EQ(site->watch().FailCount(), c.failCount);
        EXPECT_FALSE(site->readWaiting());
    }
}

// One read at a time: a read or a tick asked for while one waits starts
// nothing, and says so; an abort ends the waiting read as a counted failure.
TEST_F(WatchedSiteTest, AReadAskedForWhileOneWaitsIsSkippedAndAnAbortIsAFailedRead)
{
    server.enqueue(Reply::raw(QByteArray()).thenStall());
    makeSite(server.address(QStringLiteral("/status.htm")));
    site->readOnce();
    ASSERT_TRUE(site->readWaiting());
    site->readOnce();
    site->tick();
    EXPECT_EQ(told.activity.count(QStringLiteral("Read skipped: the previous read is still waiting for the site")), 2);
    site->abortRead();
    EXPECT_FALSE(site->readWaiting());
    EXPECT_EQ(told.outcomes.size(), 1);
    EXPECT_EQ(site->watch().FailCount(), 1u);
    EXPECT_EQ(told.activity.last(), QStringLiteral("StatusCode = 404 (Connection aborted on request)"));
    QCoreApplication::processEvents(); // nothing of the aborted read is told twice
    EXPECT_EQ(told.outcomes.size(), 1);
    EXPECT_EQ(server.connectionCount(), 1);
}

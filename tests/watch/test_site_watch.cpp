// SPDX-License-Identifier: GPL-3.0-or-later
// The watch on its own, in a QCoreApplication: no widget, no display. What it
// tells through its signals is what the window shows and the service logs.
#include "interpret/AlarmRules.h"
#include "net/HttpClient.h"
#include "reading/DataFile.h"
#include "support/Files.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "watch/SiteWatch.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kx53;
using namespace kx53::test;

namespace {

// Everything the watch told, in order, as "kind: text".
struct Told {
    QStringList events;
    QList<ReadOutcome> outcomes;
    int ended = 0;

    void hear(SiteWatch& w)
    {
        QObject::connect(&w, &SiteWatch::readBegun, [this] { events << QStringLiteral("begun"); });
        QObject::connect(&w, &SiteWatch::activity,
                         [this](const QString& l) { events << QStringLiteral("activity: ") + l; });
        QObject::connect(&w, &SiteWatch::warning,
                         [this](const QString& m) { events << QStringLiteral("warning: ") + m; });
        QObject::connect(&w, &SiteWatch::alarm, [this](const QString& m) { events << QStringLiteral("alarm: ") + m; });
        QObject::connect(&w, &SiteWatch::reading,
                         [this](const Reading& r) { events << QStringLiteral("reading: ") + r.record; });
        QObject::connect(&w, &SiteWatch::readJudged, [this](const ReadOutcome& o) { outcomes << o; });
        QObject::connect(&w, &SiteWatch::readEnded, [this](bool timed) {
            events << (timed ? QStringLiteral("ended: timed") : QStringLiteral("ended"));
            ++ended;
        });
        QObject::connect(&w, &SiteWatch::failed, [this](std::exception_ptr) { events << QStringLiteral("failed"); });
    }
    QStringList only(const QString& kind) const
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(kind + QStringLiteral(": ")))
                out << e.mid(kind.size() + 2);
        return out;
    }
};

class SiteWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WatchOptions o;
        o.clock = [this] { return clockNow; };
        o.timerDivisor = 2400; // 2 minutes become 50 ms
        o.readIdleTimeoutMs = 400;
        watch = std::make_unique<SiteWatch>(o);
        watch->WatchChannel = 1;
        watch->AlarmBelow = 58;
        watch->setTimeDifference(0);
        watch->setInterval(120000);
        told.hear(*watch);
    }
    void TearDown() override { watch.reset(); }

    QByteArray page(const QByteArray& ttures, int siteAheadMinutes = 0) const
    {
        return statusPage(dateTimeLine(clockNow.addSecs(siteAheadMinutes * 60)), ttures);
    }
    void readOnce()
    {
        const int before = told.ended;
        watch->readOnce();
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.ended > before; }, 120000)) << "the read did not end";
    }

    ScopedWorkDir dir;
    LoopbackServer server;
    QDateTime clockNow = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 0));
    std::unique_ptr<SiteWatch> watch;
    Told told;
};

} // namespace

// A whole repeated run: a warm reading, a cold one, one from a site whose
// clock has drifted, six failed reads in a row and a good one again. The data
// file holds one record per interpreted page; the alarms come in the rules'
// order; the failed-read alarm comes from the sixth on.
TEST_F(SiteWatchTest, ARepeatedRunRecordsEveryReadingAndRaisesEveryAlarmWithoutAWindow)
{
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    server.enqueue(Reply::http(200, "OK", page("71.5  69.2")));
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    server.enqueue(Reply::http(200, "OK", page("70.0  70.0", 120)));
    for (int i = 0; i < 6; ++i)
        server.enqueue(Reply::http(503, "Service Unavailable"));
    server.enqueue(Reply::http(200, "OK", page("61.0  62.5")));
    watch->address = server.address(QStringLiteral("/status.htm"));

    watch->startRepeated(dataFileName(true, dateTimeStamp(clockNow)));
    watch->readOnce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.outcomes.size() == 10; }, 120000));
    watch->stopRepeated();
    EXPECT_FALSE(watch->repeating());
    EXPECT_FALSE(watch->DataFileOpen);

    EXPECT_EQ(readFile(dir.file(QStringLiteral("KX53Data.txt"))),
              QByteArray("2026/03/07 09:05:00 71.5 69.2\r\n"
                         "2026/03/07 09:05:00 51.2 60.0\r\n"
                         "2026/03/07 11:05:00 70.0 70.0\r\n"
                         "2026/03/07 09:05:00 61.0 62.5\r\n"));
    Ttures cold;
    cold.fill(kNoReading);
    cold[1] = 51.2f;
    EXPECT_EQ(told.only(QStringLiteral("alarm")),
              (QStringList{*thresholdAlarm(cold, 1, 58), clocksDisagreeAlarm(),
                           clocksDifferAlarm(dayCount(clockNow), dayCount(clockNow.addSecs(7200)), 0.0f, u"."),
                           QStringLiteral("Failed to read web page MORE THAN FIVE TIMES")}));
    const QStringList warnings = told.only(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 6);
    EXPECT_EQ(warnings.last(), QStringLiteral("Warning: Failed to read web page. 6 time(s) in a row so far."));

    // The outcomes say the same, read by read.
    const QList<ReadOutcome>& o = told.outcomes;
    EXPECT_FALSE(o[0].timed);
    EXPECT_TRUE(o[1].timed);
    EXPECT_TRUE(o[0].completed && o[0].reading && !o[0].thresholdAlarm && !o[0].clockAlarm);
    EXPECT_TRUE(o[1].thresholdAlarm);
    EXPECT_FLOAT_EQ(o[1].reading->ttures[1], 51.2f);
    EXPECT_TRUE(o[2].clockAlarm);
    ASSERT_TRUE(o[2].clockOffsetSeconds.has_value());
    EXPECT_NEAR(*o[2].clockOffsetSeconds, 7200.0, 1.0);
    EXPECT_FALSE(o[7].completed || o[7].failedReadsAlarm);
    EXPECT_EQ(o[7].failCount, 5u);
    EXPECT_TRUE(o[8].failedReadsAlarm);
    EXPECT_EQ(o[8].warnings, 1);
    EXPECT_TRUE(o[9].completed);
    EXPECT_EQ(watch->FailCount, 0u);
    ASSERT_TRUE(watch->lastReading.has_value());
    EXPECT_FLOAT_EQ(watch->lastReading->tture1, 61.0f);
}

// What each kind of read's end tells, and that the count of failed reads
// follows it: the activity log's last line, the progress and the count.
TEST_F(SiteWatchTest, EachEndOfAReadIsToldInTheActivityLogAndCounted)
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
    watch->address = server.address(QStringLiteral("/status.htm"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        told.events.clear();
        readOnce();
        EXPECT_EQ(told.events.first(), QStringLiteral("begun"));
        EXPECT_EQ(told.only(QStringLiteral("activity")).last(), c.lastActivity);
        EXPECT_EQ(watch->FailCount, c.failCount);
        EXPECT_FALSE(watch->readWaiting());
    }
}

// One read at a time: a read or a tick asked for while one waits starts
// nothing, and says so; an abort ends the waiting read as a counted failure.
TEST_F(SiteWatchTest, AReadAskedForWhileOneWaitsIsSkippedAndAnAbortIsAFailedRead)
{
    server.enqueue(Reply::raw(QByteArray()).thenStall());
    watch->address = server.address(QStringLiteral("/status.htm"));
    watch->readOnce();
    ASSERT_TRUE(watch->readWaiting());
    watch->readOnce();
    watch->tick();
    EXPECT_EQ(told.only(QStringLiteral("activity"))
                  .count(QStringLiteral("Read skipped: the previous read is still waiting for the site")),
              2);
    watch->abortRead();
    EXPECT_FALSE(watch->readWaiting());
    EXPECT_EQ(told.ended, 1);
    EXPECT_EQ(watch->FailCount, 1u);
    EXPECT_EQ(told.only(QStringLiteral("activity")).last(),
              QStringLiteral("StatusCode = 404 (Connection aborted on request)"));
    QCoreApplication::processEvents(); // nothing of the aborted read is told twice
    EXPECT_EQ(told.ended, 1);
    EXPECT_EQ(server.connectionCount(), 1);
}

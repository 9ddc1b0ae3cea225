// SPDX-License-Identifier: GPL-3.0-or-later
// From a watched site reading a loopback page to a webhook receiver, as a
// host wires it: the feed turns each condition change into an event with the
// read's values; after a restart the remembered conditions are settled; and
// a process killed with messages waiting delivers them all when started again.
#include "alerts/AlertFeed.h"
#include "alerts/AlertTestSupport.h"
#include "alerts/Receiver.h"
#include "support/SiteRecorder.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

class SiteAlerts : public SiteTest {
protected:
    void startAlerts()
    {
        AlertOptions o;
        o.clock = [this] { return clockNow; };
        o.folder = dir.path();
        o.retryFirstMs = 50;
        o.random = [] { return 0.5; };
        alerts = std::make_unique<AlertDispatcher>(o);
        AlertSettings s;
        s.given = true;
        s.webhooks = {receiver.url()};
        EXPECT_TRUE(alerts->configure(s).isEmpty());
    }
    void startFeed()
    {
        feed = std::make_unique<AlertFeed>(*site, *alerts, QStringLiteral("greenhouse"), [this] { return clockNow; });
    }
    QJsonObject received(qsizetype i) const
    {
        return QJsonDocument::fromJson(receiver.requests.value(i).body).object();
    }
    bool waitForRequests(qsizetype n)
    {
        return QTest::qWaitFor([&] { return receiver.requests.size() >= n; }, 30000);
    }

    Receiver receiver;
    std::unique_ptr<AlertDispatcher> alerts;
    std::unique_ptr<AlertFeed> feed;
};

} // namespace

TEST_F(SiteAlerts, AColdReadingReachesTheReceiverWithItsValuesAndItsEndFollows)
{
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    server.enqueue(Reply::http(200, "OK", page("61.0  62.5")));
    server.enqueue(Reply::http(200, "OK", page("61.0  62.5")));
    makeSite(server.address(QStringLiteral("/status.htm")));
    startAlerts();
    startFeed();

    readOnce();
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject firing = received(0);
    EXPECT_EQ(firing.value("site").toString(), "greenhouse");
    EXPECT_EQ(firing.value("address").toString(), server.address(QStringLiteral("/status.htm")));
    EXPECT_EQ(firing.value("rule").toString(), "threshold");
    EXPECT_EQ(firing.value("state").toString(), "firing");
    EXPECT_EQ(firing.value("sensor").toInt(), 1);
    EXPECT_DOUBLE_EQ(firing.value("value").toDouble(), 51.2);
    EXPECT_DOUBLE_EQ(firing.value("limit").toDouble(), 58);
    EXPECT_EQ(firing.value("text").toString(), "Tture 1 is 51.2, below 58");
    EXPECT_EQ(firing.value("site_time").toString(), "2026-03-07T09:05:00");
    EXPECT_EQ(QDateTime::fromString(firing.value("since").toString(), Qt::ISODateWithMs), told.last().endedAt);

    site->acknowledge(Severity::Alarm);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(received(1).value("state").toString(), "acknowledged");

    readOnce();
    readOnce();
    ASSERT_TRUE(waitForRequests(3));
    const QJsonObject over = received(2);
    EXPECT_EQ(over.value("state").toString(), "resolved");
    EXPECT_EQ(over.value("text").toString(), "Tture 1 is 61.0");
    EXPECT_DOUBLE_EQ(over.value("value").toDouble(), 61.0);
    EXPECT_TRUE(alerts->rememberedOpen().isEmpty());
    QTest::qWait(20);
    EXPECT_EQ(receiver.requests.size(), 3);
}

// After a restart: a condition that holds still is a reminder of the one
// that began before, not news; one that no longer holds ends with a message.
TEST_F(SiteAlerts, AfterARestartTheRememberedConditionsAreSettled)
{
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    makeSite(server.address(QStringLiteral("/status.htm")));
    startAlerts();
    startFeed();
    readOnce();
    ASSERT_TRUE(waitForRequests(1));
    const QDateTime began = QDateTime::fromString(received(0).value("since").toString(), Qt::ISODateWithMs);

    for (const char* next : {"51.0  60.0", "61.0  62.5"}) {
        SCOPED_TRACE(next);
        // Delivered, not only received: else it would go again, late.
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts->outboxMessages() == 0; }, 30000));
        const qsizetype before = receiver.requests.size();
        feed.reset();
        site.reset();
        alerts.reset();
        clockNow = clockNow.addSecs(600);
        server.enqueue(Reply::http(200, "OK", page(next)));
        makeSite(server.address(QStringLiteral("/status.htm")));
        startAlerts();
        ASSERT_EQ(alerts->rememberedOpen().size(), 1);
        startFeed();
        readOnce();
        ASSERT_TRUE(waitForRequests(before + 1));
        const QJsonObject told = received(before);
        EXPECT_EQ(told.value("rule").toString(), "threshold");
        EXPECT_EQ(QDateTime::fromString(told.value("since").toString(), Qt::ISODateWithMs), began);
        if (QByteArray(next).startsWith("51")) {
            EXPECT_EQ(told.value("state").toString(), "reminder");
            EXPECT_DOUBLE_EQ(told.value("value").toDouble(), 51.0);
        } else {
            EXPECT_EQ(told.value("state").toString(), "resolved");
            EXPECT_EQ(told.value("text").toString(), "Not raised any more after the Watcher's restart");
            EXPECT_TRUE(alerts->rememberedOpen().isEmpty());
        }
    }
}

// kill -9 with messages waiting, then a start with the receiver back: every
// message arrives, in order, marked late. Killed in the middle of a try, one
// may arrive twice, as at-least-once delivery allows; the test counts them.
TEST(OutboxOverAKill, EveryMessageWaitingArrivesWhenTheReceiverIsBack)
{
    const struct {
        const char* name;
        bool receiverSilent; // up while the first process runs, but never answers
        int twiceAtMost;
    } cases[] = {{"receiver away", false, 0}, {"killed in the middle of a try", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        Receiver receiver;
        const quint16 port = receiver.port();
        if (c.receiverSilent)
            receiver.setMode(Receiver::Mode::Silent);
        else
            receiver.close();
        const QString url = QStringLiteral("http://127.0.0.1:%1/hook").arg(port);
        constexpr int kMessages = 20;

        QProcess sender;
        sender.start(QStringLiteral(KX53_ALERT_HELPER),
                     {dir.path(), url, QStringLiteral("send"), QString::number(kMessages)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return sender.readAllStandardOutput().contains("written"); }, 30000));
        if (c.receiverSilent) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.requests.size() == 1; }, 30000));
        }
        sender.kill(); // SIGKILL: nothing of the process runs after it
        ASSERT_TRUE(sender.waitForFinished(10000));
        EXPECT_EQ(QDir(dir.file(QLatin1String(kOutboxFolderName))).entryList({"m-*.json"}, QDir::Files).size(),
                  kMessages);

        receiver.requests.clear();
        receiver.setMode(Receiver::Mode::Answer);
        ASSERT_TRUE(receiver.listen(port));
        QProcess drain;
        drain.start(QStringLiteral(KX53_ALERT_HELPER), {dir.path(), url, QStringLiteral("drain")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return drain.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(drain.exitCode(), 0);

        QList<int> values;
        for (const ReceivedRequest& r : receiver.requests) {
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            values << o.value("value").toInt();
            EXPECT_TRUE(o.value("late").toBool());
        }
        QList<int> expected;
        for (int i = 1; i <= kMessages; ++i)
            expected << i;
        EXPECT_EQ(values, expected) << "each once, in order, after the restart";
        const int twice = int(values.size()) - kMessages + (c.receiverSilent ? 1 : 0);
        ::testing::Test::RecordProperty(std::string("delivered_twice_") + (c.receiverSilent ? "mid_try" : "away"),
                                        twice);
        EXPECT_LE(twice, c.twiceAtMost);
        EXPECT_TRUE(QDir(dir.file(QLatin1String(kOutboxFolderName))).entryList({"m-*.json"}, QDir::Files).isEmpty());
    }
}

// A condition of the operator's own rules names itself: its rule, its
// sensor, its figures and its severity go out as it carries them.
TEST(AlertEventOfACondition, TheConditionsOwnNameAndFiguresComeFirst)
{
    ConditionChange change;
    change.type = ConditionChange::Began;
    Condition& c = change.condition;
    c.kind = ConditionKind::Rule;
    c.rule = QStringLiteral("sensor_above");
    c.sensor = 3;
    c.value = 31.5;
    c.limit = 30;
    c.ruleAlarm = false;
    c.site = QStringLiteral("127.0.0.1/status.htm");
    c.since = QDateTime(QDate(2026, 3, 7), QTime(14, 0));
    c.detail = QStringLiteral("Tture 3 is 31.5, above 30");
    const QDateTime at(QDate(2026, 3, 7), QTime(14, 2));
    AlertEvent e = alertEventFor(change, nullptr, QStringLiteral("greenhouse"), at);
    EXPECT_EQ(e.rule, "sensor_above");
    EXPECT_EQ(e.sensor, 3);
    EXPECT_EQ(e.value, 31.5);
    EXPECT_EQ(e.limit, 30.0);
    EXPECT_EQ(e.severity, AlertEvent::Severity::Warning);
    EXPECT_EQ(e.state, AlertEvent::State::Firing);
    EXPECT_EQ(e.since, c.since);
    EXPECT_EQ(e.at, at);
    EXPECT_EQ(e.text, c.detail);

    change.type = ConditionChange::Updated;
    EXPECT_EQ(alertEventFor(change, nullptr, QStringLiteral("greenhouse"), at).state, AlertEvent::State::Reminder);
    change.type = ConditionChange::Ended;
    c.clearDetail = QStringLiteral("Tture 3 is 29.0");
    e = alertEventFor(change, nullptr, QStringLiteral("greenhouse"), at);
    EXPECT_EQ(e.state, AlertEvent::State::Resolved);
    EXPECT_EQ(e.text, "Tture 3 is 29.0");
}

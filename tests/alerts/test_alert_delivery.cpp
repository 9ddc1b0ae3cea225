// SPDX-License-Identifier: GPL-3.0-or-later
// The engine against a webhook receiver on loopback: every format arrives,
// every kind of failure is told with its reason and retried where a retry
// can help, nothing waiting is lost over a restart, and the outbox stays
// within its bounds.
#include "alerts/AlertTestSupport.h"
#include "alerts/Receiver.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

// Sends events through an engine to a loopback receiver and compares three views of the result:
// the requests that arrived, the outcomes and warnings recorded, and the outbox as counted by the
// engine and on disk. Tests that need a dead receiver point the engine at an unused port and may
// later bring the receiver up there. A restart is an engine made again over the same folder, so
// whatever the outbox holds carries over. Time-outs and retries run in real milliseconds, while
// hourly warnings, message age and holds follow clockNow, which the tests move by hand.
class AlertDelivery : public AlertTest {
protected:
    // Counts the message files themselves, so that a test can tell what would survive a restart
    // from what the engine merely reports in outboxMessages().
    int outboxFiles() const
    {
        return int(QDir(dir.file(QLatin1String(kOutboxFolderName))).entryList({"m-*.json"}, QDir::Files).size());
    }
    // Listens from construction on a port of its own. Its list of requests grows over all engines
    // a test makes, so a test either clears it or counts on from the earlier ones.
    Receiver receiver;
};

} // namespace

TEST_F(AlertDelivery, EveryWebhookFormatReachesTheReceiver)
{
    for (const char* format : {"json", "ntfy", "slack"}) {
        SCOPED_TRACE(format);
        // The receiver outlives the engine of each round. Without this the wait for exactly one
        // request would fail from the second format on.
        receiver.requests.clear();
        EXPECT_TRUE(
            make(webhook(receiver.url(QStringLiteral("/hook/secret-token")), QString::fromLatin1(format))).isEmpty());
        alerts->send(coldEvent());
        // The request reaches the receiver before the engine has read the reply, so both sides are
        // waited for. Checking the outcome after the request alone would be a race.
        ASSERT_TRUE(waitFor([&] { return receiver.requests.size() == 1 && told.deliveries.size() == 1; }));
        const ReceivedRequest& r = receiver.requests.first();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/hook/secret-token");
        if (QByteArray(format) == "json") {
            EXPECT_EQ(r.headers.value("content-type"), "application/json");
            EXPECT_EQ(json(r.body).value("state").toString(), "firing");
            EXPECT_DOUBLE_EQ(json(r.body).value("value").toDouble(), 51.2);
        } else if (QByteArray(format) == "ntfy") {
            // This format carries the priority and the title as HTTP headers and the message as
            // plain text in the body, where the other two send JSON. The receiver stores header
            // names in lower case, hence the spelling here.
            EXPECT_EQ(r.headers.value("priority"), "urgent");
            EXPECT_TRUE(r.headers.value("title").startsWith("ALARM greenhouse: Tture 1 is 51.2"));
            EXPECT_TRUE(r.body.startsWith("ALARM greenhouse"));
        } else {
            EXPECT_TRUE(json(r.body).value("text").toString().startsWith(QStringLiteral("ALARM greenhouse")));
        }
        EXPECT_TRUE(told.deliveries[0].outcome.startsWith(QStringLiteral("delivered (HTTP 200)")))
            << told.deliveries[0].outcome.toStdString();
        // The log names the receiver without the path, which may hold a token.
        EXPECT_EQ(told.deliveries[0].channel, QStringLiteral("webhook 1 (http://127.0.0.1:%1)").arg(receiver.port()));
        // A delivery has to show in the counter, in the engine's outbox and on disk alike. A file
        // left behind would be sent a second time after a restart.
        EXPECT_EQ(alerts->counts().value("webhook").sent, 1u);
        EXPECT_EQ(alerts->outboxMessages(), 0);
        EXPECT_EQ(outboxFiles(), 0);
    }
}

// Each failure gives a reason a person can act on; only those that another
// try may mend are tried again.
TEST_F(AlertDelivery, AFailureSaysWhyAndIsRetriedOnlyWhereThatCanHelp)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.error().isEmpty()) << certificates.error().toStdString();
    LoopbackServer tls;
    ASSERT_TRUE(tls.useTls(certificates.serverCertificateFile(), certificates.serverKeyFile()).isEmpty());

    // One row per failure. The setup is a function because the rows share one receiver, whose
    // state must be set when the row's turn comes and not while the table is built. says is looked
    // for anywhere in the outcome, whatever its case; retried decides what the outcome, the outbox
    // and the lost counter must show.
    struct Case {
        const char* name;
        std::function<QString()> setUp; // returns the URL
        const char* says;
        bool retried;
    };
    const quint16 closed = unusedLoopbackPort();
    const Case cases[] = {
        {"nothing listens", [&] { return QStringLiteral("http://127.0.0.1:%1/hook").arg(closed); }, "connect", true},
        {"server trouble",
         [&] {
             receiver.setStatus(503, "down for maintenance");
             return receiver.url();
         },
         "HTTP 503: \"down for maintenance\"", true},
        {"throttled",
         [&] {
             // 429 is a 4xx status like the 404 below, yet it is retried: it asks for a later try,
             // while the 404 is given up at once.
             receiver.setStatus(429);
             return receiver.url();
         },
         "HTTP 429", true},
        {"no such hook",
         [&] {
             receiver.setStatus(404, "no hook here");
             return receiver.url();
         },
         "HTTP 404", false},
        {"no answer",
         [&] {
             receiver.setMode(Receiver::Mode::Silent);
             return receiver.url();
         },
         "no answer in time", true},
        {"a certificate nobody vouches for",
         [&] { return QStringLiteral("https://127.0.0.1:%1/hook").arg(tls.port()); }, "certificate", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to a receiver that answers 200 before the row's own setup runs, so that a status or
        // the silent mode of an earlier row does not leak into this one.
        receiver.setStatus(200);
        receiver.setMode(Receiver::Mode::Answer);
        const QString url = c.setUp();
        // Only the receiver that never answers meets the time-out: a busy
        // machine must not turn the other cases into one.
        const bool silent = QByteArray(c.says) == "no answer in time";
        make(webhook(url), [silent](AlertOptions& o) {
            o.attemptTimeoutMs = silent ? 600 : 20000;
            o.retryFirstMs = 100000; // one try in this test
        });
        alerts->send(coldEvent());
        ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
        const QString outcome = told.deliveries[0].outcome;
        EXPECT_TRUE(outcome.contains(QLatin1String(c.says), Qt::CaseInsensitive)) << outcome.toStdString();
        EXPECT_EQ(outcome.contains(QLatin1String("next try in")), c.retried) << outcome.toStdString();
        // A retried failure leaves its file and loses nothing; a final one removes the file and
        // counts as lost. For the 503 that is 1 file and 0 lost, for the 404 it is 0 files and 1
        // lost. Both count once as failed.
        EXPECT_EQ(outboxFiles(), c.retried ? 1 : 0);
        EXPECT_EQ(alerts->counts().value("webhook").failed, 1u);
        EXPECT_EQ(alerts->counts().value("webhook").lost, c.retried ? 0u : 1u);
        // One warning for the channel, naming it and the reason.
        ASSERT_EQ(told.warnings.size(), 1);
        EXPECT_TRUE(told.warnings[0].contains(QLatin1String("webhook 1 (")));
        EXPECT_EQ(alerts->failingChannels().size(), 1);
        // The engine has to be gone before its outbox is removed. The rows that are retried leave
        // a message there, which the next row's engine would otherwise load and try first.
        alerts.reset();
        QDir(dir.file(QLatin1String(kOutboxFolderName))).removeRecursively();
    }
}

TEST_F(AlertDelivery, TheSitesOwnAuthorityIsTrustedBesideTheSystems)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.error().isEmpty());
    LoopbackServer tls;
    ASSERT_TRUE(tls.useTls(certificates.serverCertificateFile(), certificates.serverKeyFile()).isEmpty());
    // The reply is queued before the engine connects, so that it is ready when the request comes.
    tls.enqueue(Reply::http(200, "OK", "ok"));
    // The URL says localhost because TLS checks the host name against the certificate as well as
    // the signature. The test CA is handed over in the options; without it the signature would
    // lead to no authority the engine knows.
    make(webhook(QStringLiteral("https://localhost:%1/hook").arg(tls.port())),
         [&](AlertOptions& o) { o.authorities = QSslCertificate::fromPath(certificates.caFile()); });
    alerts->send(coldEvent());
    ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
    EXPECT_TRUE(told.deliveries[0].outcome.startsWith(QStringLiteral("delivered (HTTP 200)")))
        << told.deliveries[0].outcome.toStdString();
    ASSERT_EQ(tls.requests().size(), 1);
    EXPECT_TRUE(tls.requests()[0].startsWith("POST /hook HTTP/1.1\r\n"));
}

// A receiver that is away: the channel warns once, again after an hour of
// failing, and once more when it is back; what waited goes in order.
TEST_F(AlertDelivery, AReceiverAwayIsToldOnceAnHourAndTheMessagesWaitInOrder)
{
    // The fixture's receiver listens elsewhere, so this port stays dead until listen(port) moves
    // the receiver onto it.
    const quint16 port = unusedLoopbackPort();
    make(webhook(QStringLiteral("http://127.0.0.1:%1/hook").arg(port)));
    alerts->send(coldEvent());
    // Three failed tries have to pass first. Only then does the single warning below show that
    // repeated failures are not each told.
    ASSERT_TRUE(waitFor([&] { return told.deliveries.size() >= 3; })) << "retried with growing waits";
    EXPECT_EQ(told.warnings.size(), 1);
    EXPECT_TRUE(told.warnings[0].startsWith(
        QStringLiteral("Warning: Alerts: webhook 1 (http://127.0.0.1:%1) fails: ").arg(port)))
        << told.warnings[0].toStdString();
    // The hour passes on the settable clock alone, and exactly 3600 s are enough for the second
    // warning. The two messages it counts as waiting are the first alarm and the reminder sent
    // next.
    clockNow = clockNow.addSecs(3600);
    alerts->send(coldEvent(AlertEvent::State::Reminder, clockNow));
    ASSERT_TRUE(waitFor([&] { return told.warnings.size() == 2; }));
    EXPECT_TRUE(told.warnings[1].contains(QLatin1String("still fails (since 2026-03-07 01:30)")));
    EXPECT_TRUE(told.warnings[1].contains(QLatin1String("2 message(s) wait")));
    alerts->send(coldEvent(AlertEvent::State::Resolved, clockNow));
    EXPECT_EQ(alerts->outboxMessages(), 3);

    ASSERT_TRUE(receiver.listen(port));
    ASSERT_TRUE(waitFor([&] { return alerts->counts().value("webhook").sent == 3; }));
    QStringList states;
    for (const ReceivedRequest& r : receiver.requests)
        states << json(r.body).value("state").toString();
    // Arrival order must be sending order, even though the first message had been tried several
    // times before the others were sent. A reminder or an end that overtook the alarm would
    // mislead whoever reads them.
    EXPECT_EQ(states, (QStringList{"firing", "reminder", "resolved"}));
    ASSERT_TRUE(waitFor([&] { return told.warnings.size() == 3; }));
    EXPECT_TRUE(told.warnings[2].contains(QLatin1String("works again"))) << told.warnings[2].toStdString();
    EXPECT_TRUE(alerts->failingChannels().isEmpty());
    EXPECT_EQ(alerts->outboxMessages(), 0);
    // Exactly three requests for three messages: the many failed tries must not lead to a message
    // arriving twice.
    EXPECT_EQ(receiver.requests.size(), 3);
}

TEST_F(AlertDelivery, WhatWaitedOverARestartGoesFirstMarkedLate)
{
    const quint16 port = unusedLoopbackPort();
    make(webhook(QStringLiteral("http://127.0.0.1:%1/hook").arg(port)),
         [](AlertOptions& o) { o.retryFirstMs = 100000; });
    alerts->send(coldEvent());
    alerts->send(warningEvent(AlertEvent::State::Firing, clockNow));
    // Waits for the first try to fail. With 100 s to the next one, both messages are then at rest
    // in the outbox when the engine goes.
    ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
    alerts.reset();
    EXPECT_EQ(outboxFiles(), 2);

    ASSERT_TRUE(receiver.listen(port));
    make(webhook(QStringLiteral("http://127.0.0.1:%1/hook").arg(port)));
    // Both messages are back as soon as the engine is made, before the receiver has taken
    // anything. The event sent next therefore has to queue behind them.
    EXPECT_EQ(alerts->outboxMessages(), 2);
    alerts->send(coldEvent(AlertEvent::State::Resolved, clockNow.addSecs(60)));
    ASSERT_TRUE(waitFor([&] { return alerts->counts().value("webhook").sent == 3; }));
    QStringList seen;
    for (const ReceivedRequest& r : receiver.requests)
        seen << json(r.body).value("rule").toString() + u' ' + json(r.body).value("state").toString()
                + (json(r.body).value("late").toBool() ? QStringLiteral(" late") : QString());
    // Late marks the two messages read back from disk. The end was sent by the running engine and
    // carries no mark, although it waited behind them.
    EXPECT_EQ(seen, (QStringList{"threshold firing late", "reads_failing firing late", "threshold resolved"}));
    EXPECT_EQ(outboxFiles(), 0);
}

// A dead receiver cannot fill the disk: reminders make room first, and a
// beginning or an end goes only with a warning.
TEST_F(AlertDelivery, AFullOutboxGivesUpRemindersFirstAndSaysSoOfAnythingElse)
{
    AlertSettings s = webhook(QStringLiteral("http://127.0.0.1:%1/hook").arg(unusedLoopbackPort()));
    // Room for three messages, which the next three sends fill exactly. From then on, each new
    // event pushes out one older message.
    s.outboxMessages = 3;
    make(s, [](AlertOptions& o) { o.retryFirstMs = 100000; });
    alerts->send(coldEvent());                                                  // being tried: stays
    alerts->send(coldEvent(AlertEvent::State::Reminder, clockNow.addSecs(60))); // the oldest reminder
    alerts->send(coldEvent(AlertEvent::State::Reminder, clockNow.addSecs(120)));
    ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
    // The failed first try has already warned about the channel. Clearing that leaves only
    // warnings about lost messages to count.
    told.warnings.clear();
    alerts->send(coldEvent(AlertEvent::State::Resolved, clockNow.addSecs(180)));
    EXPECT_EQ(alerts->outboxMessages(), 3);
    ASSERT_TRUE(told.deliveries.last().outcome.startsWith(QStringLiteral("lost: the outbox is full")));
    // The two reminders differ in their time, so the time tells which one went: the one from +60
    // s, leaving the alarm, the reminder from +120 s and the new end.
    EXPECT_EQ(told.deliveries.last().event.at, clockNow.addSecs(60));
    EXPECT_TRUE(told.warnings.isEmpty()) << "a reminder makes room without a word";

    alerts->send(warningEvent(AlertEvent::State::Firing, clockNow.addSecs(240)));
    EXPECT_EQ(alerts->outboxMessages(), 3);
    EXPECT_EQ(told.deliveries.last().event.at, clockNow.addSecs(120)) << "then the next reminder";
    // No reminder is left now: the outbox holds the alarm, its end and the warning's beginning.
    // The alarm is the one being tried and stays, so its end is lost, which is the text the
    // warning quotes below.
    alerts->send(warningEvent(AlertEvent::State::Resolved, clockNow.addSecs(300)));
    EXPECT_EQ(alerts->outboxMessages(), 3);
    ASSERT_EQ(told.warnings.size(), 1) << "a beginning or an end is not given up silently";
    EXPECT_TRUE(told.warnings[0].contains(QLatin1String("is lost (the outbox is full)")));
    EXPECT_TRUE(told.warnings[0].contains(QLatin1String("Over greenhouse: Tture 1 is 61.0")))
        << told.warnings[0].toStdString();
    EXPECT_EQ(outboxFiles(), 3);
    // Two reminders and one end. The reminders went without a warning but are counted as lost all
    // the same.
    EXPECT_EQ(alerts->counts().value("webhook").lost, 3u);
}

TEST_F(AlertDelivery, AMessageTooOldIsGivenUpAsLostAndCounted)
{
    AlertSettings s = webhook(QStringLiteral("http://127.0.0.1:%1/hook").arg(unusedLoopbackPort()));
    s.keepHours = 2;
    make(s, [](AlertOptions& o) { o.retryFirstMs = 100; });
    alerts->send(coldEvent());
    ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
    // 7201 s, one second past the two hours that keepHours allows.
    clockNow = clockNow.addSecs(2 * 3600 + 1);
    ASSERT_TRUE(waitFor([&] { return told.deliveries.last().outcome.startsWith(QStringLiteral("lost:")); }));
    EXPECT_EQ(told.deliveries.last().outcome, QStringLiteral("lost: not delivered within 2 hours"));
    EXPECT_TRUE(told.warnings.last().contains(QLatin1String("is lost (not delivered within 2 hours)")));
    EXPECT_EQ(alerts->counts().value("webhook").lost, 1u);
    EXPECT_EQ(alerts->outboxMessages(), 0);
    EXPECT_EQ(outboxFiles(), 0);
}

TEST_F(AlertDelivery, QuietHoursHoldWarningsAndSendOneDigestAtTheirEnd)
{
    AlertSettings s = webhook(receiver.url());
    // The window runs over midnight: 23:10 on the 7th lies inside it, and it ends at 07:00 on the
    // 8th. A plain test for start <= time < end would not find it.
    s.quietHours = QStringLiteral("22:00-07:00");
    clockNow = QDateTime(QDate(2026, 3, 7), QTime(23, 10));
    make(s);
    alerts->send(warningEvent(AlertEvent::State::Firing, clockNow));
    clockNow = clockNow.addSecs(1800);
    alerts->send(warningEvent(AlertEvent::State::Resolved, clockNow));
    alerts->send(coldEvent(AlertEvent::State::Firing, clockNow)); // an alarm is never held
    ASSERT_TRUE(waitFor([&] { return told.deliveries.size() == 1; }));
    ASSERT_EQ(receiver.requests.size(), 1);
    EXPECT_EQ(json(receiver.requests[0].body).value("rule").toString(), "threshold");
    // The beginning and the end of the warning wait as two messages. They are not merged or
    // cancelled against each other, and the digest later lists both.
    EXPECT_EQ(alerts->outboxMessages(), 2) << "the held warnings are kept in the outbox";

    clockNow = QDateTime(QDate(2026, 3, 8), QTime(6, 59));
    // The tests ask for the check themselves, since moving clockNow sets off no timer. One minute
    // before the end nothing may go out, and the short wait gives a wrong message time to arrive.
    alerts->checkHolds();
    QTest::qWait(50);
    EXPECT_EQ(receiver.requests.size(), 1);
    clockNow = QDateTime(QDate(2026, 3, 8), QTime(7, 0));
    alerts->checkHolds();
    ASSERT_TRUE(waitFor([&] { return receiver.requests.size() == 2; }));
    const QJsonObject digest = json(receiver.requests[1].body);
    EXPECT_EQ(digest.value("rule").toString(), "quiet_hours");
    // The digest's value is the number of changes held, here the beginning at 23:10 and the end at
    // 23:40. The lines below show that each keeps the time it happened, not the time it was sent.
    EXPECT_EQ(digest.value("value").toDouble(), 2.0);
    const QString text = digest.value("text").toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("2 warning change(s) held during the quiet hours 22:00-07:00:")));
    EXPECT_TRUE(text.contains(QStringLiteral("- 23:10 Warning greenhouse: Warning: Failed to read web page.")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("- 23:40 Over greenhouse: Reads work again")));
    // The held messages leave the outbox once the digest that stands for them is out; otherwise
    // they would wait there after being told.
    ASSERT_TRUE(waitFor([&] { return alerts->outboxMessages() == 0; }));
}

TEST_F(AlertDelivery, AMaintenanceHoldsEverythingAndSaysSoOnceWhenItEnds)
{
    AlertSettings s = webhook(receiver.url());
    s.maintenance = QStringLiteral("2026-03-07T06:00");
    make(s);
    // Unlike quiet hours, a maintenance holds an alarm too, so this event and the warning after it
    // both stay back.
    alerts->send(coldEvent());
    alerts->send(warningEvent(AlertEvent::State::Firing, clockNow.addSecs(60)));
    QTest::qWait(50);
    EXPECT_TRUE(receiver.requests.isEmpty());
    // Over a restart, still held.
    make(s);
    clockNow = QDateTime(QDate(2026, 3, 7), QTime(6, 0));
    alerts->checkHolds();
    ASSERT_TRUE(waitFor([&] { return receiver.requests.size() == 1; }));
    // A single message stands for everything held: it counts the changes while the maintenance
    // lasted and then lists what is still open, so an alarm that began meanwhile is not missed.
    const QJsonObject end = json(receiver.requests[0].body);
    EXPECT_EQ(end.value("rule").toString(), "maintenance");
    const QString text = end.value("text").toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("The maintenance until 2026-03-07 06:00 is over")));
    EXPECT_TRUE(text.contains(QStringLiteral("2 change(s) while it lasted:")));
    EXPECT_TRUE(text.contains(QStringLiteral("Holding now:\n- ALARM greenhouse: Tture 1 is 51.2, below 58")))
        << text.toStdString();
    // A second check past the end finds the maintenance already told and must send nothing more.
    alerts->checkHolds();
    QTest::qWait(50);
    EXPECT_EQ(receiver.requests.size(), 1) << "said once";

    // One in which nothing happened is over too, and said to be.
    s.maintenance = QStringLiteral("2026-03-07T08:00");
    make(s);
    clockNow = QDateTime(QDate(2026, 3, 7), QTime(8, 0));
    alerts->checkHolds();
    // The receiver still holds the first message, so the second end makes the count 2.
    ASSERT_TRUE(waitFor([&] { return receiver.requests.size() == 2; }));
    EXPECT_TRUE(json(receiver.requests[1].body)
                    .value("text")
                    .toString()
                    .contains(QStringLiteral("Nothing happened while it lasted.")));
}

TEST_F(AlertDelivery, TheOpenConditionsAreRememberedOverARestart)
{
    make(webhook(receiver.url()));
    alerts->send(coldEvent());
    alerts->send(warningEvent(AlertEvent::State::Firing, clockNow));
    alerts->send(coldEvent(AlertEvent::State::Acknowledged, clockNow.addSecs(60)));
    alerts->send(warningEvent(AlertEvent::State::Resolved, clockNow.addSecs(120)));
    make(webhook(receiver.url()));
    const QList<AlertEvent> open = alerts->rememberedOpen();
    // Four events come down to one condition. The warning began and ended, so it is gone; the
    // alarm stays with its latest state, acknowledged, but with the time it began and not that of
    // the acknowledgement.
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0].rule, "threshold");
    EXPECT_EQ(open[0].state, AlertEvent::State::Acknowledged);
    EXPECT_EQ(open[0].since, coldEvent().since);
}

TEST_F(AlertDelivery, ATestMessageReportsEveryChannelsOutcome)
{
    AlertSettings s = webhook(receiver.url());
    // A second channel at a port where nobody listens, so that one test message has both a success
    // and a failure to report.
    s.webhooks << QStringLiteral("http://127.0.0.1:%1/hook").arg(unusedLoopbackPort());
    make(s);
    QStringList outcomes;
    // The callback receives one line per channel, in the order of the settings. The failed channel
    // has its line too, so the report does not wait for a later try.
    alerts->sendTest(QStringLiteral("greenhouse"), [&](const QStringList& lines) { outcomes = lines; });
    ASSERT_TRUE(waitFor([&] { return !outcomes.isEmpty(); }));
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes[0].startsWith(
        QStringLiteral("webhook 1 (http://127.0.0.1:%1): delivered (HTTP 200)").arg(receiver.port())))
        << outcomes[0].toStdString();
    EXPECT_TRUE(outcomes[1].contains(QLatin1String("): failed: "))) << outcomes[1].toStdString();
    ASSERT_EQ(receiver.requests.size(), 1);
    // The message says in its own body that it is a test, so a receiver can tell it from a real
    // alarm.
    EXPECT_TRUE(json(receiver.requests[0].body).value("test").toBool());
    EXPECT_EQ(outboxFiles(), 0) << "a test is not kept to be tried again";
}

// What a receiver does after taking the message does not hold the channel:
// a reply of a megabyte is read no further than its head, and an answer
// sent before the body was read is an answer.
TEST_F(AlertDelivery, AReceiversReplyIsReadOnlyAsFarAsNeeded)
{
    const struct {
        const char* name;
        Receiver::Mode mode;
        QByteArray body;
    } cases[] = {
        {"a reply of a megabyte", Receiver::Mode::Answer, QByteArray(1 << 20, 'x')},
        {"an answer before the body is read", Receiver::Mode::AnswerUnread, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode and reply are set before the engine is made, and each case gets a new engine while
        // the receiver stays the same.
        receiver.setMode(c.mode);
        receiver.setStatus(200, c.body);
        make(webhook(receiver.url()));
        alerts->send(coldEvent());
        ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
        EXPECT_TRUE(told.deliveries[0].outcome.startsWith(QStringLiteral("delivered (HTTP 200)")))
            << told.deliveries[0].outcome.toStdString();
        EXPECT_EQ(alerts->outboxMessages(), 0);
    }
}

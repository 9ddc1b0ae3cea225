// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm away from the desk from the service and the fleet as an operator
// runs them: a webhook hears a cold site by its name, the journal tells each
// delivery, /metrics counts them, and `kx53 --test-alert` tries every channel.
#include "MetricsText.h"
#include "ServiceProcess.h"
#include "WebTestSupport.h"
#include "alerts/MqttBroker.h"
#include "alerts/Receiver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using kx53::test::Receiver;
using kx53::test::ServiceTest;

namespace {

// Searches in the order the requests arrived and returns the first match. An empty object means no
// match so far, so callers poll isEmpty() until the message comes. A body that is not JSON parses
// to an empty object, whose rule is an empty string, and is passed over.
QJsonObject firstWith(const Receiver& r, const QString& rule, const QString& state = {})
{
    for (const auto& request : r.requests) {
        const QJsonObject o = QJsonDocument::fromJson(request.body).object();
        // An empty state matches any state, so a call with only a rule returns that rule's
        // earliest message, whatever it reports.
        if (o[u"rule"].toString() == rule && (state.isEmpty() || o[u"state"].toString() == state))
            return o;
    }
    return {};
}

void writeSite(const QString& folder, quint16 sitePort, int alarmBelow)
{
    // A failed ASSERT returns from this helper only, which is why it must return void; the calling
    // test records the failure and runs on.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(folder + QStringLiteral("/KX53ini.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[IP Settings]\r\nToMonitor=127.0.0.1:" + QByteArray::number(sitePort)
            + "/\r\n[Watch]\r\nTemperature=" + QByteArray::number(alarmBelow) + "\r\n[Time Zone]\r\nDiff=0\r\n");
}

} // namespace

TEST_F(ServiceTest, AColdSiteReachesAWebhookByItsFolderNameAndIsCounted)
{
    Receiver hook;
    // The receiver has to exist first, because its URL goes into the settings. The threshold of
    // 200 lies above anything the site serves, so a reading raises the alarm.
    writeSettings(200, "[Alerts]\r\nWebhook=" + hook.url().toUtf8() + "\r\n");
    // Port 0 lets the system pick a free port, so the test cannot collide with a listener already
    // running.
    startService({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    // qWaitFor keeps this thread's event loop turning while it waits. The simulated site is served
    // from this thread, so a blocking wait would leave the service without a page to read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstWith(hook, QStringLiteral("threshold")).isEmpty(); }, 60000))
        << lines().join(u'\n').toStdString();
    const QJsonObject alert = firstWith(hook, QStringLiteral("threshold"));
    // The test configures no name for the site, so the last part of the folder's path is expected:
    // /tmp/abc would give abc.
    EXPECT_EQ(alert[u"site"].toString(), QDir(dir.path()).dirName());
    EXPECT_EQ(alert[u"state"].toString(), QStringLiteral("firing"));
    EXPECT_EQ(alert[u"limit"].toDouble(), 200.0);
    // The receiver holds the request before the service has its answer, so the delivery line may
    // come later than the alert and has to be waited for.
    EXPECT_TRUE(waitForLine([](const QString& l) {
        return l.startsWith(QStringLiteral("<7>Alert threshold firing to ")) && l.contains(QStringLiteral("delivered"));
    })) << lines().join(u'\n').toStdString();
    // The text ends after the space that precedes the value, so the wait is for the webhook's
    // sample to appear, whatever its count.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return scrape().contains("kx53_alerts_sent_total{channel=\"webhook\"} "); }, 60000));
    const QByteArray metrics = scrape();
    EXPECT_EQ(kx53::test::promtoolComplaints(metrics), QString());
    EXPECT_TRUE(metrics.contains("kx53_outbox_messages 0")) << metrics.constData();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// Every channel tried once, each outcome a line; the status says whether
// every one took it.
TEST_F(ServiceTest, TestAlertTriesEveryChannelAndSaysHowEachWent)
{
    Receiver hook;
    writeSettings(58, "[Alerts]\r\nWebhook=" + hook.url().toUtf8() + "\r\n");
    QProcess test;
    test.setWorkingDirectory(dir.path());
    test.start(QStringLiteral(KX53_EXE), {QStringLiteral("--test-alert")});
    // The process is also NotRunning if it could not be started; the wait then ends at once and
    // the checks on its output fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.state() == QProcess::NotRunning; }, 60000));
    const QString out = QString::fromUtf8(test.readAllStandardOutput());
    EXPECT_EQ(test.exitCode(), 0) << out.toStdString() << test.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("(http://127.0.0.1:%1): delivered").arg(hook.port()))) << out.toStdString();
    // Must stop the test on a mismatch, since the next line indexes the first request.
    ASSERT_EQ(hook.requests.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(hook.requests[0].body).object()[u"rule"].toString(), QStringLiteral("test"));

    // The settings still name this address, so the second run differs from the first only in
    // having no receiver there.
    hook.close();
    test.start(QStringLiteral(KX53_EXE), {QStringLiteral("--test-alert")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.state() == QProcess::NotRunning; }, 60000));
    const QString failed = QString::fromUtf8(test.readAllStandardOutput());
    EXPECT_EQ(test.exitCode(), 1) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral(": failed: "))) << failed.toStdString();
}

// In a fleet, DIR's own settings give every site its channels; a message
// names the site by its folder.
TEST_F(ServiceTest, AFleetsSharedChannelsCarryEachSitesName)
{
    Receiver hook;
    const QString sites = dir.file(QStringLiteral("sites"));
    // Both sites read the same simulated page and differ only in threshold: 200 makes greenhouse
    // alarm, while -100 is below anything served and keeps cellar quiet.
    for (const auto& [name, below] : {std::pair{QStringLiteral("greenhouse"), 200}, {QStringLiteral("cellar"), -100}})
        writeSite(sites + u'/' + name, site->port(), below);
    // Opened after the loop because writeSite creates the sites folder on its way to each
    // subfolder; QFile does not create missing folders.
    QFile shared(sites + QStringLiteral("/KX53ini.txt"));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("[Alerts]\r\nWebhook=" + hook.url().toUtf8() + "\r\n");
    // The QFile lives until the test ends, so without this close the text could still sit in its
    // buffer when the service reads the file.
    shared.close();
    startService({QStringLiteral("--sites"), sites});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstWith(hook, QStringLiteral("threshold")).isEmpty(); }, 60000))
        << lines().join(u'\n').toStdString();
    EXPECT_EQ(firstWith(hook, QStringLiteral("threshold"))[u"site"].toString(), QStringLiteral("greenhouse"));
    for (const auto& request : hook.requests)
        EXPECT_NE(QJsonDocument::fromJson(request.body).object()[u"site"].toString(), QStringLiteral("cellar"));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// Acknowledged from outside, on the loopback listener: the channels hear it
// as the window's button would have them hear it, the journal says so, and
// what names no site or no rule changes nothing.
TEST_F(ServiceTest, AnAcknowledgementThroughTheListenerReachesTheChannels)
{
    Receiver hook;
    const QString sites = dir.file(QStringLiteral("sites"));
    // The fleet has this one site, which is what makes site=cellar an unknown name in the cases
    // below.
    writeSite(sites + QStringLiteral("/greenhouse"), site->port(), 200);
    QFile shared(sites + QStringLiteral("/KX53ini.txt"));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("[Alerts]\r\nWebhook=" + hook.url().toUtf8() + "\r\n");
    shared.close();
    startService({QStringLiteral("--sites"), sites, QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    // The alarm must be firing before anything is acknowledged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !firstWith(hook, QStringLiteral("threshold")).isEmpty(); }, 60000))
        << lines().join(u'\n').toStdString();
    const quint16 port = metricsPort();

    struct Case {
        const char* target;
        int status;
    };
    // An unknown site and an unknown rule each get 404. The clock rule exists, so it gets 202
    // although the alarm waited for above is the threshold's.
    for (const Case& c :
         {Case{"/acknowledge?site=cellar&rule=threshold", 404}, Case{"/acknowledge?site=greenhouse&rule=warmth", 404},
          Case{"/acknowledge?site=greenhouse&rule=clock", 202}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(kx53::test::askServer(port, kx53::test::webRequest("POST", c.target)).status, c.status);
    }
    EXPECT_TRUE(firstWith(hook, QStringLiteral("threshold"), QStringLiteral("acknowledged")).isEmpty())
        << "another rule's acknowledgement reached the threshold's alarm";

    // 202 says the request was accepted, not that it has been carried out, so the effect is
    // awaited separately at the webhook.
    EXPECT_EQ(kx53::test::askServer(port, kx53::test::webRequest("POST", "/acknowledge?site=greenhouse&rule=threshold"))
                  .status,
              202);
    // The state filter matters here: the firing message for the same rule is already in the list
    // and would end the wait at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !firstWith(hook, QStringLiteral("threshold"), QStringLiteral("acknowledged")).isEmpty(); }, 60000))
        << lines().join(u'\n').toStdString();
    EXPECT_EQ(firstWith(hook, QStringLiteral("threshold"), QStringLiteral("acknowledged"))[u"site"].toString(),
              QStringLiteral("greenhouse"));
    EXPECT_TRUE(waitForLine([](const QString& l) {
        return l == QStringLiteral("<5>greenhouse: Acknowledged through the metrics listener: threshold");
    })) << lines().join(u'\n').toStdString();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

// The service on an MQTT broker: the site's state retained for a dashboard,
// and the dashboard's Acknowledge, pressed by an authenticated user, taken
// as the operator's own.
TEST_F(ServiceTest, TheServicesStateIsOnTheBrokerAndItsDashboardAcknowledges)
{
    if (!kx53::test::haveMosquitto())
        GTEST_SKIP() << "mosquitto is not installed";
    kx53::test::DashboardBroker mqtt;
    ASSERT_TRUE(mqtt.start()) << mqtt.broker.error.toStdString();
    const kx53::test::MqttBroker& broker = mqtt.broker;
    const kx53::test::MqttLogin& dashboard = mqtt.dashboard;
    kx53::test::MqttSubscriber live;
    // Subscribed before the service starts, so its first state is not missed. The # wildcard takes
    // in every topic below kx53, including kx53/cold/state.
    ASSERT_TRUE(live.start(broker, QStringLiteral("kx53/#"), dashboard));

    ASSERT_TRUE(kx53::test::DashboardBroker::writePasswordFile(dir.path()));
    // The topic line is appended to the broker's settings and becomes the stem of the topics used
    // below: kx53/cold/state and kx53/cold/acknowledge.
    writeSettings(200, mqtt.alertSettings() + "MqttTopic=kx53/cold\r\n");
    startService({});
    // Seeing false first proves that the later true is a change brought about by the button press.
    ASSERT_TRUE(live.waitForPayload(QStringLiteral("kx53/cold/state"), "\"acknowledged\":false", 60000))
        << lines().join(u'\n').toStdString();

    ASSERT_TRUE(kx53::test::mqttPublish(broker, QStringLiteral("kx53/cold/acknowledge"), "PRESS", dashboard));
    // A single site's journal line has no site name in front, unlike the fleet's, which begins
    // with "greenhouse: ".
    EXPECT_TRUE(waitForLine([](const QString& l) {
        return l == QStringLiteral("<5>Acknowledged from the MQTT broker's dashboard");
    })) << lines().join(u'\n').toStdString();
    EXPECT_TRUE(live.waitForPayload(QStringLiteral("kx53/cold/state"), "\"acknowledged\":true", 60000));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    EXPECT_EQ(waitForExit(), 0);
}

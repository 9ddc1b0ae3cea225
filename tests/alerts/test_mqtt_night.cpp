// SPDX-License-Identifier: GPL-3.0-or-later
// A cold night on an MQTT broker with logins, as a dashboard follows it: the
// readings go cold at 01:30 and the alarm begins, it reminds at 02:30, the
// dashboard's Acknowledge is pressed at 03:10, and the site is warm again at
// 05:00. Each reading's state is retained, each change of the alarm is an
// event, and everything `mosquitto_sub -v -t '#'` saw is recorded
// (KX53_SHOW_NIGHT=1 prints it).
#include "alerts/MqttTestSupport.h"

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

class MqttNight : public MqttSiteTest {
protected:
    void SetUp() override
    {
        if (!haveMosquitto())
            GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed (scripts/setup.sh installs them)";
    }
    MqttBroker broker;
};

QString kTopic() { return QStringLiteral("kx53/greenhouse"); }

} // namespace

TEST_F(MqttNight, TheDashboardFollowsTheNightAndAcknowledgesTheAlarm)
{
    MqttBroker::Setup logins;
    logins.logins = {"watcher:s3cret", "dashboard:d4sh"};
    ASSERT_TRUE(broker.start(logins)) << broker.error.toStdString();
    MqttLogin dashboardLogin;
    dashboardLogin.user = "dashboard";
    dashboardLogin.password = "d4sh";
    // What an operator watching the broker sees, whole.
    QProcess everything;
    everything.setProcessChannelMode(QProcess::MergedChannels);
    everything.start(program("mosquitto_sub"), broker.arguments(dashboardLogin) + QStringList{"-v", "-t", "#"});
    QByteArray seen;
    // It says nothing until a message comes: one is published until it shows.
    for (int i = 0; i < 150 && !seen.contains("night/begins"); ++i) {
        mqttPublish(broker, "night/begins", "01:28", dashboardLogin);
        (void)QTest::qWaitFor(
            [&] {
                seen += everything.readAll();
                return seen.contains("night/begins");
            },
            200);
    }
    ASSERT_TRUE(seen.contains("night/begins"));
    MqttSubscriber dashboard;
    ASSERT_TRUE(dashboard.start(broker, "kx53/#", dashboardLogin));

    writeFile(dir.file("mqtt-password"), "s3cret\n");
    QFile::setPermissions(dir.file("mqtt-password"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    clockNow = QDateTime(QDate(2026, 3, 7), QTime(1, 28));
    SiteSettings settings;
    settings.notifications.remindMinutes = 60;
    settings.rules.unit = QStringLiteral("°C");
    makeSite(server.address("/status.htm"), settings);
    AlertSettings s = mqttSettings(broker);
    s.mqttUser = "watcher";
    s.mqttPasswordFile = "mqtt-password";
    ASSERT_TRUE(startAlerts(s).isEmpty());
    QObject::connect(publisher.get(), &MqttStatePublisher::acknowledgeRequested, site.get(), [this] {
        site->acknowledge(Severity::Alarm);
        site->acknowledge(Severity::Warning);
    });

    const auto at = [&](int h, int m) {
        clockNow = QDateTime(clockNow.date(), QTime(h, m));
        site->checkReminders();
    };
    const auto read = [&](int h, int m, const QByteArray& ttures) {
        at(h, m);
        server.enqueue(Reply::http(200, "OK", page(ttures)));
        readOnce();
    };
    const auto settled = [&](const QByteArray& state) {
        return dashboard.waitForPayload(kTopic() + "/state", state)
            && QTest::qWaitFor([&] { return alerts->outboxMessages() == 0; }, 30000);
    };
    read(1, 28, "61.0  62.0");
    ASSERT_TRUE(settled("\"tture1\":61"));
    read(1, 30, "51.2  60.0"); // the alarm begins
    ASSERT_TRUE(settled("\"tture1\":51.2"));
    at(2, 30); // an hour on: a reminder
    read(2, 30, "50.8  60.0");
    ASSERT_TRUE(settled("\"tture1\":50.8"));
    at(3, 10);
    ASSERT_TRUE(mqttPublish(broker, kTopic() + "/acknowledge", "PRESS", dashboardLogin));
    ASSERT_TRUE(settled("\"acknowledged\":true"));
    read(5, 0, "61.5  62.0");
    read(5, 2, "62.0  62.0"); // two warm reads: the alarm is over
    ASSERT_TRUE(settled("\"conditions\":{}"));

    QStringList events;
    for (const MqttMessage& m : dashboard.on(kTopic() + "/event")) {
        const QJsonObject e = json(m.payload);
        events << QStringLiteral("%1 %2 %3")
                      .arg(QDateTime::fromString(e.value("at").toString(), Qt::ISODateWithMs).toString("HH:mm"),
                           e.value("rule").toString(), e.value("state").toString());
        EXPECT_FALSE(m.retained);
    }
    const QJsonObject cold = json(dashboard.on(kTopic() + "/state")[1].payload);
    EXPECT_DOUBLE_EQ(cold.value("tture1").toDouble(), 51.2);
    QJsonObject threshold = cold.value("conditions").toObject().value("threshold").toObject();
    EXPECT_EQ(QDateTime::fromString(threshold.take("since").toString(), Qt::ISODateWithMs),
              QDateTime(clockNow.date(), QTime(1, 30)));
    EXPECT_EQ(QJsonDocument(threshold).toJson(QJsonDocument::Compact),
              R"({"acknowledged":false,"limit":58,"sensor":1,"severity":"alarm","text":"Tture 1 is 51.2, below 58",)"
              R"("value":51.2})");
    EXPECT_EQ(events,
              (QStringList{"01:30 threshold firing", "02:30 threshold reminder", "03:10 threshold acknowledged",
                           "05:02 threshold resolved"}));
    EXPECT_EQ(acknowledgeRequests, 1);
    const QMap<QString, QByteArray> retained = retainedNow(broker, dashboardLogin);
    EXPECT_EQ(retained.value(kTopic() + "/availability"), "online");
    const QJsonObject last = json(retained.value(kTopic() + "/state"));
    EXPECT_DOUBLE_EQ(last.value("tture1").toDouble(), 62.0);
    EXPECT_TRUE(last.value("conditions").toObject().isEmpty());
    EXPECT_FALSE(retained.value("homeassistant/button/kx53_greenhouse/acknowledge/config").isEmpty());

    publisher.reset();
    feed.reset();
    alerts.reset(); // the Watcher ends: offline
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            seen += everything.readAll();
            return seen.endsWith("kx53/greenhouse/availability offline\n");
        },
        30000));
    everything.kill();
    everything.waitForFinished(5000);
    ::testing::Test::RecordProperty("mosquitto_sub", seen.toStdString());
    if (qEnvironmentVariableIsSet("KX53_SHOW_NIGHT"))
        std::printf("$ mosquitto_sub -v -t '#'\n%s", seen.constData());
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The window's site on an MQTT broker: its state for a dashboard, and the
// dashboard's Acknowledge taken as the operator's press of both buttons.
#include "alerts/MqttBroker.h"
#include "site/WatchedSite.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"

#include <QFile>
#include <QLineEdit>

using namespace kx53;
using namespace kx53::test;

// Runs the round trip over a real broker: a cold read raises the alarm, a button press adds a
// warning, and a PRESS published as the dashboard must clear both and come back as a changed
// state.
TEST_F(WatcherTest, TheDashboardsAcknowledgeStopsBothLogsFlashing)
{
    if (!haveMosquitto())
        GTEST_SKIP() << "mosquitto is not installed";
    DashboardBroker mqtt;
    ASSERT_TRUE(mqtt.start()) << mqtt.broker.error.toStdString();
    const MqttBroker& broker = mqtt.broker;
    const MqttLogin& dashboard = mqtt.dashboard;
    MqttSubscriber live;
    ASSERT_TRUE(live.start(broker, QStringLiteral("kx53/#"), dashboard));

    ASSERT_TRUE(DashboardBroker::writePasswordFile(dir->path()));
    // MqttTopic is the prefix of the topics used below, kx53/cold/state and kx53/cold/acknowledge.
    writeFile(dir->file("KX53ini.txt"),
              "[Time Zone]\r\nDiff=0\r\n[Watch]\r\nTemperature=58\r\n" + mqtt.alertSettings()
                  + "MqttTopic=kx53/cold\r\n");
    startWatcher(quietOptions());
    LoopbackServer site;
    w().eToMonitor->setText(site.address(QStringLiteral("/page.htm")));
    // Sensor 1 at 51.2 is below the threshold of 58, so this read alone raises the alarm.
    site.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "51.2  60.0")));
    w().ReadRemoteSite();
    waitForRead();
    w().Button2Click(); // a warning's entry, so that both logs flash
    ASSERT_TRUE(w().AlarmPending);
    ASSERT_TRUE(w().WarnPending);
    // Seeing the unacknowledged state first proves that the later true is a change.
    ASSERT_TRUE(live.waitForPayload(QStringLiteral("kx53/cold/state"), "\"acknowledged\":false"));

    ASSERT_TRUE(mqttPublish(broker, QStringLiteral("kx53/cold/acknowledge"), "PRESS", dashboard));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w().AlarmPending; }, 30000));
    // Not waited for: both flags must already be down once the alarm's is.
    EXPECT_FALSE(w().WarnPending);
    // Acknowledging does not end the condition, so it is still among those holding.
    EXPECT_TRUE(w().site().conditions().holding().first().acknowledged);
    EXPECT_TRUE(w().displayLines().contains(QStringLiteral("Acknowledged from the MQTT broker's dashboard")))
        << w().displayLines().join(u'\n').toStdString();
    EXPECT_TRUE(live.waitForPayload(QStringLiteral("kx53/cold/state"), "\"acknowledged\":true"));
    endWatcher();
}

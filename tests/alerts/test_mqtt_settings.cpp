// SPDX-License-Identifier: GPL-3.0-or-later
// The [Alerts] Mqtt* values: read through the table of keys, made usable,
// and each one that cannot be used turning MQTT off with a warning that
// names its key while the other channels go on; the site's name as topics
// and dashboard ids.
#include "alerts/AlertChannels.h"
#include "alerts/AlertTestSupport.h"
#include "alerts/MqttDiscovery.h"
#include "settings/IniFile.h"
#include "settings/SiteSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kx53;
using namespace kx53::test;

TEST(MqttSettings, TheKeysAreReadAndMakeAChannelOfTheirOwn)
{
    ScopedWorkDir dir;
    writeFile(dir.file("KX53ini.txt"),
              "[IP Settings]\nToMonitor=127.0.0.1/status.htm\n[Alerts]\n"
              "Mqtt=mqtts://broker.example.org\nMqttTopic=farm/greenhouse/\n"
              "MqttUser=watcher\nMqttPasswordFile=mqtt-password\nMqttDiscovery=\n");
    writeFile(dir.file("mqtt-password"), "s3cret\n");
    ::chmod(QFile::encodeName(dir.file("mqtt-password")).constData(), 0600);
    const AlertSettings a = readSiteSettings(IniFile(dir.file("KX53ini.txt"))).alerts;
    EXPECT_TRUE(a.given);
    EXPECT_TRUE(a.anyChannel());
    EXPECT_EQ(alertChannelsText(a), "Mqtt");
    EXPECT_EQ(a.mqttUser, "watcher");

    const AlertPlan plan = planAlerts(a, dir.path());
    EXPECT_EQ(plan.warnings, QStringList{});
    ASSERT_TRUE(plan.mqtt);
    EXPECT_EQ(plan.mqtt->host, "broker.example.org");
    EXPECT_EQ(plan.mqtt->port, 8883);
    EXPECT_TRUE(plan.mqtt->tls);
    EXPECT_EQ(plan.mqtt->topic, "farm/greenhouse");
    EXPECT_EQ(plan.mqtt->password, "s3cret");
    EXPECT_EQ(plan.mqtt->discovery, "homeassistant") << "an empty value is the default";
    EXPECT_TRUE(plan.mqtt->authenticated());
    ASSERT_EQ(plan.targets.size(), 1);
    EXPECT_EQ(plan.targets[0].kind, ChannelKind::Mqtt);
    EXPECT_EQ(plan.targets[0].name, "mqtt (mqtts://broker.example.org)");

    AlertSettings plain;
    plain.mqtt = "mqtt://[::1]";
    plain.mqttDiscovery = "OFF";
    QStringList warnings;
    const std::optional<MqttSetup> m = planMqtt(plain, dir.path(), warnings);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->host, "::1");
    EXPECT_EQ(m->port, 1883);
    EXPECT_FALSE(m->tls);
    EXPECT_TRUE(m->topic.isEmpty()) << "kx53/<site>, which the engine fills in";
    EXPECT_TRUE(m->discovery.isEmpty());
    EXPECT_FALSE(m->authenticated());
}

TEST(MqttSettings, AValueThatCannotBeUsedIsNamedMqttIsOffAndTheOtherChannelsGoOn)
{
    ScopedWorkDir dir;
    writeFile(dir.file("open-password"), "hunter2\n");
    ::chmod(QFile::encodeName(dir.file("open-password")).constData(), 0644);
    writeFile(dir.file("client.pem"), "-----BEGIN CERTIFICATE-----\n");
    writeFile(dir.file("open.key"), "-----BEGIN PRIVATE KEY-----\n");
    ::chmod(QFile::encodeName(dir.file("open.key")).constData(), 0644);
    const struct {
        const char* name;
        std::function<void(AlertSettings&)> set;
        const char* warning; // the start of the one warning
        bool mqtt;           // MQTT stays on (only discovery goes)
    } cases[] = {
        {"not an MQTT address", [](AlertSettings& s) { s.mqtt = "http://broker.example.org"; },
         "Warning: [Alerts]: Mqtt=\"http://broker.example.org\" is not an MQTT address", false},
        {"no host", [](AlertSettings& s) { s.mqtt = "mqtt://"; }, "Warning: [Alerts]: Mqtt=\"mqtt://\" ", false},
        {"a login in the address", [](AlertSettings& s) { s.mqtt = "mqtt://watcher:hunter2@broker.example.org"; },
         "Warning: [Alerts]: Mqtt=\"mqtt://broker.example.org\" holds a login", false},
        {"a topic in the address", [](AlertSettings& s) { s.mqtt = "mqtt://broker.example.org/kx53"; },
         "Warning: [Alerts]: Mqtt=\"mqtt://broker.example.org\" has more than a host and a port", false},
        {"a port too large", [](AlertSettings& s) { s.mqtt = "mqtt://broker.example.org:99999"; },
         "Warning: [Alerts]: Mqtt=", false},
        {"a topic with +", [](AlertSettings& s) { s.mqttTopic = "kx53/+/greenhouse"; },
         "Warning: [Alerts]: MqttTopic=\"kx53/+/greenhouse\" holds a wildcard (+ or #); MQTT is off", false},
        {"a topic with #", [](AlertSettings& s) { s.mqttTopic = "kx53/#"; },
         "Warning: [Alerts]: MqttTopic=\"kx53/#\" holds a wildcard", false},
        {"a topic with a control byte", [](AlertSettings& s) { s.mqttTopic = QStringLiteral("kx53/green\u0001house"); },
         "Warning: [Alerts]: MqttTopic=\"kx53/green", false},
        {"a topic of the broker's", [](AlertSettings& s) { s.mqttTopic = "$SYS/kx53"; },
         "Warning: [Alerts]: MqttTopic=\"$SYS/kx53\" begins with $", false},
        {"a password others may read",
         [](AlertSettings& s) {
             s.mqttUser = "watcher";
             s.mqttPasswordFile = "open-password";
         },
         "Warning: [Alerts]: MqttPasswordFile=\"open-password\" may be read by others than its owner (mode 644", false},
        {"a password without a user", [](AlertSettings& s) { s.mqttPasswordFile = "open-password"; },
         "Warning: [Alerts]: MqttPasswordFile needs MqttUser; MQTT is off", false},
        {"a certificate without its key",
         [](AlertSettings& s) {
             s.mqtt = "mqtts://broker.example.org";
             s.mqttCertificate = "client.pem";
         },
         "Warning: [Alerts]: MqttCertificate and MqttKey go together; MQTT is off", false},
        {"a certificate without TLS",
         [](AlertSettings& s) {
             s.mqttCertificate = "client.pem";
             s.mqttKey = "open.key";
         },
         "Warning: [Alerts]: MqttCertificate needs an mqtts:// address in Mqtt; MQTT is off", false},
        {"a key others may read",
         [](AlertSettings& s) {
             s.mqtt = "mqtts://broker.example.org";
             s.mqttCertificate = "client.pem";
             s.mqttKey = "open.key";
         },
         "Warning: [Alerts]: MqttKey=\"open.key\" may be read by others than its owner", false},
        {"a discovery prefix with a wildcard", [](AlertSettings& s) { s.mqttDiscovery = "home#assistant"; },
         "Warning: [Alerts]: MqttDiscovery=\"home#assistant\" holds a wildcard (+ or #); no discovery is published",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertSettings s;
        s.given = true;
        s.mqtt = "mqtt://broker.example.org";
        s.webhooks = {"https://hooks.example.org/kx53"};
        c.set(s);
        const AlertPlan plan = planAlerts(s, dir.path());
        ASSERT_EQ(plan.warnings.size(), 1) << plan.warnings.join('\n').toStdString();
        EXPECT_TRUE(plan.warnings[0].startsWith(QLatin1String(c.warning))) << plan.warnings[0].toStdString();
        EXPECT_FALSE(plan.warnings[0].contains("hunter2")) << "a password is never shown";
        EXPECT_EQ(bool(plan.mqtt), c.mqtt);
        QStringList kinds;
        for (const AlertTarget& t : plan.targets)
            kinds << channelKindName(t.kind);
        EXPECT_EQ(kinds, c.mqtt ? (QStringList{"webhook", "mqtt"}) : QStringList{"webhook"});
        if (c.mqtt) {
            EXPECT_TRUE(plan.mqtt->discovery.isEmpty());
        }
    }
}

// Any site name, as a fleet's folder may be called, gives topic levels and
// dashboard ids made of letters, digits, - and _ only, the same each time,
// and two names never the same ones.
TEST(MqttSettings, ASitesNameMakesIdsADashboardTakes)
{
    static const QRegularExpression id(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    const QStringList names{"greenhouse", "green house", "green_house",     "Green+House #2", "glasshus-2", "växthus",
                            "",           "a/b",         QString(80, u'x'), QString(81, u'x')};
    QSet<QString> made;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString m = mqttName(name);
        EXPECT_TRUE(id.match(m).hasMatch()) << m.toStdString();
        EXPECT_EQ(mqttName(name), m);
        EXPECT_TRUE(mqttTopicProblem(QStringLiteral("kx53/") + m).isEmpty());
        EXPECT_FALSE(made.contains(m));
        made << m;
        MqttDevice device;
        device.siteName = name;
        device.topic = QStringLiteral("kx53/") + m;
        device.discovery = QStringLiteral("homeassistant");
        device.conditions = mqttConditions(nullptr, {});
        for (const MqttDocument& d : mqttDiscovery(device)) {
            const QStringList parts = d.topic.split(u'/');
            ASSERT_EQ(parts.size(), 5) << d.topic.toStdString();
            EXPECT_TRUE(id.match(parts[2]).hasMatch() && id.match(parts[3]).hasMatch()) << d.topic.toStdString();
            if (d.payload.isEmpty())
                continue;
            const QJsonObject doc = QJsonDocument::fromJson(d.payload).object();
            EXPECT_TRUE(id.match(doc.value("unique_id").toString()).hasMatch());
            EXPECT_EQ(doc.value("device").toObject().value("name").toString(), name.left(64))
                << "the dashboard shows the name as it is";
        }
    }
    EXPECT_EQ(mqttName("greenhouse"), "greenhouse") << "a plain name is kept as it is";
}

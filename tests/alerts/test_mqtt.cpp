// SPDX-License-Identifier: GPL-3.0-or-later
// A watched site on Debian's mosquitto broker, started by each test on a
// free loopback port: the state of each reading retained, the availability
// and its last will, the discovery documents a dashboard builds the site's
// device from, the Acknowledge button, a broker restarted, and a broker
// that is away, hangs or refuses, which must never hold a read.
#include "alerts/MqttTestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>

#include <algorithm>

using namespace kx53;
using namespace kx53::test;

namespace {

class MqttSite : public MqttSiteTest {
protected:
    void SetUp() override
    {
        if (!haveMosquitto())
            GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed (scripts/setup.sh installs them)";
    }
    MqttBroker broker;
};

const QString kTopic = QStringLiteral("kx53/greenhouse");

// What a dashboard makes of a discovery document's value_template over the
// state: the two forms the documents use, {{ value_json.FIELD }} and
// {{ 'ON' if 'ID' in value_json.conditions else 'OFF' }}. Empty when the
// template is neither.
QString rendered(const QString& valueTemplate, const QJsonObject& state)
{
    static const QRegularExpression field(QStringLiteral(R"(^\{\{ value_json\.([a-z0-9_]+) \}\}$)"));
    static const QRegularExpression problem(
        QStringLiteral(R"(^\{\{ 'ON' if '([a-z0-9_]+)' in value_json\.conditions else 'OFF' \}\}$)"));
    if (const auto m = field.match(valueTemplate); m.hasMatch()) {
        const QJsonValue v = state.value(m.captured(1));
        return v.isUndefined() ? QStringLiteral("(undefined)") : v.isNull() ? QStringLiteral("None") : v.toVariant().toString();
    }
    if (const auto m = problem.match(valueTemplate); m.hasMatch())
        return state.value(QStringLiteral("conditions")).toObject().contains(m.captured(1)) ? QStringLiteral("ON")
                                                                                            : QStringLiteral("OFF");
    return {};
}

// The fields Home Assistant's MQTT discovery documents for each component
// this device uses, and what each document must say: every key is one of
// them, the ids are ids, the topics are the site's, the device is one.
QStringList discoveryProblems(const QMap<QString, QByteArray>& retained, const QString& prefix, bool button,
                              const QString& unit)
{
    static const QRegularExpression id(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    const QSet<QString> common{"name", "unique_id", "availability_topic", "payload_available", "payload_not_available",
                               "device"};
    const QMap<QString, QSet<QString>> allowed{
        {"sensor", {"state_topic", "value_template", "device_class", "state_class", "unit_of_measurement"}},
        {"binary_sensor", {"state_topic", "value_template", "device_class", "payload_on", "payload_off"}},
        {"button", {"command_topic", "payload_press"}},
    };
    QStringList problems;
    QSet<QString> uniqueIds;
    QSet<QString> devices;
    int buttons = 0;
    for (auto it = retained.cbegin(); it != retained.cend(); ++it) {
        if (!it.key().startsWith(prefix + u'/'))
            continue;
        const QStringList parts = it.key().split(u'/');
        if (parts.size() != 5 || parts[4] != QLatin1String("config") || !allowed.contains(parts[1])
            || !id.match(parts[2]).hasMatch() || !id.match(parts[3]).hasMatch()) {
            problems << QStringLiteral("topic %1 is not <prefix>/<component>/<node_id>/<object_id>/config").arg(it.key());
            continue;
        }
        const QString component = parts[1];
        const QJsonObject doc = QJsonDocument::fromJson(it.value()).object();
        for (const QString& key : doc.keys())
            if (!common.contains(key) && !allowed[component].contains(key))
                problems << QStringLiteral("%1: %2 is not a field of %3").arg(it.key(), key, component);
        for (const QString& key : common)
            if (!doc.contains(key))
                problems << QStringLiteral("%1: no %2").arg(it.key(), key);
        const QString uid = doc.value("unique_id").toString();
        if (!id.match(uid).hasMatch() || uniqueIds.contains(uid))
            problems << QStringLiteral("%1: unique_id %2 is not a unique id").arg(it.key(), uid);
        uniqueIds << uid;
        if (doc.value("availability_topic").toString() != kTopic + "/availability"
            || doc.value("payload_available").toString() != "online"
            || doc.value("payload_not_available").toString() != "offline")
            problems << QStringLiteral("%1: not the site's availability").arg(it.key());
        const QJsonObject device = doc.value("device").toObject();
        const QJsonArray ids = device.value("identifiers").toArray();
        if (ids.isEmpty() || !ids.first().isString() || device.value("name").toString().isEmpty()
            || device.value("model").toString().isEmpty() || device.value("sw_version").toString().isEmpty())
            problems << QStringLiteral("%1: the device lacks identifiers, name, model or sw_version").arg(it.key());
        devices << QJsonDocument(device).toJson(QJsonDocument::Compact);
        if (component == "button") {
            ++buttons;
            if (doc.value("command_topic").toString() != kTopic + "/acknowledge" || doc.value("payload_press") != "PRESS")
                problems << QStringLiteral("%1: not the site's acknowledge command").arg(it.key());
            continue;
        }
        if (doc.value("state_topic").toString() != kTopic + "/state")
            problems << QStringLiteral("%1: not the site's state topic").arg(it.key());
        const QString dc = doc.value("device_class").toString();
        if (component == "binary_sensor"
            && (dc != "problem" || doc.value("payload_on") != "ON" || doc.value("payload_off") != "OFF"))
            problems << QStringLiteral("%1: not a problem sensor").arg(it.key());
        if (component == "sensor") {
            if (doc.value("state_class") != "measurement")
                problems << QStringLiteral("%1: not a measurement").arg(it.key());
            if (dc == "temperature" && doc.value("unit_of_measurement").toString() != unit)
                problems << QStringLiteral("%1: unit %2, not %3")
                                .arg(it.key(), doc.value("unit_of_measurement").toString(), unit);
            if (dc != "temperature" && dc != "duration")
                problems << QStringLiteral("%1: device class %2").arg(it.key(), dc);
        }
    }
    if (devices.size() != 1)
        problems << QStringLiteral("%1 devices, not one").arg(devices.size());
    if (buttons != (button ? 1 : 0))
        problems << QStringLiteral("%1 buttons").arg(buttons);
    return problems;
}

// The discovery documents of one component, by object id.
QMap<QString, QJsonObject> documents(const QMap<QString, QByteArray>& retained, const QString& component)
{
    QMap<QString, QJsonObject> out;
    for (auto it = retained.cbegin(); it != retained.cend(); ++it)
        if (it.key().startsWith(QStringLiteral("homeassistant/%1/").arg(component)) && !it.value().isEmpty())
            out.insert(it.key().section(u'/', 3, 3), QJsonDocument::fromJson(it.value()).object());
    return out;
}

} // namespace

// A cold reading: the state retained with both temperatures, the site's
// time, its clock and the alarm; "online"; the alarm's beginning as an
// event that is not kept; and discovery documents a dashboard can use,
// whose templates give the state's values.
TEST_F(MqttSite, TheReadingIsRetainedAndTheDashboardFindsTheSitesDevice)
{
    ASSERT_TRUE(broker.start({})) << broker.error.toStdString();
    MqttSubscriber live;
    ASSERT_TRUE(live.start(broker));
    SiteSettings settings;
    settings.rules.unit = QStringLiteral("°C");
    settings.rules.sensor(2).above = 70.0f;
    server.enqueue(Reply::http(200, "OK", page("51.2  60.0", 2)));
    makeSite(server.address("/status.htm"), settings);
    ASSERT_TRUE(startAlerts(mqttSettings(broker)).isEmpty());
    readOnce();

    ASSERT_TRUE(live.waitForPayload(kTopic + "/event", "\"state\":\"firing\""));
    ASSERT_TRUE(live.waitForPayload(kTopic + "/state", "\"threshold\""));
    const QMap<QString, QByteArray> retained = retainedNow(broker);
    EXPECT_EQ(retained.value(kTopic + "/availability"), "online");
    EXPECT_FALSE(retained.contains(kTopic + "/event")) << "an event is news, not a state";
    const QJsonObject state = json(retained.value(kTopic + "/state"));
    EXPECT_DOUBLE_EQ(state.value("tture1").toDouble(), 51.2);
    EXPECT_DOUBLE_EQ(state.value("tture2").toDouble(), 60.0);
    EXPECT_EQ(state.value("unit").toString(), "°C");
    EXPECT_TRUE(state.value("up").toBool());
    EXPECT_EQ(state.value("site_time").toString(), "2026-03-07T09:07:00");
    EXPECT_DOUBLE_EQ(state.value("clock_offset_seconds").toDouble(), 120.0);
    const QJsonObject threshold = state.value("conditions").toObject().value("threshold").toObject();
    EXPECT_EQ(threshold.value("severity").toString(), "alarm");
    EXPECT_EQ(threshold.value("text").toString(), "Tture 1 is 51.2, below 58");
    EXPECT_FALSE(threshold.value("acknowledged").toBool());
    EXPECT_EQ(state.value("conditions").toObject().keys(), QStringList{"threshold"});

    const QJsonObject event = json(live.on(kTopic + "/event").first().payload);
    EXPECT_EQ(event.value("site").toString(), "greenhouse");
    EXPECT_EQ(event.value("rule").toString(), "threshold");
    EXPECT_DOUBLE_EQ(event.value("value").toDouble(), 51.2);

    EXPECT_EQ(discoveryProblems(retained, "homeassistant", false, "°C"), QStringList{});
    const QMap<QString, QJsonObject> sensors = documents(retained, "sensor");
    EXPECT_EQ(sensors.keys(), (QStringList{"clock_offset", "tture1", "tture2"}));
    EXPECT_EQ(rendered(sensors["tture1"].value("value_template").toString(), state), "51.2");
    EXPECT_EQ(rendered(sensors["tture2"].value("value_template").toString(), state), "60");
    EXPECT_EQ(rendered(sensors["clock_offset"].value("value_template").toString(), state), "120");
    EXPECT_EQ(sensors["tture1"].value("device_class").toString(), "temperature");
    EXPECT_EQ(sensors["tture1"].value("unique_id").toString(), "kx53_greenhouse_tture1");
    const QMap<QString, QJsonObject> problems = documents(retained, "binary_sensor");
    EXPECT_EQ(problems.keys(), (QStringList{"clock", "failed_reads", "page_warnings", "reads_failing", "sensor_above_2",
                                            "threshold"}));
    QStringList on;
    for (auto it = problems.cbegin(); it != problems.cend(); ++it)
        if (rendered(it->value("value_template").toString(), state) == "ON")
            on << it.key();
    EXPECT_EQ(on, QStringList{"threshold"});
    EXPECT_EQ(problems["sensor_above_2"].value("name").toString(), "Temperature 2 above its limit");
    EXPECT_TRUE(documents(retained, "button").isEmpty()) << "no Acknowledge over an anonymous connection";
}

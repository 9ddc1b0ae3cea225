// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/MqttDiscovery.h"

#include "alerts/AlertFeed.h"
#include "alerts/AlertJson.h"
#include "alerts/MqttSetup.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace kx53 {

namespace {

// Counted in UTF-16 units by left(). It shortens only the name shown; the identifiers and topics
// come from the whole site name, so two long names that start alike stay distinct in them as far
// as mqttName() keeps them apart.
constexpr qsizetype kDeviceNameLimit = 64;

// A value a condition keeps as a float (51.2f): the decimal it stood for.
QJsonValue number(std::optional<double> value)
{
    // Seven significant digits are few enough to drop the noise of a float: 51.2f widened to
    // double is 51.20000076..., is written as "51.2" and read back as the double 51.2. An absent,
    // infinite or NaN value becomes JSON null, since JSON has no number for it.
    return value && std::isfinite(*value) ? QJsonValue(QString::number(*value, 'g', 7).toDouble()) : QJsonValue();
}

// The decimal the page gave (51.2), not the float's nearest double.
QJsonValue temperature(const ReadOutcome& read, int sensor)
{
    // An empty QJsonValue is null, so a failed read still yields the member, with no value in it.
    if (!read.reading)
        return {};
    // The sensor number is the index as it stands, with no shift by one; mqttState() asks for 1
    // and 2.
    const float v = read.reading->ttures[sensor];
    // Compared as the float it was stored as, before any widening or rounding, so that the marker
    // matches exactly and never goes out as a temperature.
    if (v == kNoReading)
        return {};
    return QString::number(double(v), 'g', 7).toDouble();
}

QJsonValue siteTime(const ReadOutcome& read)
{
    // A date-time of exactly 0.0 counts as not given, so the epoch itself is never reported.
    if (!read.reading || read.reading->remoteDateTime == 0.0)
        return {};
    // Days since 30 December 1899, with the time of day as the fraction: 2.25 is 194400000 ms
    // after that midnight. The half added below, signed like the value, rounds to the nearest
    // millisecond, because the cast alone cuts toward zero and the ISO text drops milliseconds: a
    // product a hair short of a whole second would show the second before.
    const double days = read.reading->remoteDateTime;
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    // The site's clock keeps no zone: its date-time goes as the page gave it.
    return epoch.addMSecs(qint64(days * 86400000.0 + (days >= 0 ? 0.5 : -0.5))).toString(Qt::ISODate);
}

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

} // namespace

// The id is both the member name under "conditions" in the state and the text the binary sensor's
// template looks for, so both sides must build it here. A change of form also changes the
// discovery topics and unique ids.
QString mqttConditionId(const QString& rule, std::optional<int> sensor)
{
    return sensor ? QStringLiteral("%1_%2").arg(rule).arg(*sensor) : rule;
}

// Only a condition of kind Rule keeps its sensor in the id; mqttConditions() drops it by the same
// test, and the two must stay alike or a holding condition would have no binary sensor that finds
// it.
QString mqttConditionId(const Condition& c)
{
    // The threshold's sensor is the watched one, which the operator changes:
    // the condition stays the same.
    return mqttConditionId(conditionRule(c), c.kind == ConditionKind::Rule ? c.sensor : std::nullopt);
}

// The name is only for display: the ids do not depend on it, so wording can change here without
// making a new entity.
QString mqttConditionName(const QString& rule, std::optional<int> sensor)
{
    const QString n = sensor ? QString::number(*sensor) : QString();
    if (rule == QLatin1String("threshold"))
        return QStringLiteral("Threshold alarm");
    if (rule == QLatin1String("clock"))
        return QStringLiteral("Clock alarm");
    if (rule == QLatin1String("failed_reads"))
        return QStringLiteral("Failed reads alarm");
    if (rule == QLatin1String("reads_failing"))
        return QStringLiteral("Reads failing");
    if (rule == QLatin1String("page_warnings"))
        return QStringLiteral("Page warnings");
    if (rule == QLatin1String("sensor_below"))
        return QStringLiteral("Temperature %1 below its limit").arg(n);
    if (rule == QLatin1String("sensor_above"))
        return QStringLiteral("Temperature %1 above its limit").arg(n);
    if (rule == QLatin1String("rise"))
        return QStringLiteral("Temperature %1 rising fast").arg(n);
    if (rule == QLatin1String("fall"))
        return QStringLiteral("Temperature %1 falling fast").arg(n);
    if (rule == QLatin1String("stale"))
        return QStringLiteral("Site clock standing still");
    if (rule == QLatin1String("certificate_expiry"))
        return QStringLiteral("Certificate expiring");
    if (rule == QLatin1String("certificate_changed"))
        return QStringLiteral("Certificate changed");
    // A rule without a wording of its own still gets a usable name: its raw rule text, followed by
    // the sensor number if there is one.
    return sensor ? QStringLiteral("%1 %2").arg(rule, n) : rule;
}

// The order is that of first appearance, and it carries over to the order of the discovery
// documents.
QList<MqttCondition> mqttConditions(const ReadOutcome* read, const QList<Condition>& holding)
{
    QList<MqttCondition> out;
    // Duplicates are judged by rule and sensor together, so sensor_below for 1 and for 3 are two
    // entries, while a condition that is both configured and holding is one.
    const auto add = [&out](const MqttCondition& c) {
        if (!out.contains(c))
            out << c;
    };
    // These are listed even with no read and nothing holding, so their binary sensors exist before
    // the first alarm.
    for (const char* rule : {"threshold", "clock", "failed_reads", "reads_failing", "page_warnings"})
        add({QLatin1String(rule), std::nullopt});
    // Without a read the rules that are on are unknown; the list is then the fixed five and
    // whatever holds.
    if (read)
        for (const RuleCondition& r : read->ruleConditions)
            add({ruleName(r.rule), r.sensor});
    // Catches a condition that still holds though the read does not list its rule, so that it is
    // not in the state without an entity to show it.
    for (const Condition& c : holding)
        add({conditionRule(c), c.kind == ConditionKind::Rule ? c.sensor : std::nullopt});
    return out;
}

// The member names here are a contract with the templates mqttDiscovery() writes: renaming tture1,
// clock_offset_seconds or conditions on one side alone leaves the entity without its value.
QJsonObject mqttState(const ReadOutcome& read, const QList<Condition>& holding, const QString& unit)
{
    QJsonObject o;
    o.insert(QStringLiteral("tture1"), temperature(read, 1));
    o.insert(QStringLiteral("tture2"), temperature(read, 2));
    o.insert(QStringLiteral("unit"), unit.isEmpty() ? QJsonValue() : QJsonValue(unit));
    o.insert(QStringLiteral("up"), read.completed);
    o.insert(QStringLiteral("site_time"), siteTime(read));
    // To the millisecond: the day counts it comes from carry more digits than meaning.
    o.insert(QStringLiteral("clock_offset_seconds"),
             read.clockOffsetSeconds && std::isfinite(*read.clockOffsetSeconds)
                 ? QJsonValue(std::round(*read.clockOffsetSeconds * 1000.0) / 1000.0)
                 : QJsonValue());
    o.insert(QStringLiteral("read_at"),
             read.endedAt.isValid() ? QJsonValue(isoWithOffset(read.endedAt)) : QJsonValue());
    o.insert(QStringLiteral("failed_reads"), qint64(read.failCount));
    // Only holding conditions become members; a binary sensor reads OFF from the absence of its
    // id.
    QJsonObject conditions;
    for (const Condition& c : holding) {
        QJsonObject one;
        one.insert(QStringLiteral("severity"),
                   severityOf(c) == Severity::Alarm ? QStringLiteral("alarm") : QStringLiteral("warning"));
        one.insert(QStringLiteral("since"), c.since.isValid() ? QJsonValue(isoWithOffset(c.since)) : QJsonValue());
        one.insert(QStringLiteral("text"), c.detail);
        one.insert(QStringLiteral("acknowledged"), c.acknowledged);
        // The threshold names its sensor and limit by the watched sensor and the threshold.
        const bool threshold = c.kind == ConditionKind::Threshold;
        // Starts as null. The condition's own sensor wins; a threshold without one falls back to
        // the watched channel, but only above 0, so a channel of 0 or less stays null.
        QJsonValue sensor;
        if (c.sensor)
            sensor = *c.sensor;
        else if (threshold && c.watchChannel > 0)
            sensor = c.watchChannel;
        one.insert(QStringLiteral("sensor"), sensor);
        one.insert(QStringLiteral("value"), number(c.value));
        QJsonValue limit = number(c.limit);
        // Tests whether the limit was given, not whether it came out as null: a threshold with a
        // non-finite limit keeps null rather than taking alarmBelow.
        if (!c.limit && threshold)
            limit = double(c.alarmBelow);
        one.insert(QStringLiteral("limit"), limit);
        // Inserting under an id already present replaces it, so of two holding conditions with the
        // same id the later one is reported.
        conditions.insert(mqttConditionId(c), one);
    }
    // Written even when empty, so that the templates' "in" test has an object to look in.
    o.insert(QStringLiteral("conditions"), conditions);
    return o;
}

QList<MqttDocument> mqttDiscovery(const MqttDevice& d)
{
    // The node is part of each discovery topic and unique id and is the device's identifier, so a
    // site renamed to another node appears as a new device.
    const QString node = QStringLiteral("kx53_") + mqttName(d.siteName);
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"), QJsonArray{node});
    device.insert(QStringLiteral("name"), d.siteName.left(kDeviceNameLimit));
    device.insert(QStringLiteral("model"), QStringLiteral("Watcher"));
    device.insert(QStringLiteral("sw_version"), QStringLiteral(KX53_VERSION));
    const QString state = d.topic + QStringLiteral("/state");
    const QString availability = d.topic + QStringLiteral("/availability");

    QList<MqttDocument> out;
    // The config is taken by value: the members shared by all entities are added to a copy, and
    // the caller's object stays as it was.
    const auto add = [&](const char* component, const QString& object, QJsonObject config, bool offered) {
        const QString topic
            = QStringLiteral("%1/%2/%3/%4/config").arg(d.discovery, QLatin1String(component), node, object);
        // The topic is built before this test, so a withdrawal goes to the very topic an earlier
        // offer used; an empty payload there is what removes it.
        if (!offered) {
            out.append({topic, {}});
            return;
        }
        config.insert(QStringLiteral("unique_id"), node + u'_' + object);
        config.insert(QStringLiteral("availability_topic"), availability);
        // These two words must equal the ones MqttLink publishes, "offline" also being its last
        // will; otherwise the dashboard could not tell the site's availability.
        config.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        config.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        config.insert(QStringLiteral("device"), device);
        out.append({topic, compact(config)});
    };
    // The field must be a member mqttState() writes at the top level: "tture1" gives the template
    // {{ value_json.tture1 }}.
    const auto measured = [&](const QString& name, const QString& field) {
        QJsonObject c;
        c.insert(QStringLiteral("name"), name);
        c.insert(QStringLiteral("state_topic"), state);
        c.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(field));
        c.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        return c;
    };
    for (int sensor : {1, 2}) {
        QJsonObject c = measured(QStringLiteral("Temperature %1").arg(sensor), QStringLiteral("tture%1").arg(sensor));
        c.insert(QStringLiteral("device_class"), QStringLiteral("temperature"));
        // The member is left out rather than sent empty when the site gives no unit.
        if (!d.unit.isEmpty())
            c.insert(QStringLiteral("unit_of_measurement"), d.unit);
        add("sensor", QStringLiteral("tture%1").arg(sensor), c, true);
    }
    // The entity's object is clock_offset, while the field it reads is clock_offset_seconds; the
    // two are not interchangeable.
    QJsonObject offset = measured(QStringLiteral("Clock offset"), QStringLiteral("clock_offset_seconds"));
    offset.insert(QStringLiteral("device_class"), QStringLiteral("duration"));
    offset.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("s"));
    add("sensor", QStringLiteral("clock_offset"), offset, true);

    for (const MqttCondition& condition : d.conditions) {
        const QString id = condition.id();
        QJsonObject c;
        c.insert(QStringLiteral("name"), mqttConditionName(condition.rule, condition.sensor));
        c.insert(QStringLiteral("state_topic"), state);
        // For sensor_below_3 the template yields ON while the state's conditions have a member of
        // that name, whatever its severity or acknowledgement, and OFF once it is gone.
        c.insert(QStringLiteral("value_template"),
                 QStringLiteral("{{ 'ON' if '%1' in value_json.conditions else 'OFF' }}").arg(id));
        c.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
        c.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
        c.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
        add("binary_sensor", id, c, true);
    }

    QJsonObject button;
    button.insert(QStringLiteral("name"), QStringLiteral("Acknowledge"));
    button.insert(QStringLiteral("command_topic"), d.topic + QStringLiteral("/acknowledge"));
    // Sent as the press on the command topic; it comes from the shared constant so that the button
    // and whoever checks the command agree on the text.
    button.insert(QStringLiteral("payload_press"), QLatin1String(kMqttPress));
    // Without a broker that knows who presses it, none is offered, and one
    // offered before is withdrawn.
    add("button", QStringLiteral("acknowledge"), button, d.acknowledge);
    return out;
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a site says on MQTT, as plain functions of it: the state of each
// reading (one JSON object on <topic>/state) and the discovery documents a
// dashboard builds the site's device from: a sensor per temperature and
// one for the clock offset, a binary sensor per condition, and the
// Acknowledge button where the broker knows who presses it. Written with
// Qt's JSON writer, so that a text from the page or a file arrives escaped.
#include "watch/AlarmConditions.h"
#include "watch/Reading.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kx53 {

// What the button's command topic takes as a press.
inline constexpr char kMqttPress[] = "PRESS";

// Which condition, as one id: its rule, and the sensor of a rule of one
// sensor ("threshold", "sensor_below_3").
QString mqttConditionId(const QString& rule, std::optional<int> sensor);
QString mqttConditionId(const Condition& condition);
// What a dashboard calls it: "Threshold alarm", "Temperature 3 below its limit".
QString mqttConditionName(const QString& rule, std::optional<int> sensor);

// The state after a read: tture1, tture2, unit, up, site_time,
// clock_offset_seconds, read_at, failed_reads, and conditions: one member
// per condition that holds, by its id, with its severity, since, text,
// acknowledged, sensor, value and limit. What the read did not give is null.
QJsonObject mqttState(const ReadOutcome& read, const QList<Condition>& holding, const QString& unit);

// A condition a binary sensor stands for.
struct MqttCondition {
    QString rule;
    std::optional<int> sensor;
    QString id() const { return mqttConditionId(rule, sensor); }
    bool operator==(const MqttCondition&) const = default;
};

struct MqttDevice {
    QString siteName;                // as the host names it
    QString topic;                   // the site's topic prefix
    QString discovery;               // the discovery prefix
    QString unit;                    // [Watch] Unit; empty: none given
    bool acknowledge = false;        // the button is offered
    QList<MqttCondition> conditions; // those with a binary sensor
};

struct MqttDocument {
    QString topic;      // <discovery>/<component>/kx53_<site>/<object>/config
    QByteArray payload; // the document; empty: the entity is withdrawn
};

// The device's documents, one per entity, in a fixed order.
QList<MqttDocument> mqttDiscovery(const MqttDevice& device);
// Every condition a site may hold: of the five rules every reading is
// judged by, then of the read's own rules that are on, then any other that
// holds.
QList<MqttCondition> mqttConditions(const ReadOutcome* read, const QList<Condition>& holding);

} // namespace kx53

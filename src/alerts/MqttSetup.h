// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The [Alerts] Mqtt* values made usable: the broker, the site's topics, the
// login, the client certificate and the discovery prefix. A value that
// cannot be used turns MQTT off with a warning naming its key; the other
// channels go on. The discovery prefix alone turns only discovery off.
#include "settings/AlertSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kx53 {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;
// The longest topic prefix taken: the site's topics add a level to it, and
// a dashboard shows it.
inline constexpr qsizetype kMqttTopicLimit = 200;

struct MqttSetup {
    QString url; // as the file gives it
    QString host;
    int port = kMqttPort;
    bool tls = false;
    // The prefix of the site's topics (<topic>/state, /availability, /event,
    // /acknowledge); empty: kx53/<the site's name>, which the engine fills in.
    QString topic;
    QString user;
    QByteArray password; // from MqttPasswordFile; never shown
    QString certificate; // absolute paths, mqtts only
    QString key;
    QString discovery; // the discovery prefix; empty: none

    // What lets the dashboard's Acknowledge act: a broker that knows who
    // publishes, by a login or a client certificate.
    bool authenticated() const { return !user.isEmpty() || !certificate.isEmpty(); }
    bool operator==(const MqttSetup&) const = default;
};

// None when Mqtt is empty or cannot be used; warnings gets one line per
// value that cannot be used, naming its key. folder is where relative file
// names are taken from.
std::optional<MqttSetup> planMqtt(const AlertSettings& settings, const QString& folder, QStringList& warnings);

// Why text cannot be an MQTT topic prefix (a wildcard, a control
// character, ...); empty when it can.
QString mqttTopicProblem(const QString& topic);

// A site's name as one topic level and as the ids a dashboard keeps: its
// letters, digits, '-' and '_' as they are; any other character makes it
// "_" and the name's own hash is added, so that two names never meet.
QString mqttName(const QString& siteName);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One change of one condition of one site, as it goes out to a person away
// from the window: by mail, a webhook, an Alertmanager, a command or MQTT.
// Made from a condition's change (AlarmConditions) and the read that made
// it; everything a channel writes comes from here. Texts that came from the
// page are already quoted and bounded; a channel still escapes them for its
// own format (a mail header, JSON, markup).
#include <QDateTime>
#include <QString>

#include <optional>

namespace kx53 {

struct AlertEvent {
    enum class State { Firing, Reminder, Resolved, Acknowledged };
    enum class Severity { Alarm, Warning };

    QString site;    // the site's name: its folder's in a fleet, the host's own otherwise
    QString address; // the watched address as the operator typed it
    // Which rule: "threshold", "clock", "failed_reads", "reads_failing",
    // "page_warnings", and the sensor rules' names ("sensor_below",
    // "sensor_above", "rise", "fall", "stale", "certificate_expiry",
    // "certificate_changed"). With site and sensor, it names the condition.
    QString rule;
    State state = State::Firing;
    Severity severity = Severity::Alarm;
    std::optional<int> sensor;         // the sensor the rule watches, when it watches one
    std::optional<double> value;       // what the last read showed (a temperature, a count, hours)
    std::optional<double> limit;       // what the rule compares it with
    QDateTime since;                   // when the condition began
    QDateTime at;                      // when this change happened
    std::optional<QDateTime> siteTime; // the site's own date-time at the last read, when composed
    QString text;                      // the condition in words: "Tture 1 is 51.2, below 58"
    bool late = false;                 // sent after a restart, later than it happened
    bool test = false;                 // a test message asked for by the operator

    bool operator==(const AlertEvent&) const = default;
};

// "firing", "reminder", "resolved", "acknowledged".
QString stateName(AlertEvent::State state);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tray icon shows and does, decided without a tray: its state at a
// glance, its tooltip, and which window a click brings up. The state follows
// the conditions (AlarmConditions) more than the logs: a log flashes again at
// every entry of a condition already acknowledged, the tray does not nag.
#include "watch/Reading.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kx53 {

enum class TrayState {
    Quiet,
    WarningPending, // a warning not yet acknowledged
    AlarmPending,   // an alarm not yet acknowledged
    Acknowledged,   // every condition that holds is acknowledged, one still holds
};
enum class TrayTarget { MainWindow, Warnings, Alarms };

// A condition as the tray tells it.
struct TrayCondition {
    QString text; // in our own words: "Tture 1 is 51.2, below 58"
    QDateTime since;
    bool alarm = true;
    bool acknowledged = false;
    bool operator==(const TrayCondition&) const = default;
};

// What the tray knows: the conditions that hold, and whether a log flashes.
struct TrayInputs {
    QList<TrayCondition> conditions;
    bool alarmPending = false; // the alarms log flashes
    bool warnPending = false;
    QStringList failingChannels; // alert channels whose last try failed
};

// An alarm not yet acknowledged outweighs a warning, which outweighs a
// condition that holds acknowledged. A log that flashes while no condition of
// its kind holds (a test entry, a condition over before anyone saw it) counts
// as not yet acknowledged.
TrayState trayState(const TrayInputs& inputs);

// The log that needs the operator, the alarms first; the main window when none does.
TrayTarget trayClickTarget(const TrayInputs& inputs);

// "just now", "5 min ago", "2 h 10 min ago", "3 days ago"; a reading stamped
// after now (the clock was set back) counts as just now.
QString agoText(const QDateTime& then, const QDateTime& now);

// The state in words, each condition that holds with since when, then the
// last reading, when it was taken and how long ago.
QString trayTooltip(const TrayInputs& inputs, const std::optional<LastReading>& last, const QDateTime& now);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tray icon shows and does, decided without a tray: its state at a
// glance, its tooltip, and which window a click brings up.
#include "watch/Reading.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kx53 {

enum class TrayState { Quiet, WarningPending, AlarmPending };
enum class TrayTarget { MainWindow, Warnings, Alarms };

// An alarm outweighs a warning.
TrayState trayState(bool alarmPending, bool warnPending);

// The log that flashes, the alarms first; the main window when neither does.
TrayTarget trayClickTarget(bool alarmPending, bool warnPending);

// "just now", "5 min ago", "2 h 10 min ago", "3 days ago"; a reading stamped
// after now (the clock was set back) counts as just now.
QString agoText(const QDateTime& then, const QDateTime& now);

// The state in words, then the last reading, when it was taken and how long ago.
QString trayTooltip(TrayState state, const std::optional<LastReading>& last, const QDateTime& now);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two rules that judge each reading. They return the alarm texts in the
// order the window raises them; they keep nothing between readings.
#include "interpret/Ttures.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kx53 {

// Largest clock disagreement, in days, that raises nothing: 48 minutes.
inline constexpr double kClockTolerance = 1.0 / 30.0;

// The alarm when the watched sensor reads strictly below the threshold. A
// watched channel outside 1..7 (a hand-edited settings file) watches nothing.
std::optional<QString> thresholdAlarm(const Ttures& ttures, int watchChannel, qint32 alarmBelow);

// The clock rule in two steps, so that the first alarm is raised before the
// clock is read a second time for the hours of the second: the remote clock,
// moved back by the time difference, disagrees with `now` by more than the
// tolerance. Date-times are day counts from 30 Dec 1899.
bool clocksDisagree(double now, double remoteDateTime, float timeDiffDays);
QString clocksDisagreeAlarm();
QString clocksDifferAlarm(double now, double remoteDateTime, float timeDiffDays, QStringView decimalSeparator);

} // namespace kx53

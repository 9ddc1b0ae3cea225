// SPDX-License-Identifier: GPL-3.0-or-later
#include "interpret/AlarmRules.h"

#include "interpret/Numbers.h"

#include <cmath>

namespace kx53 {

namespace {

double clockDifference(double now, double remoteDateTime, float timeDiffDays)
{
    return std::fabs(now - remoteDateTime + static_cast<double>(timeDiffDays));
}

} // namespace

std::optional<QString> thresholdAlarm(const Ttures& ttures, int watchChannel, qint32 alarmBelow)
{
    if (!Ttures::isSensor(watchChannel))
        return std::nullopt;
    // Every qint32 is exact in a double, and so is every float: no rounding
    // can turn an equal reading into an alarm or the reverse.
    if (static_cast<double>(alarmBelow) > static_cast<double>(ttures[watchChannel]))
        return QStringLiteral("Watched Tture is below ") + QString::number(alarmBelow);
    return std::nullopt;
}

bool clocksDisagree(double now, double remoteDateTime, float timeDiffDays)
{
    return clockDifference(now, remoteDateTime, timeDiffDays) > kClockTolerance;
}

QString clocksDisagreeAlarm()
{
    return QStringLiteral("Clocks disagree by > 48 mins. (Skyloupe program may have stopped running, "
                          "or there may be a Daylight Savings time problem.)");
}

QString clocksDifferAlarm(double now, double remoteDateTime, float timeDiffDays, QStringView decimalSeparator)
{
    const double hours = clockDifference(now, remoteDateTime, timeDiffDays) * 24.0;
    return QStringLiteral("(Further to previous:) Clocks differ by: ") + hoursText(hours, decimalSeparator)
        + QStringLiteral(" hour(s)");
}

} // namespace kx53

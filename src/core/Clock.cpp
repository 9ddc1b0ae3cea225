// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Clock.h"

#include <QLocale>

namespace kx53 {

static const QDate kDayZero(1899, 12, 30);

double dayCount(const QDate& date) { return static_cast<double>(kDayZero.daysTo(date)); }

double dayCount(const QDateTime& localTime)
{
    const QTime t = localTime.time();
    return dayCount(localTime.date()) + t.msecsSinceStartOfDay() / 86400000.0;
}

QString shortDateText(const QDate& date) { return QLocale().toString(date, QLocale::ShortFormat); }

QString longTimeText(const QTime& time)
{
    // 24-hour clock with seconds: the clock label starts as "00:00:00".
    return time.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace kx53

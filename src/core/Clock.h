// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local clock, injectable so that tests never wait on wall-clock time.
#include <QDateTime>
#include <functional>

namespace kx53 {

using Clock = std::function<QDateTime()>;

inline QDateTime systemNow() { return QDateTime::currentDateTime(); }

// Date-time values are day counts from 30 December 1899, the time of day
// being the fraction (one hour is 1/24).
double dayCount(const QDateTime& localTime);
double dayCount(const QDate& date);

// Texts of the local conventions: a short date, and a time of day with seconds.
QString shortDateText(const QDate& date);
QString longTimeText(const QTime& time);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The outcomes of reads the metrics tests feed their ReadMetrics: judged
// against sensor 2 below 20, as the site of the tests watches it.
#include "watch/Reading.h"

#include <QDateTime>

#include <cstdint>
#include <optional>

namespace kx53::test {

// A read begun at `at` that took 250 ms and read these two sensors.
inline ReadOutcome completedRead(const QDateTime& at, float t1, float t2, std::optional<double> offset,
                                 bool timed = true)
{
    ReadOutcome o;
    o.startedAt = at;
    o.endedAt = o.startedAt.addMSecs(250);
    o.timed = timed;
    o.completed = true;
    o.reading.emplace();
    o.reading->ttures.fill(kNoReading);
    o.reading->ttures[1] = t1;
    o.reading->ttures[2] = t2;
    o.clockOffsetSeconds = offset;
    o.watchChannel = 2;
    o.alarmBelow = 20;
    o.thresholdAlarm = t2 < 20.0f;
    return o;
}

// A timed read begun at `at` that failed after 5 s, the failCount-th in a row.
inline ReadOutcome failedRead(const QDateTime& at, std::uint32_t failCount)
{
    ReadOutcome o;
    o.startedAt = at;
    o.endedAt = o.startedAt.addSecs(5);
    o.timed = true;
    o.failCount = failCount;
    o.entries = {{LogEntry::Warning, QStringLiteral("Warning: Failed to read web page."), {}}};
    o.failedReadsAlarm = failCount > 5;
    o.watchChannel = 2;
    o.alarmBelow = 20;
    return o;
}

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What one read of the watched page gave, as the watch tells it to whoever
// shows, records, counts or notifies it.
#include "interpret/Ttures.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kx53 {

// An interpreted page: the lines and tokens as the page gave them, and the
// values taken out of them.
struct Reading {
    QString dateTimeLine; // the page's date-time line, whole
    QString tturesLine;   // the page's temperature line, whole
    QString token1;       // the two temperature tokens, as on the page
    QString token2;
    Ttures ttures;               // sensors 1 and 2 read, the others kNoReading
    double remoteDateTime = 0.0; // the site's date-time as a day count; 0 when it was not composed
    QString record;              // the data file's record line for it
    QDateTime takenAt;           // the watching computer's local time when it was interpreted
};

// The last reading in brief, for a tooltip or a status line.
struct LastReading {
    QDateTime takenAt; // local time of the watching computer
    float tture1 = 0.0f;
    float tture2 = 0.0f;
};

// The alarm rules' verdicts on one read.
enum class AlarmRule { Threshold, Clock, FailedReads };

// How one read ended and what the rules made of it, told once per read after
// its warnings and alarms have been raised.
struct ReadOutcome {
    QDateTime startedAt;            // local time the read began
    QDateTime endedAt;              // local time it ended
    bool timed = false;             // started by the read-interval timer
    bool completed = false;         // the page arrived (otherwise a failed read)
    std::optional<Reading> reading; // the page was interpreted
    std::uint32_t failCount = 0;    // consecutive failed reads after this one
    int warnings = 0;               // warnings this read raised
    // The rules that raised an alarm on this read.
    bool thresholdAlarm = false;
    bool clockAlarm = false;
    bool failedReadsAlarm = false;
    // The site's clock against ours after the configured difference, in
    // seconds (positive: the site is ahead); unset without a composed date-time.
    std::optional<double> clockOffsetSeconds;
    // The watched sensor and threshold the rules judged by.
    int watchChannel = 0;
    std::int32_t alarmBelow = 0;
};

} // namespace kx53

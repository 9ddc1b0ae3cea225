// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What one read of the watched page gave, as the watch tells it to whoever
// shows, records, counts or notifies it.
#include "interpret/Ttures.h"
#include "rules/RuleEngine.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <exception>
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

// An entry a read raised for one of the two logs, with its text as the log
// shows it. Where no operator reads the logs (the journal, a message), the
// detail follows the text: the reason a read failed, the value and the
// sensor behind an alarm. Both are ours or quoted and bounded.
struct LogEntry {
    enum Kind { Warning, Alarm };
    Kind kind = Warning;
    QString text;
    QString detail;
    bool operator==(const LogEntry&) const = default;
};

// How one read ended and what the rules made of it: everything a host shows,
// records, counts or sends of it, handed out whole once the read is over.
struct ReadOutcome {
    QString address;                // where the read went, as the operator typed it
    QDateTime startedAt;            // local time the read began
    QDateTime endedAt;              // local time it ended
    bool timed = false;             // started by the read-interval timer
    bool completed = false;         // the page arrived (otherwise a failed read)
    QString failureReason;          // a failed read: why, in a few words (ours, or quoted and bounded)
    std::optional<Reading> reading; // the page was interpreted
    std::uint32_t failCount = 0;    // consecutive failed reads after this one
    // Every warning and alarm the read raised, in the order raised. The
    // date-time's warnings come before the page's values were taken, the
    // rest after: entriesBeforeReading tells where the reading stands among them.
    QList<LogEntry> entries;
    int entriesBeforeReading = 0;
    // What went wrong on this computer but did not stop the read (the scratch
    // copy could not be written: the page was read from memory).
    QStringList localProblems;
    // A failure that ended the read's interpretation early (a temperature that
    // is not a number, a record that could not be written): the window shows
    // it in its box, the service in its journal. Null when none.
    std::exception_ptr failure;
    // The rules that raised an alarm on this read.
    bool thresholdAlarm = false;
    bool clockAlarm = false;
    bool failedReadsAlarm = false;
    // The site's clock against ours after the configured difference, in
    // seconds (positive: the site is ahead); unset unless the site's
    // date-time was composed from a valid date and a valid time.
    std::optional<double> clockOffsetSeconds;
    // The watched sensor and threshold the rules judged by.
    int watchChannel = 0;
    std::int32_t alarmBelow = 0;
    // The operator's own rules as they stand after this read, each rule of
    // each sensor that is switched on.
    QList<RuleCondition> ruleConditions;

    int warnings() const;
    QStringList warningTexts() const;
};

// Visits the outcome in the order it happened: the entries raised before the
// page's values were taken, the reading (when there is one), then the rest.
template <class OnEntry, class OnReading>
void visitInOrder(const ReadOutcome& outcome, OnEntry&& onEntry, OnReading&& onReading)
{
    const qsizetype before = std::min<qsizetype>(outcome.entriesBeforeReading, outcome.entries.size());
    for (qsizetype i = 0; i < before; ++i)
        onEntry(outcome.entries[i]);
    if (outcome.reading)
        onReading(*outcome.reading);
    for (qsizetype i = before; i < outcome.entries.size(); ++i)
        onEntry(outcome.entries[i]);
}

inline int ReadOutcome::warnings() const
{
    int n = 0;
    for (const LogEntry& e : entries)
        n += e.kind == LogEntry::Warning ? 1 : 0;
    return n;
}

inline QStringList ReadOutcome::warningTexts() const
{
    QStringList texts;
    for (const LogEntry& e : entries)
        if (e.kind == LogEntry::Warning)
            texts.append(e.text);
    return texts;
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The readings of the data files read back: every record line of the folder's
// data files, in the order of the site's date-time, for the history window.
// Lines that are not records of this program are skipped and counted, never
// trusted: a data file is only text that someone may have edited, cut short
// or filled with anything.
#include "reading/PageText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx53 {

// Longest line taken for a record. A record is usually about 30 characters,
// but its tokens are the page's as the page gave them, and the page's
// temperature line may be as long as the part of the page the program reads:
// the date-time (35 characters at most, fields as held), two blanks and the
// tokens of that line always fit.
inline constexpr qsizetype kRecordLineLimit = qsizetype(kDocumentLimitBytes) + 64;

// One record line as read: the site's date-time as milliseconds from
// 1970-01-01 00:00 taken as UTC (the record carries no zone, and the history
// shows the site's own clock, so no zone is applied), both temperatures, and
// their tokens as written.
struct RecordLine {
    std::int64_t ms = 0;
    float tture1 = 0.0f;
    float tture2 = 0.0f;
    QByteArrayView token1;
    QByteArrayView token2;
};

// "yyyy/mm/dd hh:mm:ss t1 t2" as the program writes it, without the line end:
// a date and time that exist, and two tokens that are numbers with a full stop
// or a comma as the decimal separator (the operator's regional settings decide
// which the program wrote). Anything else is no record.
std::optional<RecordLine> parseRecordLine(QByteArrayView line);

// A date-time as the history holds it: milliseconds from 1970-01-01 00:00,
// the record's clock taken as UTC.
std::int64_t recordMs(int year, int month, int day, int hour, int minute, int second);

// One reading kept. The tokens are not kept as text but as the number of
// decimals that gives them back ("21.50" is 21.5 with two); the few that no
// fixed format gives back ("+21.5", "2.15E1") are kept whole aside.
struct HistoryPoint {
    std::int64_t ms = 0;
    float tture1 = 0.0f;
    float tture2 = 0.0f;
    std::uint32_t text = UINT32_MAX; // index of the tokens kept whole, or none
    std::uint8_t format1 = 0;
    std::uint8_t format2 = 0;
};

struct HistoryLimits {
    // Readings held at most (24 bytes each, about six years at 2 minutes);
    // beyond, the oldest are left out and counted, so that a data file of any
    // size opens in bounded memory.
    std::size_t maxPoints = 1'500'000;
    // Readings whose tokens are kept whole aside at most, and the bytes of
    // those tokens; beyond, they are exported in the shortest form that gives
    // their value. A token may be as long as a page's line.
    std::size_t maxTexts = 100'000;
    std::size_t maxTextBytes = std::size_t(64) << 20;
};

class HistoryRecords {
public:
    explicit HistoryRecords(const HistoryLimits& limits = {});

    // In time order once sorted; add() keeps the order.
    const std::vector<HistoryPoint>& points() const { return m_points; }
    bool empty() const { return m_points.empty(); }
    std::size_t size() const { return m_points.size(); }

    // Takes a record in whatever order it comes; sort() puts them in order.
    void append(const RecordLine& record);
    // Puts the readings in time order and drops exact repeats (a reading in
    // two files, or one that reached both the file and the window live).
    void sort();
    // A live reading: goes in its place at once. False when it was a repeat
    // or older than the readings kept.
    bool add(const RecordLine& record);

    // The token as recorded, sensor 1 or 2.
    QByteArray recordedToken(std::size_t index, int sensor) const;

    // Readings left out because they were older than the ones kept.
    std::int64_t droppedOld() const { return m_droppedOld; }

    // The usual time between readings: the median spacing, 0 with fewer than two.
    std::int64_t usualSpacingMs() const;

private:
    HistoryPoint pointFor(const RecordLine& record);
    void makeRoom();

    HistoryLimits m_limits;
    std::vector<HistoryPoint> m_points;
    std::vector<QByteArray> m_texts;
    std::size_t m_textBytes = 0;
    std::int64_t m_cutoffMs = INT64_MIN; // readings before this were dropped
    std::int64_t m_droppedOld = 0;
};

// The data files of a folder: the fixed-name file, the files of runs named by
// their start, and the files kept from earlier runs, oldest name first.
QStringList historyFileNames(const QString& folder);
bool isHistoryFileName(const QString& name);

// Everything read from a folder's data files.
struct HistoryLoad {
    HistoryRecords records;
    QStringList files;        // the names read
    QStringList unreadable;   // names that could not be opened, with the reason
    std::int64_t lines = 0;   // lines seen
    std::int64_t skipped = 0; // lines that were no record (broken, too long, cut short, other text)
    bool cancelled = false;
};

// Reads one data file into `load` a block at a time; a line longer than
// kRecordLineLimit is skipped without being held. A last line without its
// line end is counted as skipped: it is still being written, or was cut.
void readHistoryFile(const QString& path, HistoryLoad& load, const std::atomic<bool>* cancel = nullptr);

// Reads every data file of the folder, then sorts. Safe to run on a thread of
// its own; it stops early (cancelled set) once `cancel` is raised.
HistoryLoad loadHistory(const QString& folder, const HistoryLimits& limits = {},
                        const std::atomic<bool>* cancel = nullptr);

} // namespace kx53

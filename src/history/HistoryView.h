// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the history's plot shows of the readings in a span of time, made
// without a widget: at most a few points per pixel column, the line broken
// where readings are missing, the periods below the threshold, the range of
// degrees and the marks of the time axis.
#include "history/HistoryRecords.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <vector>

namespace kx53 {

// A stretch of the line without a gap: x in milliseconds as HistoryPoint
// holds them, y in degrees.
struct PlotSegment {
    QList<QPointF> tture1;
    QList<QPointF> tture2;
};

struct TimeSpan {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const TimeSpan&) const = default;
};

struct PlotView {
    std::vector<PlotSegment> segments;
    std::vector<TimeSpan> below; // the watched sensor below the threshold
    double minDegrees = 0.0;     // the readings in the span, the threshold and the levels, with a margin
    double maxDegrees = 0.0;
    std::size_t readings = 0; // readings within the span
};

struct PlotRequest {
    TimeSpan span;
    int columns = 800;          // pixel columns of the plot
    std::int64_t gapMs = 0;     // a longer time without a reading breaks the line
    int watchedSensor = 1;      // 1 or 2; any other shades nothing (the data files hold two)
    double threshold = 0.0;     // strictly below is an alarm
    std::vector<double> levels; // more lines drawn across the span (the rules' limits): in the range too
};

// Each pixel column keeps, for each sensor, its first, lowest, highest and
// last reading in the order they came: the line looks as it would with every
// reading, and no minimum or maximum is lost. A gap shorter than a column
// cannot be seen and does not break the line. The nearest reading outside the
// span on each side is kept, so the line runs to the plot's edges.
PlotView plotView(const std::vector<HistoryPoint>& points, const PlotRequest& request);

// The line breaks where readings are missing for longer than twice the usual
// spacing (the site was down or the Watcher was not running).
std::int64_t gapLimitMs(std::int64_t usualSpacingMs);

// The reading nearest to `ms` within `withinMs`, as an index, or -1.
std::ptrdiff_t nearestReading(const std::vector<HistoryPoint>& points, std::int64_t ms, std::int64_t withinMs);

// A mark of the time axis and its text.
struct TimeTick {
    std::int64_t ms = 0;
    QString label;
};

// Marks at a round step (minutes, hours, days, months, years) with at most
// `maxTicks` in the span, each label telling its time unambiguously within it.
std::vector<TimeTick> timeTicks(const TimeSpan& span, int maxTicks);

// A history date-time as text: "2026-12-15 03:10", or ISO 8601 for export.
QString historyTimeText(std::int64_t ms);
QString historyIsoTime(std::int64_t ms);

} // namespace kx53

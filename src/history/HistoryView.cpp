// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryView.h"

#include "interpret/Ttures.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kx53 {

namespace {

// Reduces time-ordered readings to what a plot of a given width can show, and works out the marks
// and texts of its time axis. plotView() finds the readings of the span by binary search, gathers
// them column by column in a Column, and flushes each column into the current line segment when
// the next one begins or a gap breaks the line. The binary searches here and in nearestReading()
// need the points sorted by time. Times are handled as UTC throughout, so no change of hour shifts
// a mark or a label.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

QDateTime utc(std::int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

float value(const HistoryPoint& p, int sensor) { return sensor == 1 ? p.tture1 : p.tture2; }

// First, lowest, highest and last reading of one sensor in one column.
struct ColumnOfSensor {
    std::size_t first = 0, low = 0, high = 0, last = 0;
};

// Gathers the readings of one pixel column as indexes into the points, so take() and flushInto()
// must be given the same vector. A flush empties it for the next column.
class Column {
public:
    bool empty() const { return !m_used; }
    void take(const std::vector<HistoryPoint>& points, std::size_t i)
    {
        for (int s = 0; s < 2; ++s) {
            ColumnOfSensor& c = m_sensor[s];
            const float v = value(points[i], s + 1);
            if (!m_used) {
                c.first = c.low = c.high = i;
            } else {
                // Strict comparisons keep the earliest of equal readings as the lowest or highest.
                if (v < value(points[c.low], s + 1))
                    c.low = i;
                if (v > value(points[c.high], s + 1))
                    c.high = i;
            }
            c.last = i;
        }
        m_used = true;
    }
    void flushInto(const std::vector<HistoryPoint>& points, PlotSegment& segment)
    {
        if (!m_used)
            return;
        for (int s = 0; s < 2; ++s) {
            const ColumnOfSensor& c = m_sensor[s];
            std::array<std::size_t, 4> order = {c.first, c.low, c.high, c.last};
            // Indexes follow time, so sorting them puts the four points in drawing order, with
            // equal ones side by side to be skipped. First 10, low 14, high 10, last 17 become 10,
            // 10, 14, 17 and give three points.
            std::sort(order.begin(), order.end());
            QList<QPointF>& line = s == 0 ? segment.tture1 : segment.tture2;
            for (std::size_t k = 0; k < order.size(); ++k) {
                if (k > 0 && order[k] == order[k - 1])
                    continue;
                const HistoryPoint& p = points[order[k]];
                line.append(QPointF(double(p.ms), double(value(p, s + 1))));
            }
        }
        m_used = false;
    }

private:
    std::array<ColumnOfSensor, 2> m_sensor;
    bool m_used = false;
};

} // namespace

// Readings 2 minutes apart give a limit of 4 minutes. With no known spacing the result is 0, which
// the callers take as no gap limit.
std::int64_t gapLimitMs(std::int64_t usualSpacingMs) { return usualSpacingMs > 0 ? 2 * usualSpacingMs : 0; }

PlotView plotView(const std::vector<HistoryPoint>& points, const PlotRequest& request)
{
    PlotView view;
    const TimeSpan span = request.span;
    const int columns = std::max(1, request.columns);
    const auto byMs = [](const HistoryPoint& p, std::int64_t ms) { return p.ms < ms; };
    const auto msBefore = [](std::int64_t ms, const HistoryPoint& p) { return ms < p.ms; };
    const std::size_t first
        = std::size_t(std::lower_bound(points.begin(), points.end(), span.from, byMs) - points.begin());
    const std::size_t last
        = std::size_t(std::upper_bound(points.begin(), points.end(), span.to, msBefore) - points.begin());
    // Counts the readings inside the span, both ends included; the neighbours added below are
    // drawn but not counted.
    view.readings = last > first ? last - first : 0;
    const std::size_t lo = first > 0 ? first - 1 : first;
    const std::size_t hi = last < points.size() ? last + 1 : last;

    const double columnMs = std::max(1.0, double(span.to - span.from) / columns);
    const std::int64_t noGap = std::numeric_limits<std::int64_t>::max();
    // A gap has to be at least a column wide to break the line. Without a limit the largest number
    // stands in, which no distance exceeds.
    const std::int64_t gap = request.gapMs > 0 ? std::max(request.gapMs, std::int64_t(std::ceil(columnMs))) : noGap;
    auto columnOf = [&](std::int64_t ms) {
        // The neighbours outside the span get column numbers of their own, so they are not merged
        // with the readings at the edges. A reading exactly at the end falls in column number
        // `columns`.
        if (ms < span.from)
            return -1LL;
        if (ms > span.to)
            return static_cast<long long>(columns) + 1;
        return static_cast<long long>(std::floor(double(ms - span.from) / columnMs));
    };

    // The range starts from the threshold and the levels, so their lines are in view even when the
    // readings are far from them or there are none.
    double low = request.threshold, high = request.threshold;
    for (const double level : request.levels) {
        low = std::min(low, level);
        high = std::max(high, level);
    }
    Column column;
    long long columnIndex = std::numeric_limits<long long>::min();
    if (lo < hi)
        view.segments.emplace_back();
    for (std::size_t i = lo; i < hi; ++i) {
        const HistoryPoint& p = points[i];
        const long long c = columnOf(p.ms);
        const bool broken = i > lo && p.ms - points[i - 1].ms > gap;
        if (c != columnIndex || broken) {
            // The flush comes before a new segment is opened, so the finished column still goes to
            // the segment it belongs to.
            column.flushInto(points, view.segments.back());
            columnIndex = c;
        }
        if (broken)
            view.segments.emplace_back();
        column.take(points, i);
        if (i >= first && i < last) {
            for (float v : {p.tture1, p.tture2}) {
                if (v == kNoReading)
                    continue; // a marker, not a temperature: it would squash the plot
                low = std::min(low, double(v));
                high = std::max(high, double(v));
            }
        }
    }
    if (!view.segments.empty())
        column.flushInto(points, view.segments.back());
    // Five percent of the range, but at least one degree: from -10 to 30 the margin is 2 and the
    // axis runs from -12 to 32.
    const double margin = std::max(1.0, (high - low) * 0.05);
    view.minDegrees = std::floor(low - margin);
    view.maxDegrees = std::ceil(high + margin);

    if (request.watchedSensor == 1 || request.watchedSensor == 2) {
        // The shading uses the gap limit as given, not widened to a column as for the line, so a
        // period does not reach across missing readings.
        const std::int64_t rawGap = request.gapMs > 0 ? request.gapMs : noGap;
        const std::int64_t minWidth = std::int64_t(std::ceil(columnMs));
        for (std::size_t i = lo; i < hi; ++i) {
            if (!(double(value(points[i], request.watchedSensor)) < request.threshold))
                continue;
            // Below from this reading until the next one, which may say otherwise.
            std::int64_t end = points[i].ms;
            if (i + 1 < points.size() && points[i + 1].ms - points[i].ms <= rawGap)
                end = points[i + 1].ms;
            const TimeSpan period{points[i].ms, end};
            // Periods closer together than a column would be one on the screen.
            if (!view.below.empty() && period.from - view.below.back().to < minWidth)
                view.below.back().to = std::max(view.below.back().to, period.to);
            else
                view.below.push_back(period);
        }
        // A period narrower than a column is drawn a column wide, to be seen.
        for (TimeSpan& period : view.below)
            period.to = std::max(period.to, period.from + minWidth);
    }
    return view;
}

std::ptrdiff_t nearestReading(const std::vector<HistoryPoint>& points, std::int64_t ms, std::int64_t withinMs)
{
    const auto at = std::lower_bound(points.begin(), points.end(), ms,
                                     [](const HistoryPoint& p, std::int64_t t) { return p.ms < t; });
    std::ptrdiff_t best = -1;
    std::int64_t bestDistance = withinMs;
    // lower_bound gives the first reading at or after `ms`, so the nearest is either that one or
    // the one before it. At equal distance the earlier one wins, through the `<=` below.
    if (at != points.end() && at->ms - ms <= bestDistance) {
        best = at - points.begin();
        bestDistance = at->ms - ms;
    }
    if (at != points.begin() && ms - (at - 1)->ms <= bestDistance)
        best = (at - 1) - points.begin();
    return best;
}

std::vector<TimeTick> timeTicks(const TimeSpan& span, int maxTicks)
{
    std::vector<TimeTick> ticks;
    const std::int64_t length = span.to - span.from;
    if (length <= 0 || maxTicks < 1)
        return ticks;
    const QLocale c = QLocale::c();
    static const std::int64_t fixedSteps[]
        = {kMinute,   2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,
           2 * kHour, 3 * kHour,   6 * kHour,   12 * kHour,   kDay,         2 * kDay,     7 * kDay};
    for (std::int64_t step : fixedSteps) {
        // The steps go from fine to coarse, so the first that does not give too many marks is the
        // finest that fits. 24 hours with 8 marks allowed skip 2 hours (12) and take 3 hours (8).
        if (length / step > maxTicks)
            continue;
        // Weeks begin on Monday; 1970-01-01 was a Thursday.
        const std::int64_t origin = step == 7 * kDay ? 4 * kDay : 0;
        std::int64_t start = (span.from - origin) / step * step + origin;
        if (start > span.from)
            start -= step; // before 1970, division rounds toward zero
        const bool withinADay = length <= kDay;
        for (std::int64_t t = start; t <= span.to; t += step) {
            if (t < span.from)
                continue;
            const QDateTime d = utc(t);
            QString label;
            const bool midnight = d.time() == QTime(0, 0);
            // Midnight shows the date even at steps of hours, so that a view across two days tells
            // them apart.
            if (step >= kDay || midnight)
                label = c.toString(d, QStringLiteral("d MMM"));
            else if (withinADay)
                label = c.toString(d, QStringLiteral("HH:mm"));
            else
                label = c.toString(d, QStringLiteral("d MMM HH:mm"));
            ticks.push_back({t, label});
        }
        return ticks;
    }
    // Months, then years: their lengths vary, so they are counted on the calendar.
    static const int monthSteps[] = {1, 2, 3, 6, 12, 24, 60, 120, 600, 1200};
    for (int months : monthSteps) {
        if (length / (kDay * 30 * months) > maxTicks && months != 1200)
            continue;
        const QDate from = utc(span.from).date();
        // Starts on 1 January, for steps of years in a year that is a multiple of the step: 2026
        // with steps of 60 months begins at 2025. The loop below then moves up to the first mark
        // inside the span.
        QDate d(from.year() - (months >= 12 ? from.year() % (months / 12) : 0), 1, 1);
        while (QDateTime(d, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() < span.from)
            d = d.addMonths(months);
        for (; QDateTime(d, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() <= span.to; d = d.addMonths(months)) {
            const std::int64_t t = QDateTime(d, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
            ticks.push_back({t, c.toString(d, months >= 12 ? QStringLiteral("yyyy") : QStringLiteral("MMM yyyy"))});
        }
        return ticks;
    }
    return ticks;
}

QString historyTimeText(std::int64_t ms) { return utc(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

QString historyIsoTime(std::int64_t ms) { return utc(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's rules over the readings kept: when each rule of each sensor
// held, judged by the same engine the watch uses, fed the records in time
// order, so that the history shades what the alarms log would have said. And
// the limits drawn as lines, with the names the legend gives them.
#include "history/HistoryView.h"
#include "rules/RuleEngine.h"
#include "settings/RuleSettings.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kx53 {

// A span of time over which one rule of one sensor held: from the reading
// that began its condition to the one that ended it (the last reading kept
// while it still holds).
struct HeldSpan {
    RuleKind rule = RuleKind::SensorBelow;
    int sensor = 1;
    TimeSpan span;
    bool operator==(const HeldSpan&) const = default;
};

// The rules of the records' sensors that can hold over stored readings: the
// limits and rates of sensors 1 and 2, in the engine's order. The rest are
// left out: the records hold no other sensor, no certificate, and are kept by
// the site's date-time with exact repeats merged, so a clock that stood still
// has no length on the history's time axis.
struct HistoryRule {
    RuleKind rule = RuleKind::SensorBelow;
    int sensor = 1;
    bool operator==(const HistoryRule&) const = default;
};
std::vector<HistoryRule> historyRules(const RuleSettings& rules);

class RuleSpans {
public:
    // gapMs: a longer time without a reading ends every span before it (what
    // held while nothing was read is not known); 0: no gap.
    explicit RuleSpans(const RuleSettings& rules = {}, std::int64_t gapMs = 0);

    const RuleSettings& rules() const { return m_rules; }
    std::int64_t gapMs() const { return m_gapMs; }
    // The time of the last reading judged; none before the first.
    std::optional<std::int64_t> lastMs() const { return m_lastMs; }

    // The next reading, after every one judged so far: false, and nothing
    // judged, when it is not (the caller starts over with all of them).
    bool judge(const HistoryPoint& point);
    // Every reading, in the order they are kept.
    void judgeAll(const std::vector<HistoryPoint>& points);

    // Every span of every rule, by rule as historyRules() lists them, then by
    // time; one that still holds ends at the last reading.
    std::vector<HeldSpan> spans() const;

private:
    struct Open {
        HistoryRule rule;
        std::vector<TimeSpan> closed;
        std::optional<std::int64_t> from; // where the span that holds now began
    };
    RuleSettings m_rules;
    std::int64_t m_gapMs = 0;
    RuleEngine m_engine;
    std::vector<Open> m_open;
    std::optional<std::int64_t> m_lastMs;
};

// The spans of `held` within `span`, as the plot draws them at `columns`
// pixel columns: cut to the span, one rule's spans closer than a column
// joined (they would be one on the screen), and none narrower than a column.
std::vector<HeldSpan> heldInView(const std::vector<HeldSpan>& held, const TimeSpan& span, int columns);

// One limit line: Below or Above of a sensor that is set.
struct LimitLine {
    RuleKind rule = RuleKind::SensorBelow;
    int sensor = 1;
    double degrees = 0.0;
};
std::vector<LimitLine> limitLines(const RuleSettings& rules);

// The unit as the history shows it: at most kMaxUnitLength characters and no
// control characters, whoever made the value.
QString historyUnit(const QString& unit);

// Plain text, before any markup: "sensor 2 above 30 °C", "sensor 1 falling
// faster than 2 °C per hour"; the unit as given (empty: none shown).
QString limitName(RuleKind rule, int sensor, const RuleSettings& rules, const QString& unit);

} // namespace kx53

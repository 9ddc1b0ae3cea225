// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryRules.h"

#include "interpret/Ttures.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace kx53 {

namespace {

// The records carry sensors 1 and 2 alone.
constexpr int kRecordSensors = 2;

// Judges stored readings against the operator's limits and turns the answers into spans of time
// and texts for the history. RuleSpans feeds the readings in time order to a rule engine of its
// own, asks after each one which rules hold, and opens or closes a span per rule. It carries on
// from the last reading judged, so a newer one costs a single step and an older one means starting
// over. heldInView() then cuts and joins the spans for the screen, relying on the order in which
// spans() lists them.
SensorLimit limitOf(RuleKind rule)
{
    switch (rule) {
    case RuleKind::SensorAbove: return SensorLimit::Above;
    case RuleKind::Rise: return SensorLimit::RisePerHour;
    case RuleKind::Fall: return SensorLimit::FallPerHour;
    default: return SensorLimit::Below;
    }
}

// What the engine is given: the readings' own rules, nothing a record cannot
// tell (see historyRules).
RuleSettings judgedOnRecords(RuleSettings rules)
{
    rules.staleReadings = 0;
    rules.certificateDays = 0;
    for (int n = kRecordSensors + 1; n <= kRuleSensors; ++n)
        rules.sensor(n) = {};
    return rules;
}

RuleInput inputOf(const HistoryPoint& point)
{
    RuleInput input;
    // The record's own clock, as the plot shows it: taken in a zone of its
    // own, a local clock's change of hour would make an hour vanish or come
    // twice, and the rates across it wrong.
    input.at = QDateTime::fromMSecsSinceEpoch(point.ms, Qt::UTC);
    RuleReading reading;
    // The slots are indexed by sensor number: 1 and 2 are filled below, the others stay marked as
    // having no reading.
    reading.ttures.fill(kNoReading);
    reading.ttures[1] = point.tture1;
    reading.ttures[2] = point.tture2;
    input.reading = reading;
    return input;
}

} // namespace

std::vector<HistoryRule> historyRules(const RuleSettings& rules)
{
    std::vector<HistoryRule> all;
    for (const RuleKind rule : kRuleKinds) {
        if (!judgesSensor(rule))
            continue;
        // A limit counts as set when it has a value, so a limit of 0 degrees is kept.
        for (int n = 1; n <= kRecordSensors; ++n)
            if (rules.sensor(n)[limitOf(rule)])
                all.push_back({rule, n});
    }
    return all;
}

// m_rules keeps the settings whole, so that rules() can be compared with the operator's current
// ones; the engine gets the reduced copy.
RuleSpans::RuleSpans(const RuleSettings& rules, std::int64_t gapMs)
    : m_rules(rules), m_gapMs(gapMs), m_engine(judgedOnRecords(rules))
{
    for (const HistoryRule& r : historyRules(rules))
        m_open.push_back({r, {}, {}});
}

bool RuleSpans::judge(const HistoryPoint& point)
{
    // An equal time is accepted. An earlier one is refused because the engine and the spans have
    // already moved past it.
    if (m_lastMs && point.ms < *m_lastMs)
        return false;
    if (m_open.empty()) {
        m_lastMs = point.ms;
        return true;
    }
    // Quietly: the texts of every rule at every reading would cost far more
    // than reading the files.
    m_engine.judgeQuietly(inputOf(point));

    const bool gap = m_lastMs && m_gapMs > 0 && point.ms - *m_lastMs > m_gapMs;
    for (Open& o : m_open) {
        if (o.from && gap) {
            // The span ends at the reading before the gap, so m_lastMs must still hold the old
            // time here. With readings at 10:00 and 13:00 and a gap limit of 4 minutes, it closes
            // at 10:00 and, if the rule still holds, a new one begins at 13:00.
            o.closed.push_back({*o.from, *m_lastMs});
            o.from.reset();
        }
        const bool holds = m_engine.holds(o.rule.rule, o.rule.sensor);
        if (holds && !o.from) {
            o.from = point.ms;
        } else if (!holds && o.from) {
            // Held until the reading that said otherwise.
            o.closed.push_back({*o.from, point.ms});
            o.from.reset();
        }
    }
    m_lastMs = point.ms;
    return true;
}

void RuleSpans::judgeAll(const std::vector<HistoryPoint>& points)
{
    for (const HistoryPoint& p : points)
        judge(p);
}

std::vector<HeldSpan> RuleSpans::spans() const
{
    std::vector<HeldSpan> all;
    for (const Open& o : m_open) {
        for (const TimeSpan& s : o.closed)
            all.push_back({o.rule.rule, o.rule.sensor, s});
        // A rule that began to hold at the very last reading gives a span of no length here;
        // heldInView() widens it.
        if (o.from)
            all.push_back({o.rule.rule, o.rule.sensor, {*o.from, *m_lastMs}});
    }
    return all;
}

std::vector<HeldSpan> heldInView(const std::vector<HeldSpan>& held, const TimeSpan& span, int columns)
{
    std::vector<HeldSpan> shown;
    // The time one pixel column covers, rounded up and at least 1 ms: 24 hours over 800 columns
    // give 108,000 ms.
    const std::int64_t column
        = std::max<std::int64_t>(1, std::int64_t(std::ceil(double(span.to - span.from) / std::max(1, columns))));
    for (const HeldSpan& h : held) {
        if (h.span.to < span.from || h.span.from > span.to)
            continue;
        HeldSpan cut = h;
        cut.span = {std::max(h.span.from, span.from), std::min(h.span.to, span.to)};
        // Looking at the last span shown is enough, because spans() keeps one rule's spans
        // together and in time order.
        if (!shown.empty() && shown.back().rule == cut.rule && shown.back().sensor == cut.sensor
            && cut.span.from - shown.back().span.to < column)
            shown.back().span.to = std::max(shown.back().span.to, cut.span.to);
        else
            shown.push_back(cut);
    }
    // Widened after the joining, so that the added width does not itself pull spans together. A
    // span at the right edge may then end past the view.
    for (HeldSpan& h : shown)
        h.span.to = std::max(h.span.to, h.span.from + column);
    return shown;
}

std::vector<LimitLine> limitLines(const RuleSettings& rules)
{
    std::vector<LimitLine> lines;
    // Rates have no level in degrees and get no line. Sensors the records do not hold are listed
    // too.
    for (int n = 1; n <= kRuleSensors; ++n) {
        const SensorRules& s = rules.sensor(n);
        if (s.below)
            lines.push_back({RuleKind::SensorBelow, n, double(*s.below)});
        if (s.above)
            lines.push_back({RuleKind::SensorAbove, n, double(*s.above)});
    }
    return lines;
}

QString historyUnit(const QString& unit)
{
    QString shown;
    for (const QChar c : unit)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            shown.append(c);
    // Cut after the filter, so characters taken out do not count towards the length.
    return shown.left(kMaxUnitLength);
}

QString limitName(RuleKind rule, int sensor, const RuleSettings& rules, const QString& unit)
{
    const std::optional<float> limit = rules.sensor(sensor)[limitOf(rule)];
    const QString value = limit ? withUnit(degreesText(*limit), unit) : QString();
    switch (rule) {
    case RuleKind::SensorBelow: return QStringLiteral("sensor %1 below %2").arg(sensor).arg(value);
    case RuleKind::SensorAbove: return QStringLiteral("sensor %1 above %2").arg(sensor).arg(value);
    case RuleKind::Rise: return QStringLiteral("sensor %1 rising faster than %2 per hour").arg(sensor).arg(value);
    case RuleKind::Fall: return QStringLiteral("sensor %1 falling faster than %2 per hour").arg(sensor).arg(value);
    default: return {};
    }
}

} // namespace kx53

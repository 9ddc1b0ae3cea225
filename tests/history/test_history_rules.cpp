// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's rules over the readings kept: the spans each rule held, as
// the engine judges the records in time order, and what the plot draws of
// them.
#include "history/HistoryRecords.h"
#include "history/HistoryRules.h"
#include "history/HistoryView.h"
#include "interpret/Ttures.h"
#include "rules/RuleEngine.h"

#include <gtest/gtest.h>

#include <random>

using namespace kx53;

namespace {

constexpr std::int64_t kMinute = 60'000;
const std::int64_t kStart = recordMs(2026, 12, 15, 12, 0, 0);

// Readings every 2 minutes from kStart, sensor 1 as given, sensor 2 at 20.
std::vector<HistoryPoint> everyTwoMinutes(const std::vector<float>& sensor1)
{
    std::vector<HistoryPoint> points;
    for (std::size_t i = 0; i < sensor1.size(); ++i) {
        HistoryPoint p;
        p.ms = kStart + std::int64_t(i) * 2 * kMinute;
        p.tture1 = sensor1[i];
        p.tture2 = 20.0f;
        points.push_back(p);
    }
    return points;
}

std::vector<float> repeated(std::initializer_list<std::pair<float, int>> runs)
{
    std::vector<float> values;
    for (const auto& [value, count] : runs)
        values.insert(values.end(), std::size_t(count), value);
    return values;
}

TimeSpan readings(int from, int to) { return {kStart + from * 2 * kMinute, kStart + to * 2 * kMinute}; }

} // namespace

TEST(RuleSpans, EachTimeARuleHeldIsOneSpanFromTheReadingThatBeganItToTheOneThatEndedIt)
{
    struct Case {
        const char* what;
        std::vector<float> sensor1;
        float deadband;
        int forReadings;
        std::vector<TimeSpan> spans;
    };
    const Case cases[] = {
        {"two cold spells",
         repeated({{45, 10}, {38, 5}, {45, 10}, {37, 5}, {45, 10}}),
         0.0f,
         1,
         {readings(10, 15), readings(25, 30)}},
        // Up and down about the limit, never past its deadband: one condition.
        {"a wobble inside the deadband",
         repeated({{45, 10}, {38, 2}, {40.5f, 1}, {39, 1}, {41.5f, 1}, {39.9f, 1}, {41, 1}, {43, 3}}),
         2.0f,
         1,
         {readings(10, 17)}},
        // The same wobble without a deadband ends and begins again each time.
        {"the wobble without a deadband",
         repeated({{45, 10}, {38, 2}, {40.5f, 1}, {39, 1}, {41.5f, 1}, {39.9f, 1}, {41, 1}, {43, 3}}),
         0.0f,
         1,
         {readings(10, 12), readings(13, 14), readings(15, 16)}},
        // Two readings below are not the three the rule waits for.
        {"too short for For", repeated({{45, 5}, {38, 2}, {45, 5}, {38, 4}, {45, 3}}), 0.0f, 3, {readings(14, 16)}},
        // Still below at the last reading: the span ends there.
        {"still holding", repeated({{45, 5}, {38, 4}}), 0.0f, 1, {readings(5, 8)}},
        {"never below", repeated({{40, 20}}), 0.0f, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuleSettings rules;
        rules.sensor(1).below = 40.0f;
        rules.deadband = c.deadband;
        rules.forReadings = c.forReadings;
        RuleSpans spans(rules, 4 * kMinute);
        spans.judgeAll(everyTwoMinutes(c.sensor1));
        std::vector<TimeSpan> got;
        for (const HeldSpan& h : spans.spans()) {
            EXPECT_EQ(h.rule, RuleKind::SensorBelow);
            EXPECT_EQ(h.sensor, 1);
            got.push_back(h.span);
        }
        ASSERT_EQ(got.size(), c.spans.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(historyTimeText(got[i].from), historyTimeText(c.spans[i].from)) << i;
            EXPECT_EQ(historyTimeText(got[i].to), historyTimeText(c.spans[i].to)) << i;
        }
    }
}

// What held while nothing was read is not known: a span stops at the last
// reading before a gap and, still holding, goes on from the first after it.
TEST(RuleSpans, ASpanStopsAtAGapInTheReadings)
{
    std::vector<HistoryPoint> points = everyTwoMinutes(repeated({{45, 3}, {38, 3}}));
    std::vector<HistoryPoint> later = everyTwoMinutes(repeated({{38, 2}, {45, 2}}));
    for (HistoryPoint& p : later)
        p.ms += 3 * 60 * kMinute;
    points.insert(points.end(), later.begin(), later.end());
    RuleSettings rules;
    rules.sensor(1).below = 40.0f;
    RuleSpans spans(rules, 4 * kMinute);
    spans.judgeAll(points);
    const std::vector<HeldSpan> held = spans.spans();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].span, TimeSpan({points[3].ms, points[5].ms}));
    EXPECT_EQ(held[1].span, TimeSpan({points[6].ms, points[8].ms}));

    // Without a gap limit, one span across.
    RuleSpans across(rules, 0);
    across.judgeAll(points);
    ASSERT_EQ(across.spans().size(), 1u);
    EXPECT_EQ(across.spans()[0].span, TimeSpan({points[3].ms, points[8].ms}));
}

// The spans are what the engine says after each reading, as the watch
// judges them with its texts: every rule of both sensors over a long
// restless series, judged reading by reading and at once.
TEST(RuleSpans, AgreeWithTheEngineAsTheWatchRunsIt)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> step(-1.2f, 1.2f);
    std::vector<HistoryPoint> points;
    float t1 = 30.0f, t2 = 25.0f;
    for (int i = 0; i < 3000; ++i) {
        HistoryPoint p;
        // Mostly every 2 minutes, now and then an hour without a reading.
        p.ms = kStart + std::int64_t(i) * 2 * kMinute + (i / 500) * 60 * kMinute;
        t1 = std::clamp(t1 + step(random), 20.0f, 40.0f);
        t2 = std::clamp(t2 + step(random), 15.0f, 35.0f);
        p.tture1 = i % 97 == 0 ? kNoReading : t1;
        p.tture2 = t2;
        points.push_back(p);
    }
    RuleSettings rules;
    rules.sensor(1) = {26.0f, 34.0f, 6.0f, 6.0f};
    rules.sensor(2) = {20.0f, 30.0f, 5.0f, 5.0f};
    rules.deadband = 0.8f;
    rules.forReadings = 2;
    const std::int64_t gap = 4 * kMinute;

    RuleEngine engine(rules);
    std::vector<std::pair<HistoryRule, std::vector<TimeSpan>>> expected;
    for (const HistoryRule& r : historyRules(rules))
        expected.push_back({r, {}});
    ASSERT_EQ(expected.size(), 8u);
    std::vector<std::optional<std::int64_t>> from(expected.size());
    std::int64_t last = 0;
    int held = 0;
    for (const HistoryPoint& p : points) {
        RuleInput input;
        input.at = QDateTime::fromMSecsSinceEpoch(p.ms, Qt::UTC);
        RuleReading reading;
        reading.ttures.fill(kNoReading);
        reading.ttures[1] = p.tture1;
        reading.ttures[2] = p.tture2;
        input.reading = reading;
        const RuleOutcome outcome = engine.judge(input);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            if (from[k] && p.ms - last > gap) {
                expected[k].second.push_back({*from[k], last});
                from[k].reset();
            }
            const bool holds = outcome.holds(expected[k].first.rule, expected[k].first.sensor);
            held += holds;
            if (holds && !from[k])
                from[k] = p.ms;
            else if (!holds && from[k]) {
                expected[k].second.push_back({*from[k], p.ms});
                from[k].reset();
            }
        }
        last = p.ms;
    }
    std::vector<HeldSpan> want;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (from[k])
            expected[k].second.push_back({*from[k], last});
        ASSERT_FALSE(expected[k].second.empty()) << "a rule that never held shows nothing: " << k;
        for (const TimeSpan& s : expected[k].second)
            want.push_back({expected[k].first.rule, expected[k].first.sensor, s});
    }
    ASSERT_GT(held, 100);

    RuleSpans atOnce(rules, gap);
    atOnce.judgeAll(points);
    EXPECT_EQ(atOnce.spans(), want);
    // Reading by reading, as live readings come, asking after each.
    RuleSpans byReading(rules, gap);
    for (const HistoryPoint& p : points) {
        ASSERT_TRUE(byReading.judge(p));
        (void)byReading.spans();
    }
    EXPECT_EQ(byReading.spans(), want);
    // One older than the last judged is refused, and changes nothing.
    EXPECT_FALSE(byReading.judge(points.front()));
    EXPECT_EQ(byReading.spans(), want);
}

// Only what a record can tell: the sensors it holds, never a certificate or
// a clock that stood still (the records are kept by the site's date-time).
TEST(RuleSpans, JudgeTheRulesOfTheRecordsSensorsOnly)
{
    RuleSettings rules;
    rules.sensor(1).below = 40.0f;
    rules.sensor(2).risePerHour = 3.0f;
    rules.sensor(2).above = 30.0f;
    rules.sensor(5).above = 10.0f;
    rules.staleReadings = 1;
    EXPECT_EQ(historyRules(rules),
              (std::vector<HistoryRule>{{RuleKind::SensorBelow, 1}, {RuleKind::SensorAbove, 2}, {RuleKind::Rise, 2}}));
    EXPECT_TRUE(historyRules(RuleSettings{}).empty());
}

TEST(HeldInView, CutToTheSpanJoinedWithinAColumnAndAtLeastAColumnWide)
{
    const TimeSpan view{0, 1000 * kMinute}; // 100 columns of 10 minutes
    const auto below = [](std::int64_t from, std::int64_t to) {
        return HeldSpan{RuleKind::SensorBelow, 1, {from * kMinute, to * kMinute}};
    };
    const auto above = [](std::int64_t from, std::int64_t to) {
        return HeldSpan{RuleKind::SensorAbove, 2, {from * kMinute, to * kMinute}};
    };
    const std::vector<HeldSpan> held = {
        below(-50, 20),    // begun before the view: cut at its left edge
        below(100, 200),   // closer than a column to the next: one band
        below(205, 300),   //
        below(500, 500),   // a single reading: drawn a column wide
        below(990, 1100),  // cut at the right edge
        below(1200, 1300), // beyond the view
        above(195, 205),   // another rule's span is not joined to the first
    };
    const std::vector<HeldSpan> shown = heldInView(held, view, 100);
    const std::vector<HeldSpan> want
        = {below(0, 20), below(100, 300), below(500, 510), below(990, 1000), above(195, 205)};
    EXPECT_EQ(shown, want);
}

TEST(LimitLines, EveryLimitSetAndNoneElseNamedWithTheUnit)
{
    RuleSettings rules;
    EXPECT_TRUE(limitLines(rules).empty());
    rules.sensor(1).below = 40.0f;
    rules.sensor(2).above = 30.0f;
    rules.sensor(2).risePerHour = 2.5f; // a rate is no line
    rules.sensor(6).below = -2.5f;
    const std::vector<LimitLine> lines = limitLines(rules);
    ASSERT_EQ(lines.size(), 3u);
    const QString unit = QStringLiteral("\u00b0C");
    const struct {
        RuleKind rule;
        int sensor;
        double degrees;
        const char* name;
    } want[] = {{RuleKind::SensorBelow, 1, 40.0, "sensor 1 below 40 \u00b0C"},
                {RuleKind::SensorAbove, 2, 30.0, "sensor 2 above 30 \u00b0C"},
                {RuleKind::SensorBelow, 6, -2.5, "sensor 6 below -2.5 \u00b0C"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rule, want[i].rule);
        EXPECT_EQ(lines[i].sensor, want[i].sensor);
        EXPECT_EQ(lines[i].degrees, want[i].degrees);
        EXPECT_EQ(limitName(lines[i].rule, lines[i].sensor, rules, unit), QString::fromUtf8(want[i].name));
    }
    EXPECT_EQ(limitName(RuleKind::SensorAbove, 2, rules, QString()), QStringLiteral("sensor 2 above 30"));
    EXPECT_EQ(limitName(RuleKind::Rise, 2, rules, unit),
              QStringLiteral("sensor 2 rising faster than 2.5 \u00b0C per hour"));
}

TEST(HistoryUnit, KeepsNoControlCharacterAndSixteenCharactersAtMost)
{
    EXPECT_EQ(historyUnit(QStringLiteral("\u00b0C")), QStringLiteral("\u00b0C"));
    EXPECT_EQ(historyUnit(QStringLiteral("\u00b0\r\nC\u200e")), QStringLiteral("\u00b0C"));
    EXPECT_EQ(historyUnit(QStringLiteral("degrees Fahrenheit")), QStringLiteral("degrees Fahrenhe"));
    EXPECT_EQ(historyUnit(QString()), QString());
}

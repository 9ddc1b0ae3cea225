// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the history of a year: reading 262,800 lines from five data files,
// the operator's rules judged over all of them, then the plot of all of it at
// the width of a screen.
#include "YearOfReadings.h"
#include "history/HistoryRecords.h"
#include "history/HistoryRules.h"
#include "history/HistoryView.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <string>

namespace {

// Rules an operator might set: both limits of both sensors, a rate, a
// deadband and a run of readings; the year's cold nights make them hold.
kx53::RuleSettings yearRules()
{
    kx53::RuleSettings rules;
    rules.sensor(1).below = 45.0f;
    rules.sensor(1).above = 70.0f;
    rules.sensor(1).fallPerHour = 8.0f;
    rules.sensor(2).below = 40.0f;
    rules.sensor(2).above = 66.0f;
    rules.deadband = 0.5f;
    rules.forReadings = 2;
    rules.unit = QStringLiteral("\u00b0C");
    return rules;
}

void BM_HistoryOpenYear(benchmark::State& state)
{
    QTemporaryDir folder;
    if (!kx53::bench::writeYearOfReadings(folder.path())) {
        state.SkipWithError("cannot write the data files");
        return;
    }
    std::size_t readings = 0;
    for (auto _ : state) {
        const kx53::HistoryLoad load = kx53::loadHistory(folder.path());
        kx53::PlotRequest request;
        request.span = {load.records.points().front().ms, load.records.points().back().ms};
        request.columns = 1200;
        request.gapMs = kx53::gapLimitMs(load.records.usualSpacingMs());
        request.threshold = 50;
        kx53::RuleSpans rules(yearRules(), request.gapMs);
        rules.judgeAll(load.records.points());
        for (const kx53::LimitLine& l : kx53::limitLines(rules.rules()))
            request.levels.push_back(l.degrees);
        const kx53::PlotView view = kx53::plotView(load.records.points(), request);
        const std::vector<kx53::HeldSpan> held = kx53::heldInView(rules.spans(), request.span, request.columns);
        benchmark::DoNotOptimize(view.segments.data());
        benchmark::DoNotOptimize(held.data());
        readings = load.records.size();
    }
    // In the label, not a counter: the table's CSV takes only counters that
    // every benchmark has.
    state.SetLabel(std::to_string(readings) + " readings from 5 files; target 1 s");
}
BENCHMARK(BM_HistoryOpenYear)->Unit(benchmark::kMillisecond)->Iterations(5);

// The rules alone over the year, as the window judges them again when they
// change: all of yearRules (0), its limits alone (1), its rate alone (2).
void BM_HistoryRulesYear(benchmark::State& state)
{
    kx53::RuleSettings settings = yearRules();
    if (state.range(0) == 1)
        settings.sensor(1).fallPerHour.reset();
    if (state.range(0) == 2)
        settings.sensor(1).below = settings.sensor(1).above = settings.sensor(2).below = settings.sensor(2).above
            = std::nullopt;
    QTemporaryDir folder;
    if (!kx53::bench::writeYearOfReadings(folder.path())) {
        state.SkipWithError("cannot write the data files");
        return;
    }
    const kx53::HistoryLoad load = kx53::loadHistory(folder.path());
    const std::int64_t gap = kx53::gapLimitMs(load.records.usualSpacingMs());
    std::size_t spans = 0;
    for (auto _ : state) {
        kx53::RuleSpans rules(settings, gap);
        rules.judgeAll(load.records.points());
        spans = rules.spans().size();
    }
    state.SetLabel(std::to_string(load.records.size()) + " readings, " + std::to_string(spans) + " spans");
}
BENCHMARK(BM_HistoryRulesYear)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the history of a year: reading 262,800 lines from five data files,
// then the plot of all of it at the width of a screen.
#include "YearOfReadings.h"
#include "history/HistoryRecords.h"
#include "history/HistoryView.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <string>

namespace {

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
        const kx53::PlotView view = kx53::plotView(load.records.points(), request);
        benchmark::DoNotOptimize(view.segments.data());
        readings = load.records.size();
    }
    // In the label, not a counter: the table's CSV takes only counters that
    // every benchmark has.
    state.SetLabel(std::to_string(readings) + " readings from 5 files; target 1 s");
}
BENCHMARK(BM_HistoryOpenYear)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

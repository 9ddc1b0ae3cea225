// SPDX-License-Identifier: GPL-3.0-or-later
// One strip-chart column.
#include "chart/StripChart.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ChartColumn(benchmark::State& state)
{
    kx53::StripChart chart;
    chart.setUp(389, 309); // the chart control's size in the main window
    kx53::Ttures ttures;
    ttures.fill(kx53::kNoReading);
    ttures[1] = 71.5f;
    ttures[2] = 69.2f;
    for (auto _ : state) {
        chart.PlotReadings(ttures, Qt::black);
        benchmark::ClobberMemory();
    }
    if (chart.Bitmap.isNull())
        state.SkipWithError("no bitmap");
}
BENCHMARK(BM_ChartColumn);

} // namespace

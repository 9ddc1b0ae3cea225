// Appending to the logs: the activity log held at its cap, and a warning
// entry into a log that is short against one that is very long. Each comes
// as the call alone and as the call with the redraw it causes.
#include "BenchWatcher.h"

#include <QPlainTextEdit>
#include <benchmark/benchmark.h>

namespace {

using kx53::bench::lineCount;
using kx53::bench::settle;
using kx53::bench::sharedWatcher;

constexpr int kActivityCap = 201;

template <bool Painted>
void BM_ActivityLogAppendAtCap(benchmark::State& state)
{
    TKX53f1& w = sharedWatcher().main();
    w.DisplayMemo->clear();
    for (int i = 0; i < kActivityCap; ++i)
        w.AddToDisplay(QStringLiteral("cmd> filler line %1").arg(i));
    settle();
    const QString line = QStringLiteral("StatusCode = 200 (OK)");
    for (auto _ : state) {
        w.AddToDisplay(line);
        if constexpr (Painted)
            settle();
    }
    if (lineCount(w.DisplayMemo) != kActivityCap)
        state.SkipWithError("the activity log left its cap");
}
BENCHMARK(BM_ActivityLogAppendAtCap<false>)->Name("BM_ActivityLogAppendAtCap");
BENCHMARK(BM_ActivityLogAppendAtCap<true>)->Name("BM_ActivityLogAppendAtCapPainted");

// Brings the warnings log to exactly `entries` lines through the window's
// own entry path, so that it carries what such a log really carries. A
// shorter log is topped up rather than filled again.
void fillWarnings(TKX53f1& w, QPlainTextEdit* log, int entries)
{
    if (lineCount(log) > entries) {
        log->clear();
        w.WarnIndex = 1;
    }
    for (int i = lineCount(log); i < entries; ++i)
        w.ShowWarning(QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far."));
    settle();
}

template <bool Painted>
void BM_WarningEntry(benchmark::State& state)
{
    TKX53f1& w = sharedWatcher().main();
    QPlainTextEdit* log = sharedWatcher().warnings().Memo1;
    const int entries = static_cast<int>(state.range(0));
    fillWarnings(w, log, entries);
    const QString message = QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.");
    for (auto _ : state) {
        w.ShowWarning(message);
        if constexpr (Painted)
            settle();
        // Back to the size measured, outside the timing.
        state.PauseTiming();
        kx53::bench::dropLastLine(log);
        if constexpr (Painted)
            settle();
        state.ResumeTiming();
    }
    if (lineCount(log) != entries)
        state.SkipWithError("the log did not keep its size");
}
// Shortest log first, both ways, so that each longer one is only topped up.
BENCHMARK(BM_WarningEntry<false>)->Name("BM_WarningEntry")->Arg(10);
BENCHMARK(BM_WarningEntry<true>)->Name("BM_WarningEntryPainted")->Arg(10);
// Sizes between show how the cost grows on the way. A log of 10 entries
// still fits its list, one of 1000 scrolls at every entry as the long one does.
BENCHMARK(BM_WarningEntry<false>)->Name("BM_WarningEntry")->Arg(1000);
BENCHMARK(BM_WarningEntry<true>)->Name("BM_WarningEntryPainted")->Arg(1000);
BENCHMARK(BM_WarningEntry<false>)->Name("BM_WarningEntry")->Arg(10000)->Arg(100000);
BENCHMARK(BM_WarningEntry<true>)->Name("BM_WarningEntryPainted")->Arg(100000);

} // namespace

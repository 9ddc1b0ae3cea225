// SPDX-License-Identifier: GPL-3.0-or-later
// Appending to the logs: the activity log held at its cap, and a warning
// entry into a log that is short against one that is very long. Each comes
// as the call alone and as the call with the redraw it causes.
#include "BenchWatcher.h"

#include <QPlainTextEdit>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

using kx53::bench::lineCount;
using kx53::bench::settle;
using kx53::bench::sharedWatcher;

constexpr int kActivityCap = 201;

template <bool Painted> void BM_ActivityLogAppendAtCap(benchmark::State& state)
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
    if (w.DisplayMemo->lineCount() != kActivityCap)
        state.SkipWithError("the activity log left its cap");
}
BENCHMARK(BM_ActivityLogAppendAtCap<false>)->Name("BM_ActivityLogAppendAtCap");
BENCHMARK(BM_ActivityLogAppendAtCap<true>)->Name("BM_ActivityLogAppendAtCapPainted");

// Brings a log to exactly `entries` lines through the window's own entry
// path, so that it carries what such a log really carries. A shorter log is
// topped up rather than filled again.
void fillLog(TKX53f1& w, bool warnings, int entries)
{
    QPlainTextEdit* log = warnings ? sharedWatcher().warnings().Memo1 : sharedWatcher().alarms().Memo1;
    if (lineCount(log) > entries) {
        log->clear();
        (warnings ? w.WarnIndex : w.AlarmIndex) = 1;
    }
    for (int i = lineCount(log); i < entries; ++i) {
        if (warnings)
            w.ShowWarning(QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far."));
        else
            w.SoundAlarm(QStringLiteral("Failed to read web page MORE THAN FIVE TIMES"));
    }
    settle();
}

template <bool Painted> void BM_WarningEntry(benchmark::State& state)
{
    TKX53f1& w = sharedWatcher().main();
    QPlainTextEdit* log = sharedWatcher().warnings().Memo1;
    const int entries = static_cast<int>(state.range(0));
    fillLog(w, true, entries);
    const QString message = QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.");
    for (auto _ : state) {
        w.ShowWarning(message);
        if constexpr (Painted)
            settle();
        // Back to the size measured, outside the timing.
        state.PauseTiming();
        kx53::bench::dropFirstLine(log);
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

// A log entry into a long log against one into a short log, taken in turns
// within one loop so that whatever else the machine does weighs on both
// alike. One log holds 100,000 entries, the other 10 or 1,000. First arg 0:
// the warnings log is the long one; 1: the alarms log is. The two windows do not append
// at quite the same cost, so only both ways round tell the length's own
// share. Timed by the process's CPU clock, which also counts the painting
// helpers' threads. The result is the label: "long <us> short <us>", per entry.
double processCpuMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

constexpr int kLongLog = 100000;

template <bool Painted> void BM_PairedLogEntry(benchmark::State& state)
{
    TKX53f1& w = sharedWatcher().main();
    const bool warningsLong = state.range(0) == 0;
    const int shortEntries = static_cast<int>(state.range(1));
    // Shorten first, so that the two logs are never long together.
    fillLog(w, !warningsLong, shortEntries);
    fillLog(w, warningsLong, kLongLog);
    QPlainTextEdit* warningsLog = sharedWatcher().warnings().Memo1;
    QPlainTextEdit* alarmsLog = sharedWatcher().alarms().Memo1;
    QPlainTextEdit* longLog = warningsLong ? warningsLog : alarmsLog;
    QPlainTextEdit* shortLog = warningsLong ? alarmsLog : warningsLog;
    const QString message = QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.");
    auto timed = [&](bool intoWarnings) {
        const double t0 = processCpuMicroseconds();
        if (intoWarnings)
            w.ShowWarning(message);
        else
            w.SoundAlarm(message);
        if constexpr (Painted)
            settle();
        return processCpuMicroseconds() - t0;
    };
    double longUs = 0;
    double shortUs = 0;
    bool longFirst = true;
    for (auto _ : state) {
        // Turn about, so that neither always comes with the other's leftovers.
        const double first = timed(longFirst == warningsLong);
        const double second = timed(longFirst != warningsLong);
        longUs += longFirst ? first : second;
        shortUs += longFirst ? second : first;
        longFirst = !longFirst;
        state.PauseTiming();
        kx53::bench::dropFirstLine(longLog);
        kx53::bench::dropFirstLine(shortLog);
        if constexpr (Painted)
            settle();
        state.ResumeTiming();
    }
    if (lineCount(longLog) != kLongLog || lineCount(shortLog) != shortEntries)
        state.SkipWithError("the logs did not keep their sizes");
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.SetLabel(
        QStringLiteral("long %1 short %2").arg(longUs / n, 0, 'f', 2).arg(shortUs / n, 0, 'f', 2).toStdString());
}
// Args: which log is the long one, and the short log's entries. A log of 10
// entries fits its list; one of 1,000 scrolls at every entry as the long one
// does, so against it only the length itself differs.
BENCHMARK(BM_PairedLogEntry<false>)
    ->Name("BM_PairedLogEntry")
    ->Args({0, 10})
    ->Args({1, 10})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->MinTime(3.0);
BENCHMARK(BM_PairedLogEntry<true>)->Name("BM_PairedLogEntryPainted")->Args({0, 10})->Args({1, 10})->MinTime(3.0);

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks run inside one offscreen application, in a scratch working
// folder, as the test binaries do.
#include "BenchWatcher.h"
#include "app/FailureHandler.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace kx53::bench {
namespace {
std::unique_ptr<BenchWatcher> g_watcher;
// Points at a local of main, so boxes() may only be called between the assignment there and the
// reset after the run.
BoxCounter* g_boxes = nullptr;
} // namespace

BenchWatcher& sharedWatcher()
{
    if (!g_watcher)
        g_watcher = std::make_unique<BenchWatcher>();
    return *g_watcher;
}

const BoxCounter& boxes() { return *g_boxes; }

} // namespace kx53::bench

int main(int argc, char** argv)
{
    // Has to come before the application object, whose construction picks the platform plugin. A
    // platform already named in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    kx53::Application app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kx53::bench::ScratchFolder folder;
    kx53::bench::BoxCounter boxes;
    kx53::bench::g_boxes = &boxes;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Ends the watcher while the application, the scratch folder and the box handler still exist;
    // left to static destruction it would outlive all three. A box raised while its windows close
    // still enters the count below.
    kx53::bench::g_watcher.reset();
    kx53::bench::g_boxes = nullptr;
    if (boxes.count() > 0) {
        std::fprintf(stderr, "%d message box(es) were raised; the last: %s\n", boxes.count(), qPrintable(boxes.last()));
        return 1;
    }
    return 0;
}

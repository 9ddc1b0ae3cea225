#pragma once
// Program entry: the main window first (its creation reads the settings),
// then the warnings window, shown at once, then the alarms window, hidden
// until the main window's first showing.
#include "app/TKX53f1.h"
#include "logs/LogWindow.h"

#include <memory>

namespace kx53 {

struct WatcherWindows {
    // Destroyed in reverse: the log windows, then the main window, whose
    // destruction writes part of the settings a second time.
    std::unique_ptr<TKX53f1> main;
    std::unique_ptr<TKX53fWarnings> warnings;
    std::unique_ptr<TKX53fAlarms> alarms;
};

WatcherWindows createWatcherWindows(const WatcherOptions& options);

// Shows the main window in the state its settings asked for.
void showMainWindow(TKX53f1& window);

int runWatcher(int argc, char** argv);

} // namespace kx53

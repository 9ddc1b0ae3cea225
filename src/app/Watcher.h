// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Program entry: the main window first (its creation reads the settings),
// then the warnings window, shown at once, then the alarms window, hidden
// until the main window's first showing.
#include "app/TKX53f1.h"
#include "logs/LogWindow.h"

#include <QStringList>
#include <memory>
#include <optional>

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

// What the command line asks of one run.
struct WatcherCommandLine {
    bool startupNotice = true;          // any argument at all suppresses it
    std::optional<int> intervalMinutes; // --interval: one of 2, 10, 20, 30, 60, 120
    bool startReading = false;          // --start
    bool openHistory = false;           // --history
    bool helpRequested = false;         // --help or -h
    QString error;                      // set when an option was misused; the run does not start
};

// Reads the arguments, the program's name first. Arguments it does not know
// are left alone: they only suppress the start-up notice. A later --interval
// replaces an earlier one.
WatcherCommandLine parseWatcherArguments(const QStringList& arguments);

// The text that --help prints.
QString watcherUsage();

// Selects the asked-for interval at once, as the operator's click on its
// button would (the settings have been read by then), and, for --start,
// clicks "Read Repeatedly" as soon as the event loop runs, which is after
// the main window's first showing.
void applyCommandLine(TKX53f1& window, const WatcherCommandLine& commandLine);

// The start of a run as the program makes it: the windows, then the command
// line applied, then the main window shown. The notice follows the command
// line, whatever the options say.
WatcherWindows launchWatcher(WatcherOptions options, const WatcherCommandLine& commandLine);

int runWatcher(int argc, char** argv);

} // namespace kx53

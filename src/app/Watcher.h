// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Program entry: the main window first (its creation reads the settings),
// then the warnings window, shown at once, then the alarms window, hidden
// until the main window's first showing.
#include "app/TKX53f1.h"
#include "core/CommandLine.h"
#include "logs/LogWindow.h"
#include "metrics/MetricsEndpoint.h"
#include "settings/SettingsLock.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kx53 {

// The status a window ends with when another Watcher works in its folder.
constexpr int kFolderTakenStatus = 1;
// And when its metrics listener cannot be what --web.config.file or
// --web.systemd-socket asks: the reason on standard error, before any
// window, display or file.
constexpr int kWebListenRefusedStatus = 1;

struct WatcherWindows {
    // Destroyed in reverse: the log windows, then the main window, whose
    // destruction writes part of the settings a second time, then the
    // folder's marks, held until the settings are written.
    FolderClaim claim;
    std::unique_ptr<TKX53f1> main;
    std::unique_ptr<TKX53fWarnings> warnings;
    std::unique_ptr<TKX53fAlarms> alarms;
    // Set when the run ends before its event loop, with no window shown.
    std::optional<int> endStatus;
};

WatcherWindows createWatcherWindows(const WatcherOptions& options);

// Shows the main window in the state its settings asked for.
void showMainWindow(TKX53f1& window);

// The text that --help prints.
QString watcherUsage();

// Selects the asked-for interval at once, as the operator's click on its
// button would (the settings have been read by then), and, for --start,
// clicks "Read Repeatedly" as soon as the event loop runs, which is after
// the main window's first showing.
void applyCommandLine(TKX53f1& window, const CommandLine& commandLine);

// Whether this window may work in its folder; asked once, and it may wait
// (the program takes the marks on a helper thread while the window is built).
using FolderCheck = std::function<FolderClaim()>;

// The start of a run as the program makes it: the windows, then the command
// line applied, then the main window shown and the metrics served. The
// notice follows the command line, whatever the options say. With a
// `folderCheck`, a folder another Watcher works in is said in a box, before
// any window shows and before the notice, and the run ends there without a
// file written: no window is left, and endStatus is kFolderTakenStatus. The
// metrics are served with `web`'s TLS and users, on its socket if it has one.
WatcherWindows launchWatcher(WatcherOptions options, const CommandLine& commandLine,
                             const FolderCheck& folderCheck = {}, const WebListenOptions& web = {});

// What the box says when the folder is another's.
QString folderTakenText(const FolderClaim& claim);

int runWatcher(int argc, char** argv);

} // namespace kx53

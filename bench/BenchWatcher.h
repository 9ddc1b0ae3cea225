// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A running Watcher for the benchmarks: its three windows made and shown as
// the program entry does it, offscreen, in a scratch working folder, with no
// start-up notice and every modal box counted instead of shown.
#include "app/Watcher.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>

class QPlainTextEdit;

namespace kx53::bench {

// Enters a fresh working folder holding a settings file with a time
// difference, so that start-up raises no box; returns to the old one after.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Counts the boxes the program raised; a benchmark that raised one measured
// something other than it meant to.
class BoxCounter {
public:
    // `context` tells what the program was doing when a box came.
    explicit BoxCounter(std::function<QString()> context = {});
    ~BoxCounter();
    int count() const { return m_count; }
    QString last() const { return m_last; }
    QString lastContext() const { return m_lastContext; }

private:
    int m_count = 0;
    QString m_last;
    QString m_lastContext;
    std::function<QString()> m_context;
};

class BenchWatcher {
public:
    explicit BenchWatcher(WatcherOptions options = quietOptions());
    static WatcherOptions quietOptions();
    ~BenchWatcher();
    TKX53f1& main() { return *m_windows.main; }
    TKX53fWarnings& warnings() { return *m_windows.warnings; }
    TKX53fAlarms& alarms() { return *m_windows.alarms; }

private:
    WatcherWindows m_windows;
};

// Handles whatever the last step left waiting: layouts, repaints.
void settle();

// Takes off the first line of a plain-text pane, line end included, so that a
// benchmark can put a pane back to the size it started from. The oldest line,
// not the newest: taking off the widest line (the newest entry has the
// longest number) makes the pane measure every line again, which in a log of
// 100,000 lines cost far more than the entry being measured.
void dropFirstLine(QPlainTextEdit* pane);

int lineCount(const QPlainTextEdit* pane);

// One Watcher for all benchmarks of a run, made at first use: filling a log
// with a hundred thousand entries is worth doing once. Gone before the
// application object.
BenchWatcher& sharedWatcher();

// Boxes raised since the run began.
const BoxCounter& boxes();

} // namespace kx53::bench

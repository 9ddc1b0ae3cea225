// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A running Watcher for GUI tests: the three windows made as the program
// entry makes them, in a fresh working folder, with a settable clock and
// every modal box answered by a recorder.
#include "app/Watcher.h"
#include "site/WatchedSite.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <memory>

namespace kx53::test {

// Waits until the window's read has ended and what it raised has been shown
// (a failure's box is shown once the read's turn of the event loop is over).
void waitForRead(TKX53f1& window);

// Options for a window that starts without the welcome notice, as with any
// command-line argument.
inline WatcherOptions quietOptions()
{
    WatcherOptions o;
    o.startupNotice = false;
    return o;
}

class WatcherTest : public ::testing::Test {
protected:
    // A settings file with a time difference, so that start-up shows no notice.
    static QByteArray quietSettings() { return "[Time Zone]\r\nDiff=0\r\n"; }

    void SetUp() override;
    void TearDown() override;

    // Makes and shows the windows; settings written first are read at start-up.
    void startWatcher(WatcherOptions options = {});
    // Closes and destroys the windows as the program's end does.
    void endWatcher();

    TKX53f1& w() { return *m_windows.main; }
    void waitForRead() { test::waitForRead(w()); }
    TKX53fWarnings& warnings() { return *m_windows.warnings; }
    TKX53fAlarms& alarms() { return *m_windows.alarms; }

    QDateTime clockNow = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 0));
    std::unique_ptr<ScopedWorkDir> dir;
    std::unique_ptr<MessageBoxRecorder> boxes;
    WatcherWindows m_windows;
};

} // namespace kx53::test

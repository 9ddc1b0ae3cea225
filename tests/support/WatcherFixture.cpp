// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/WatcherFixture.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace kx53::test {

void waitForRead(TKX53f1& window)
{
    // Generous: a loaded machine under the sanitizers is slow, and a read
    // that ends early ends the wait early.
    EXPECT_TRUE(QTest::qWaitFor([&window] { return !window.readWaiting(); }, 120000)) << "the read did not end";
    QCoreApplication::processEvents();
}

void WatcherTest::SetUp()
{
    dir = std::make_unique<ScopedWorkDir>();
    boxes = std::make_unique<MessageBoxRecorder>();
}

void WatcherTest::TearDown()
{
    endWatcher();
    boxes.reset();
    dir.reset();
}

void WatcherTest::startWatcher(WatcherOptions options)
{
    options.clock = [this] { return clockNow; };
    m_windows = createWatcherWindows(options);
    showMainWindow(*m_windows.main);
}

void WatcherTest::endWatcher()
{
    if (m_windows.main && m_windows.main->isVisible())
        m_windows.main->close();
    m_windows.alarms.reset();
    m_windows.warnings.reset();
    m_windows.main.reset();
}

} // namespace kx53::test

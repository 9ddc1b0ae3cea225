// SPDX-License-Identifier: GPL-3.0-or-later
// The history window as the main window opens it: the button, the tray's and
// the command line's way, and its place in the settings file.
#include "history/HistoryWindow.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

TEST_F(WatcherTest, TheHistoryButtonSitsBesideQuitAndTheWindowKeepsItsPlace)
{
    writeFile(dir->file("KX53ini.txt"), quietSettings());
    startWatcher(quietOptions());
    // In room the design left: it overlaps no other control of the window.
    for (QWidget* c : w().findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (c != w().buHistory && c->isVisible()) {
            EXPECT_FALSE(c->geometry().intersects(w().buHistory->geometry())) << c->objectName().toStdString();
        }
    }
    EXPECT_EQ(w().buQuit->geometry(), QRect(12, 4, 67, 23));

    w().buHistory->click();
    auto* history = dynamic_cast<HistoryWindow*>(w().historyWindow());
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_TRUE(history->windowTitle().startsWith(QStringLiteral("History")));
    w().udAlarmBelow->setPosition(61);
    w().udAlarmBelowClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->view().maxDegrees >= 61; }, 10000));

    endWatcher();
    const QByteArray settings = readFile(dir->file("KX53ini.txt"));
    EXPECT_TRUE(settings.contains("[History Window]")) << settings.constData();
}

TEST_F(WatcherTest, TheHistoryOptionOpensTheWindowWithTheMainWindow)
{
    writeFile(dir->file("KX53ini.txt"), quietSettings());
    CommandLine commandLine = parseCommandLine({QStringLiteral("kx53"), QStringLiteral("--history")});
    EXPECT_TRUE(commandLine.openHistory);
    m_windows = launchWatcher(quietOptions(), commandLine);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w().historyWindow() && w().historyWindow()->isVisible(); }, 10000));
    EXPECT_TRUE(w().isVisible());
}

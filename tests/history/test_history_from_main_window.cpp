// SPDX-License-Identifier: GPL-3.0-or-later
// The history window as the main window opens it: the button, the tray's and
// the command line's way, and its place in the settings file.
#include "history/HistoryWindow.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"

#include <QChart>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>
#include <QValueAxis>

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

// The operator's rules and unit, as the settings file gives them to the main
// window, reach the history when it opens.
TEST_F(WatcherTest, TheHistoryDrawsTheRulesOfTheSettingsFile)
{
    writeFile(dir->file("KX53ini.txt"),
              quietSettings()
                  + "[Watch]\r\nUnit=\xc2\xb0"
                    "C\r\n[Rules]\r\nSensor1Below=40\r\nSensor2Above=70\r\n");
    startWatcher(quietOptions());
    w().buHistory->click();
    auto* history = dynamic_cast<HistoryWindow*>(w().historyWindow());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->rules(), w().site().settings().rules);
    EXPECT_EQ(history->rules().sensor(2).above, 70.0f);
    QStringList lines;
    for (QAbstractSeries* s : history->plot()->chart()->series())
        if (auto* line = qobject_cast<QLineSeries*>(s); line && line->pen().style() == Qt::DashLine)
            lines << line->name();
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("alarm below 58 \u00b0C (sensor 1)"),
                           QStringLiteral("sensor 1 below 40 \u00b0C"), QStringLiteral("sensor 2 above 70 \u00b0C")}));
    auto* axis = qobject_cast<QValueAxis*>(history->plot()->chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->titleText(), QStringLiteral("degrees (\u00b0C)"));
    endWatcher();
}

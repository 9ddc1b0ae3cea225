// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon's logic, without a tray: its state, its tooltip and what a
// click brings up. The icon object exists without a tray; it only is not shown.
#include "desktop/TrayIcon.h"
#include "desktop/TrayState.h"
#include "support/WatcherFixture.h"

#include <QMenu>
#include <QSystemTrayIcon>

using namespace kx53;
using namespace kx53::test;

TEST(TrayState, AlarmOutweighsWarningAndTheClickFollowsTheFlashingLog)
{
    struct Case {
        bool alarm, warn;
        TrayState state;
        TrayTarget target;
    };
    // These are all four combinations of the two flags. The last row settles the precedence: with
    // both pending, the state and the click target both go to the alarm.
    const Case cases[] = {
        {false, false, TrayState::Quiet, TrayTarget::MainWindow},
        {false, true, TrayState::WarningPending, TrayTarget::Warnings},
        {true, false, TrayState::AlarmPending, TrayTarget::Alarms},
        {true, true, TrayState::AlarmPending, TrayTarget::Alarms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trayState(c.alarm, c.warn), c.state) << c.alarm << c.warn;
        EXPECT_EQ(trayClickTarget(c.alarm, c.warn), c.target) << c.alarm << c.warn;
    }
}

TEST(TrayState, HowLongAgo)
{
    const QDateTime now(QDate(2026, 3, 7), QTime(12, 0, 0));
    // The values sit on the edges of each unit, and parts of a unit are rounded down: 59 s is
    // still "just now", 60 s is the first minute, and 59 * 60 + 59 = 3599 s stays at 59 minutes.
    // Whole hours leave the minutes out, while 2 * 3600 + 600 = 7800 s names both.
    const std::pair<int, const char*> cases[] = {
        {0, "just now"},   {59, "just now"},        {60, "1 min ago"},    {59 * 60 + 59, "59 min ago"},
        {3600, "1 h ago"}, {2 * 3600 + 600, "2 h 10 min ago"}, {3 * 86400, "3 days ago"},
        {-600, "just now"}, // stamped after now: the clock was set back
    };
    // Subtracting a negative count puts the stamp ahead of now, so -600 gives 12:10:00 seen from
    // 12:00:00.
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(agoText(now.addSecs(-seconds), now), QLatin1String(text)) << seconds;
}

TEST(TrayState, TooltipTellsStateLastReadingAndHowLongAgo)
{
    const QDateTime now(QDate(2026, 3, 7), QTime(12, 0, 0));
    EXPECT_EQ(trayTooltip(TrayState::Quiet, std::nullopt, now), QStringLiteral("Watcher: quiet\nNo reading yet"));
    // Five minutes before noon gives the 11:55:00 in the expected text; the negative second value
    // checks that the sign is kept.
    const LastReading last{now.addSecs(-5 * 60), 71.5f, -3.5f};
    EXPECT_EQ(trayTooltip(TrayState::AlarmPending, last, now).toStdString(),
              QStringLiteral("Watcher: ALARM - not yet acknowledged\nLast reading 11:55:00, 5 min ago\n"
                             "Tture 1: 71.5   Tture 2: -3.5").toStdString());
}

// A click brings up the log that flashes, even one the operator closed;
// acknowledging leaves the main window as what a click brings up.
TEST_F(WatcherTest, TrayClickBringsUpTheFlashingLogAndItsTooltipFollowsTheReadings)
{
    startWatcher(quietOptions());
    TrayIcon tray;
    w().attachTray(&tray);
    // Both logs are closed first, so a log that is visible later can only have been brought up by
    // a click.
    alarms().close();
    warnings().close();
    w().AlarmPending = true; // as after an entry, without the entry showing the window
    // The flag was set directly, so the tray is refreshed by hand before the click; the same holds
    // after each change below.
    w().updateTray();
    tray.activate();
    EXPECT_TRUE(alarms().isVisible());
    EXPECT_FALSE(warnings().isVisible());

    // The alarm log is still open from the first click, so this step checks only that the warning
    // log appears.
    w().AlarmPending = false;
    w().WarnPending = true;
    w().updateTray();
    tray.activate();
    EXPECT_TRUE(warnings().isVisible());

    w().WarnPending = false;
    // With no flag pending the click goes to the main window, which is hidden first so that its
    // being visible proves the click worked.
    w().hide();
    w().updateTray();
    tray.activate();
    EXPECT_TRUE(w().isVisible());

    w().watch().lastReading = LastReading{clockNow, 20.0f, 21.0f};
    // The reading is stamped before the test clock moves on by 180 s, which is where the "3 min
    // ago" comes from.
    clockNow = clockNow.addSecs(3 * 60);
    w().updateTray();
    EXPECT_TRUE(tray.icon()->toolTip().contains(QStringLiteral("3 min ago")));
    // Separators carry no entry text and are skipped; the comparison still fixes the order of the
    // remaining entries.
    const QStringList actions = [&] {
        QStringList texts;
        for (QAction* a : tray.menu()->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts;
    }();
    EXPECT_EQ(actions, (QStringList{QStringLiteral("Read once"), QStringLiteral("Acknowledge alarm"),
                                    QStringLiteral("Acknowledge warning"), QStringLiteral("Show windows"),
                                    QStringLiteral("Quit")}));
}

TEST_F(WatcherTest, TrayMenuAcknowledgesEachLog)
{
    startWatcher(quietOptions());
    TrayIcon tray;
    w().attachTray(&tray);
    // The two buttons raise a test alarm and a test warning, so both logs are pending before the
    // menu is used.
    w().Button1Click();
    w().Button2Click();
    // A text that matches no entry triggers nothing, so a renamed entry shows up as a flag that
    // stays set in the checks below.
    auto trigger = [&](const QString& text) {
        for (QAction* a : tray.menu()->actions())
            if (a->text() == text)
                a->trigger();
    };
    // The alarm is acknowledged while the warning is still pending, which shows that each entry
    // clears its own flag and leaves the other alone.
    trigger(QStringLiteral("Acknowledge alarm"));
    EXPECT_FALSE(w().AlarmPending);
    EXPECT_TRUE(w().WarnPending);
    trigger(QStringLiteral("Acknowledge warning"));
    EXPECT_FALSE(w().WarnPending);
}

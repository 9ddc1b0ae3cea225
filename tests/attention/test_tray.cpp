// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon's logic, without a tray: its state, its tooltip and what a
// click brings up. The icon object exists without a tray; it only is not shown.
#include "app/RulesDialog.h"
#include "desktop/TrayIcon.h"
#include "desktop/TrayState.h"
#include "history/HistoryWindow.h"
#include "site/WatchedSite.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

using namespace kx53;
using namespace kx53::test;

// Red while an alarm is not acknowledged, amber (not quiet) while an
// acknowledged condition holds, whatever the logs' flashing says of entries
// the condition keeps adding; a log that flashes with no condition of its kind
// behind it (a test entry) still asks for the operator.
TEST(TrayState, FollowsTheConditionsAndTheClickTheLogThatNeedsTheOperator)
{
    const QDateTime t(QDate(2026, 3, 7), QTime(11, 0));
    const TrayCondition cold{QStringLiteral("Tture 1 is 51.2, below 58"), t, true, false};
    TrayCondition coldSeen = cold;
    coldSeen.acknowledged = true;
    const TrayCondition failing{QStringLiteral("Reads fail"), t, false, false};
    TrayCondition failingSeen = failing;
    failingSeen.acknowledged = true;
    struct Case {
        QList<TrayCondition> conditions;
        bool alarmLog, warnLog;
        TrayState state;
        TrayTarget target;
    };
    const Case cases[] = {
        {{}, false, false, TrayState::Quiet, TrayTarget::MainWindow},
        {{}, false, true, TrayState::WarningPending, TrayTarget::Warnings},
        {{}, true, false, TrayState::AlarmPending, TrayTarget::Alarms},
        {{}, true, true, TrayState::AlarmPending, TrayTarget::Alarms},
        {{cold}, false, false, TrayState::AlarmPending, TrayTarget::Alarms},
        {{coldSeen}, true, false, TrayState::Acknowledged, TrayTarget::Alarms},
        {{coldSeen}, false, false, TrayState::Acknowledged, TrayTarget::Alarms},
        {{coldSeen, failing}, true, true, TrayState::WarningPending, TrayTarget::Warnings},
        {{failingSeen}, false, true, TrayState::Acknowledged, TrayTarget::Warnings},
        {{failingSeen}, true, false, TrayState::AlarmPending, TrayTarget::Alarms},
    };
    for (const Case& c : cases) {
        const TrayInputs in{c.conditions, c.alarmLog, c.warnLog, {}};
        const auto where = testing::Message() << &c - cases;
        EXPECT_EQ(trayState(in), c.state) << where;
        EXPECT_EQ(trayClickTarget(in), c.target) << where;
    }
}

TEST(TrayState, HowLongAgo)
{
    const QDateTime now(QDate(2026, 3, 7), QTime(12, 0, 0));
    const std::pair<int, const char*> cases[] = {
        {0, "just now"},         {59, "just now"},
        {60, "1 min ago"},       {59 * 60 + 59, "59 min ago"},
        {3600, "1 h ago"},       {2 * 3600 + 600, "2 h 10 min ago"},
        {30 * 3600, "30 h ago"}, {3 * 86400, "3 days ago"},
        {-600, "just now"}, // stamped after now: the clock was set back
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(agoText(now.addSecs(-seconds), now), QLatin1String(text)) << seconds;
}

TEST(TrayState, TooltipTellsStateLastReadingAndHowLongAgo)
{
    const QDateTime now(QDate(2026, 3, 7), QTime(12, 0, 0));
    EXPECT_EQ(trayTooltip({}, std::nullopt, now), QStringLiteral("Watcher: quiet\nNo reading yet"));
    const LastReading last{now.addSecs(-5 * 60), 71.5f, -3.5f};
    EXPECT_EQ(trayTooltip({{}, true, false, {}}, last, now).toStdString(),
              QStringLiteral("Watcher: ALARM - not yet acknowledged\nLast reading 11:55:00, 5 min ago\n"
                             "Tture 1: 71.5   Tture 2: -3.5")
                  .toStdString());
    const TrayInputs held{{{QStringLiteral("Tture 1 is 51.2, below 58"), now.addSecs(-70 * 60), true, true},
                           {QStringLiteral("Reads fail"), now.addSecs(-4 * 60), false, false}},
                          true,
                          false,
                          {QStringLiteral("webhook 127.0.0.1:8080")}};
    EXPECT_EQ(trayTooltip(held, last, now).toStdString(),
              QStringLiteral("Watcher: warning - not yet acknowledged\n"
                             "Alarm: Tture 1 is 51.2, below 58 since 10:50:00 (1 h 10 min ago), acknowledged\n"
                             "Warning: Reads fail since 11:56:00 (4 min ago)\n"
                             "Alerts do not reach webhook 127.0.0.1:8080\n"
                             "Last reading 11:55:00, 5 min ago\nTture 1: 71.5   Tture 2: -3.5")
                  .toStdString());
}

// A click brings up the log that flashes, even one the operator closed;
// acknowledging leaves the main window as what a click brings up.
TEST_F(WatcherTest, TrayClickBringsUpTheFlashingLogAndItsTooltipFollowsTheReadings)
{
    startWatcher(quietOptions());
    TrayIcon tray;
    w().attachTray(&tray);
    alarms().close();
    warnings().close();
    w().AlarmPending = true; // as after an entry, without the entry showing the window
    w().updateTray();
    tray.activate();
    EXPECT_TRUE(alarms().isVisible());
    EXPECT_FALSE(warnings().isVisible());

    w().AlarmPending = false;
    w().WarnPending = true;
    w().updateTray();
    tray.activate();
    EXPECT_TRUE(warnings().isVisible());

    w().WarnPending = false;
    w().hide();
    w().updateTray();
    tray.activate();
    EXPECT_TRUE(w().isVisible());

    LoopbackServer site;
    site.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "20.0  21.0")));
    w().eToMonitor->setText(site.address(QStringLiteral("/page.htm")));
    w().ReadRemoteSite();
    waitForRead();
    clockNow = clockNow.addSecs(3 * 60);
    w().updateTray();
    EXPECT_TRUE(tray.icon()->toolTip().contains(QStringLiteral("3 min ago")));
    const QStringList actions = [&] {
        QStringList texts;
        for (QAction* a : tray.menu()->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts;
    }();
    EXPECT_EQ(
        actions,
        (QStringList{QStringLiteral("Read once"), QStringLiteral("Acknowledge alarm"),
                     QStringLiteral("Acknowledge warning"), QStringLiteral("Show windows"), QStringLiteral("History"),
                     QStringLiteral("Rules..."), QStringLiteral("Send test alert"), QStringLiteral("Quit")}));
    // The rules are a click away from the tray, as from the window.
    for (QAction* a : tray.menu()->actions())
        if (a->text() == QStringLiteral("Rules..."))
            a->trigger();
    ASSERT_NE(w().rulesDialog(), nullptr);
    EXPECT_TRUE(w().rulesDialog()->isVisible());
}

TEST_F(WatcherTest, TrayMenuAcknowledgesEachLog)
{
    startWatcher(quietOptions());
    TrayIcon tray;
    w().attachTray(&tray);
    w().Button1Click();
    w().Button2Click();
    auto trigger = [&](const QString& text) {
        for (QAction* a : tray.menu()->actions())
            if (a->text() == text)
                a->trigger();
    };
    trigger(QStringLiteral("Acknowledge alarm"));
    EXPECT_FALSE(w().AlarmPending);
    EXPECT_TRUE(w().WarnPending);
    trigger(QStringLiteral("Acknowledge warning"));
    EXPECT_FALSE(w().WarnPending);
    EXPECT_EQ(w().historyWindow(), nullptr);
    trigger(QStringLiteral("History"));
    ASSERT_NE(w().historyWindow(), nullptr);
    EXPECT_TRUE(w().historyWindow()->isVisible());
}

// After Acknowledge the tray says the cold goes on (amber), not "quiet", while
// the log flashes again at the next cold reading as it always did; the
// condition's end makes it quiet.
TEST_F(WatcherTest, TrayStaysAmberAfterAcknowledgeWhileTheSiteIsCold)
{
    startWatcher(quietOptions());
    TrayIcon tray;
    w().attachTray(&tray);
    LoopbackServer site;
    w().eToMonitor->setText(site.address(QStringLiteral("/page.htm")));
    auto read = [&](float tture1) {
        clockNow = clockNow.addSecs(120);
        site.enqueue(
            Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), QByteArray::number(tture1, 'f', 1) + "  60.0")));
        w().ReadRemoteSite();
        waitForRead();
    };
    read(51.2f);
    EXPECT_EQ(trayState(w().trayInputs()), TrayState::AlarmPending);
    w().buAckAlar->click();
    EXPECT_EQ(trayState(w().trayInputs()), TrayState::Acknowledged);
    read(51.0f);
    EXPECT_TRUE(w().AlarmPending) << "the log flashes at every entry, as ever";
    w().updateTray();
    EXPECT_EQ(trayState(w().trayInputs()), TrayState::Acknowledged);
    EXPECT_TRUE(tray.icon()->toolTip().contains(QStringLiteral("Alarm: Tture 1 is 51.0, below 58 since 09:07:00")))
        << tray.icon()->toolTip().toStdString();
    read(61.0f);
    read(61.0f);
    w().buAckAlar->click();
    EXPECT_EQ(trayState(w().trayInputs()), TrayState::Quiet);
}

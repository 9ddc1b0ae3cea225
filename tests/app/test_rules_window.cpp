// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's own rules from the main window: the Rules button, what the
// Rules window's answer does to the next read, the unit beside the figures,
// and the rules kept in the settings file at close and only then.
#include "app/RulesDialog.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace kx53;
using namespace kx53::test;

TEST_F(WatcherTest, RulesChosenInTheRulesWindowJudgeTheNextReadAndAreSavedAtClose)
{
    const QByteArray settings = "[Time Zone]\r\nDiff=0\r\n[Watch]\r\nTemperature=10\r\n";
    writeFile(dir->file("KX53ini.txt"), settings);
    startWatcher(quietOptions());
    // Above the chart, covering nothing the window had.
    EXPECT_EQ(w().buRules->geometry().top(), 4);
    EXPECT_LE(w().buRules->geometry().bottom(), 27);

    LoopbackServer site;
    w().eToMonitor->setText(site.address(QStringLiteral("/page.htm")));
    site.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "21.5  31.5")));
    w().ReadRemoteSite();
    waitForRead();
    EXPECT_TRUE(alarms().lines().isEmpty());
    EXPECT_EQ(w().laTS[2]->text(), QStringLiteral("31.5"));

    w().buRules->click();
    RulesDialog* dialog = w().rulesDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("eSensor2Above"))->setText(QStringLiteral("30"));
    dialog->findChild<QLineEdit*>(QStringLiteral("eUnit"))->setText(QStringLiteral("°C"));
    dialog->accept();
    EXPECT_TRUE(boxes->requests().empty()) << boxes->texts().join(u'\n').toStdString();

    site.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "21.5  31.5")));
    w().ReadRemoteSite();
    waitForRead();
    ASSERT_EQ(alarms().lines().size(), 1);
    EXPECT_TRUE(alarms().lines()[0].endsWith(QStringLiteral(": Tture 2 is 31.5 °C, above 30 °C")))
        << alarms().lines()[0].toStdString();
    EXPECT_EQ(w().laTS[2]->text(), QStringLiteral("31.5 °C"));

    endWatcher();
    const QByteArray saved = readFile(dir->file("KX53ini.txt"));
    EXPECT_TRUE(saved.contains("Sensor2Above=30")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("Unit=" + QStringLiteral("°C").toUtf8())) << saved.toStdString();
}

// A window whose rules were never opened writes no rule at close.
TEST_F(WatcherTest, RulesLeftAloneLeaveTheSettingsFileWithoutThem)
{
    writeFile(dir->file("KX53ini.txt"), quietSettings());
    startWatcher(quietOptions());
    endWatcher();
    const QByteArray saved = readFile(dir->file("KX53ini.txt"));
    EXPECT_FALSE(saved.contains("[Rules]")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("Unit=")) << saved.toStdString();
}

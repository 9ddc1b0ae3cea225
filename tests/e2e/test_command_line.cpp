// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what it asks for, and how a run starts from it.
#include "e2e/SiteFixture.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using namespace kx53;
using namespace kx53::test;

namespace {

struct ParseCase {
    QStringList arguments; // after the program's name
    bool notice;
    std::optional<int> interval;
    bool start;
    bool help;
    bool error;
};

} // namespace

TEST(WatcherCommandLine, ReadsTheOptionsAndLeavesEverythingElseToSuppressTheNotice)
{
    const std::vector<ParseCase> cases = {
        {{}, true, std::nullopt, false, false, false},
        {{"x"}, false, std::nullopt, false, false, false},
        {{""}, false, std::nullopt, false, false, false},
        {{"-platform", "offscreen"}, false, std::nullopt, false, false, false},
        {{"--start"}, false, std::nullopt, true, false, false},
        {{"--interval", "2", "--start"}, false, 2, true, false, false},
        {{"--start", "--interval=120"}, false, 120, true, false, false},
        {{"--interval", "60"}, false, 60, false, false, false},
        {{"--interval", "2", "extra", "--interval", "10"}, false, 10, false, false, false},
        {{"--interval", "7"}, false, std::nullopt, false, false, true},
        {{"--interval", "1 Hour"}, false, std::nullopt, false, false, true},
        {{"--interval="}, false, std::nullopt, false, false, true},
        {{"--interval"}, false, std::nullopt, false, false, true},
        {{"--intervals", "7"}, false, std::nullopt, false, false, false},
        {{"--help"}, false, std::nullopt, false, true, false},
        {{"-h", "--start"}, false, std::nullopt, true, true, false},
    };
    for (const ParseCase& c : cases) {
        const WatcherCommandLine got = parseWatcherArguments(QStringList{"kx53"} + c.arguments);
        const std::string label = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(got.startupNotice, c.notice) << label;
        EXPECT_EQ(got.intervalMinutes, c.interval) << label;
        EXPECT_EQ(got.startReading, c.start) << label;
        EXPECT_EQ(got.helpRequested, c.help) << label;
        EXPECT_EQ(!got.error.isEmpty(), c.error) << label << ": " << got.error.toStdString();
    }
    EXPECT_TRUE(watcherUsage().contains(QStringLiteral("--interval MINUTES")));
}

class CommandLineRun : public SiteTest {};

TEST_F(CommandLineRun, IntervalSelectsItsButtonAfterTheSettingsAreRead)
{
    struct Case {
        QStringList arguments;
        const char* button;
        int intervalMs;
    };
    const std::vector<Case> cases = {
        {{}, "rb30Min", 1800000},
        {{"--interval", "2"}, "rb2Min", 120000},
        {{"--interval", "10"}, "rb10min", 600000},
        {{"--interval", "20"}, "rb20Min", 1200000},
        {{"--interval", "30"}, "rb30Min", 1800000},
        {{"--interval", "60"}, "rb1Hr", 3600000},
        {{"--interval", "120"}, "rb2Hr", 7200000},
    };
    for (const Case& c : cases) {
        const std::string label = c.arguments.join(u' ').toStdString();
        boxes->clear();
        startWatching(c.arguments);
        auto* button = w().findChild<QRadioButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_TRUE(button->isChecked()) << label;
        EXPECT_EQ(w().Timer1->interval(), c.intervalMs) << label;
        // Only the start-up notice can raise a box here; any argument suppresses it.
        EXPECT_EQ(boxes->requests().size(), c.arguments.isEmpty() ? 1u : 0u) << label;
        // "1 Hour" is asked for, not unlocked: its button waits for the first stop.
        EXPECT_FALSE(w().rb1Hr->isEnabled()) << label;
        EXPECT_FALSE(w().Timer1->isActive()) << label;
        endWatcher();
    }
    EXPECT_EQ(servedRequests, 0);
}

TEST_F(CommandLineRun, StartBeginsTheRunOnceTheWindowShowsAsAClickWould)
{
    startWatching({"--start"});
    // Nothing before the event loop runs: the window is shown first.
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_EQ(servedRequests, 0);
    QTRY_COMPARE_WITH_TIMEOUT(servedRequests, 1, 5000);
    EXPECT_TRUE(w().Timer1->isActive());
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Stop Reading Repeatedly"));
    EXPECT_TRUE(w().watch().DataFileOpen());
    EXPECT_EQ(dataFileLines(), servedRecords);
}

TEST_F(CommandLineRun, StartDoesNothingWhileTheReadButtonsAreDisabled)
{
    portText = "8o";
    startWatching({"--start"});
    ASSERT_FALSE(w().buReadRepeatedly->isEnabled());
    // Zero-time calls run in order: once this one has run, so has the start.
    bool turned = false;
    QTimer::singleShot(0, &w(), [&turned] { turned = true; });
    QTRY_VERIFY_WITH_TIMEOUT(turned, 5000);
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Read Repeatedly"));
    EXPECT_EQ(servedRequests, 0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Clock.h"
#include "logs/LogEntry.h"

#include <gtest/gtest.h>

using namespace kx53;

// The date's form is taken from shortDateText and not spelled out, while the 24-hour time is
// fixed.
TEST(LogEntryLine, NumberAtDateTimeAndMessage)
{
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 4));
    const QString line = logEntryLine(12, when, QStringLiteral("A Test Warning. (Invoked with button)"));
    EXPECT_EQ(line,
              QStringLiteral("12: @") + shortDateText(when.date())
                  + QStringLiteral(" 09:05:04: A Test Warning. (Invoked with button)"));
    EXPECT_TRUE(line.startsWith(QStringLiteral("12: @")));
}

// Only an exact match with the first colour swaps the pair; any other current colour, even one a
// shade off white, starts again with the first.
TEST(FlashColours, AlternateFromTheFirstColour)
{
    const QColor red(255, 0, 0), white(255, 255, 255), quiet(255, 255, 254);
    EXPECT_EQ(nextFlashColours(quiet, red, white), (ListColours{red, white}));
    EXPECT_EQ(nextFlashColours(red, red, white), (ListColours{white, red}));
    EXPECT_EQ(nextFlashColours(white, red, white), (ListColours{red, white}));
}

// The minimum of 80 by 90 is applied before the list is sized, 30 narrower and 70 lower than the
// window: 79 by 89 becomes 80 by 90 with a list of 50 by 20.
TEST(LogWindowSizes, MinimumAndListMargins)
{
    struct Case {
        int w, h;
        LogWindowSizes out;
    };
    const Case cases[] = {
        {435, 185, {435, 185, 405, 115}},
        {79, 89, {80, 90, 50, 20}},
        {10, 300, {80, 300, 50, 230}},
        {80, 90, {80, 90, 50, 20}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logWindowSizes(c.w, c.h), c.out) << c.w << "x" << c.h;
}

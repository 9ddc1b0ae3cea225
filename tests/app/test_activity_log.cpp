// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ActivityLog.h"
#include "settings/PortText.h"

#include <gtest/gtest.h>

using namespace kx53;

// Table tests for two pure functions: how many lines the activity log drops before an append, and
// which port texts pass.
TEST(ActivityLogCap, KeepsAtMost200LinesBeforeEachAppend)
{
    struct Case {
        int linesNow;
        int dropped;
    };
    // The count is taken before the append, so 200 lines drop nothing and the log then stands at
    // 201.
    const Case cases[] = {{0, 0}, {200, 0}, {201, 1}, {250, 50}};
    for (const auto& c : cases)
        EXPECT_EQ(activityLinesToDrop(c.linesNow), c.dropped) << c.linesNow;
}

TEST(PortText, DigitsOnlyAndAtLeastOne)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The characters decide, not the value, so 70000 and a fifty-digit number both pass.
    const Case cases[] = {
        {"80", true},
        {"", false},
        {"8 0", false},
        {" 80", false},
        {"-80", false},
        {"+80", false},
        {"80.0", false},
        {"8a", false},
        {"70000", true},
        {"0080", true},
        {"12345678901234567890123456789012345678901234567890", true},
        {"1234567890123456789012345x678901234567890123456789", false},
        {"\xd9\xa3", false}, // an Arabic-Indic digit is a digit, but not one of the ten
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidPortText(QString::fromUtf8(c.text)), c.valid) << c.text;
}

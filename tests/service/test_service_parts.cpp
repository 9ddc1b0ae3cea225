// SPDX-License-Identifier: GPL-3.0-or-later
// The service's parts that need no running watch: its journal lines. Its
// command line is the program's one (tests/e2e/test_command_line.cpp).
#include "service/JournalLine.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kx53;

TEST(JournalLine, OneLineWithItsPriorityWhateverTheTextHolds)
{
    EXPECT_EQ(journalLine(Priority::Critical, u"Temperature below 58"), "<2>Temperature below 58\n");
    // A line break from the site must not start a journal line of its choosing.
    EXPECT_EQ(journalLine(Priority::Warning, u"a\n<2>forged\r\x1b[31mred\u2028x"), "<4>a <2>forged  [31mred x\n");
    // Far past the limit, so the text is cut and the tail tells its original length of 5000.
    const QByteArray longLine = journalLine(Priority::Debug, QString(5000, u'x'));
    EXPECT_TRUE(longLine.startsWith("<7>xxx"));
    EXPECT_TRUE(longLine.endsWith(" [... 5000 characters in all]\n"));
    EXPECT_EQ(longLine.count('\n'), 1);
    // The prefix "<7>" takes 3 bytes and the tail with its line break 30; the 64 leave room for
    // these 33 beside the limit.
    EXPECT_LT(longLine.size(), kJournalLineLimit + 64);
}

// A line of exactly the limit is kept whole; one character more is cut and says so.
TEST(JournalLine, ALineOfExactlyTheLimitIsKeptWhole)
{
    const QByteArray exact = journalLine(Priority::Warning, QString(kJournalLineLimit, u'x'));
    EXPECT_EQ(exact, "<4>" + QByteArray(kJournalLineLimit, 'x') + "\n");
    const QByteArray over = journalLine(Priority::Warning, QString(kJournalLineLimit + 1, u'x'));
    EXPECT_EQ(over, "<4>" + QByteArray(kJournalLineLimit, 'x') + " [... 2049 characters in all]\n");
}

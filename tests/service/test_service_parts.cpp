// SPDX-License-Identifier: GPL-3.0-or-later
// The service's parts that need no running watch: its command line, its
// journal lines.
#include "service/JournalLine.h"
#include "service/ServiceCommandLine.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kx53;

TEST(ServiceCommandLine, OptionsAndMistakes)
{
    struct Case {
        QStringList args;
        int interval;
        const char* metrics; // nullptr: none given
        const char* error;   // part of the error; nullptr: none
    };
    const Case cases[] = {
        {{"--headless"}, 2, nullptr, nullptr},
        {{"--headless", "--interval", "10", "--metrics", "127.0.0.1:9531"}, 10, "127.0.0.1:9531", nullptr},
        {{"--interval=120", "--headless", "--metrics="}, 120, "", nullptr},
        {{"--headless", "--interval", "5"}, 2, nullptr, "--interval takes 2, 10, 20, 30, 60 or 120"},
        {{"--headless", "--interval"}, 2, nullptr, "--interval needs a value"},
        {{"--headless", "--metrics"}, 2, nullptr, "--metrics needs a value"},
        {{"--headless", "--start"}, 2, nullptr, "unknown option \"--start\""},
        {{"--headless", "extra"}, 2, nullptr, "unknown option \"extra\""},
    };
    for (const Case& c : cases) {
        const ServiceCommandLine r = parseServiceArguments(QStringList{QStringLiteral("kx53")} + c.args);
        const QString where = c.args.join(u' ');
        EXPECT_EQ(r.intervalMinutes, c.interval) << where.toStdString();
        EXPECT_EQ(r.metrics.has_value(), c.metrics != nullptr) << where.toStdString();
        if (c.metrics && r.metrics) {
            EXPECT_EQ(*r.metrics, QLatin1String(c.metrics)) << where.toStdString();
        }
        if (c.error) {
            EXPECT_TRUE(r.error.contains(QLatin1String(c.error)))
                << where.toStdString() << ": " << r.error.toStdString();
        } else {
            EXPECT_EQ(r.error, QString()) << where.toStdString();
        }
    }
    EXPECT_TRUE(asksForHeadless({"kx53", "--interval", "10", "--headless"}));
    EXPECT_FALSE(asksForHeadless({"--headless"})); // the program's own name is not an option
    EXPECT_FALSE(asksForHeadless({"kx53", "--start"}));
}

TEST(JournalLine, OneLineWithItsPriorityWhateverTheTextHolds)
{
    EXPECT_EQ(journalLine(Priority::Critical, u"Temperature below 58"), "<2>Temperature below 58\n");
    // A line break from the site must not start a journal line of its choosing.
    EXPECT_EQ(journalLine(Priority::Warning, u"a\n<2>forged\r\x1b[31mred\u2028x"), "<4>a <2>forged  [31mred x\n");
    const QByteArray longLine = journalLine(Priority::Debug, QString(5000, u'x'));
    EXPECT_TRUE(longLine.startsWith("<7>xxx"));
    EXPECT_TRUE(longLine.endsWith(" [... 5000 characters in all]\n"));
    EXPECT_EQ(longLine.count('\n'), 1);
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

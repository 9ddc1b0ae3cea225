// SPDX-License-Identifier: GPL-3.0-or-later
// ParseDocument on pages loaded into the window's document pane.
#include "app/FailureHandler.h"
#include "logs/LogWindow.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"
#include <QLineEdit>
#include <QPushButton>

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>

using namespace kx53;
using namespace kx53::test;

namespace {

// Runs whole reads against a local server: a page is queued, the watcher fetches and parses it,
// and the tests look at readings, captions, chart column, log windows and message boxes.
class ParseDocumentTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        // Written before the watcher starts, so that the threshold of 20 and the time difference
        // of 0 the tests count on are there for it to read.
        test::writeFile(dir->file("KX53ini.txt"), "[Time Zone]\r\nDiff=0\r\n[Watch]\r\nTemperature=20\r\n");
        WatcherOptions o;
        o.startupNotice = false;
        startWatcher(o);
    }
    void TearDown() override
    {
        // The default locale belongs to the whole process. Resetting it here, and not at the end
        // of the comma test, also covers a test that an ASSERT ends early.
        QLocale::setDefault(QLocale::c());
        WatcherTest::TearDown();
    }
    // Reads the page as the site would serve it.
    void parse(const QByteArray& page)
    {
        // The reply has to be queued before the read starts, one for each read; waitForRead then
        // holds the test until the results can be checked.
        pages.enqueue(Reply::http(200, "OK", page));
        w().eToMonitor->setText(pages.address(QStringLiteral("/status.htm")));
        w().ReadRemoteSite();
        waitForRead();
    }
    LoopbackServer pages;
    QStringList warningTexts() const { return messages(KX53fWarnings); }
    QStringList alarmTexts() const { return messages(KX53fAlarms); }
    // Gives the bare messages, without entry number and time, which would differ from run to run.
    static QStringList messages(LogWindow* log)
    {
        QStringList out;
        for (const QString& line : log->lines())
            out << line.section(QStringLiteral(": "), 2); // past "n: @date time: "
        return out;
    }
    // A page stamped with the watcher's own clock keeps the clock rule quiet, so that other alarms
    // can be tested alone.
    QByteArray now() const { return dateTimeLine(clockNow); }
};

} // namespace

TEST_F(ParseDocumentTest, AGoodPageGivesTemperaturesCaptionsAColumnAndNoAlarm)
{
    parse(statusPage(now(), "21.5  19.2"));
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 21.5f);
    EXPECT_FLOAT_EQ(w().watch().Ttures()[2], 19.2f);
    // The page has two temperatures; the sensors without one hold -999, the mark for no reading.
    for (int i = 3; i <= 7; ++i)
        EXPECT_EQ(w().watch().Ttures()[i], -999.0f) << i;
    EXPECT_EQ(w().laRawDateTime->text(), QStringLiteral("Raw DateTime=") + QString::fromLatin1(now()));
    EXPECT_EQ(w().laRawTtures->text(), QStringLiteral("Raw temperatures=21.5  19.2"));
    EXPECT_EQ(w().laTS[1]->text(), QStringLiteral("21.5"));
    EXPECT_EQ(w().laTS[2]->text(), QStringLiteral("19.2"));
    EXPECT_EQ(w().Chart.PenColumn, 1);
    EXPECT_TRUE(warningTexts().isEmpty());
    EXPECT_TRUE(alarmTexts().isEmpty());
    EXPECT_TRUE(boxes->requests().empty());
}

// Both pages lack the temperature line, so the first token is empty and parsing stops there with
// one message box, before the chart moves or a rule is judged. They differ in the date line: the
// first page has none and warns of each field, the second is cut after it and warns of nothing.
TEST_F(ParseDocumentTest, ShortPagesWarnAndEndAtTheEmptyToken)
{
    struct Case {
        QByteArray page;
        int warnings;
    };
    const Case cases[] = {
        {"<html>\r\n<p>too short</p>\r\n", 5}, // fewer than 6 lines: every field, the month too
        {statusPage(now(), "").left(statusPage(now(), "").indexOf("<p>line 12")), 0}, // 6 to 16 lines
    };
    for (const auto& c : cases) {
        // Logs and boxes keep their entries between reads, so each case must start from empty ones
        // for its counts to hold.
        KX53fWarnings->clearList();
        boxes->clear();
        parse(c.page);
        EXPECT_EQ(warningTexts().size(), c.warnings);
        ASSERT_EQ(boxes->requests().size(), 1u);
        EXPECT_EQ(boxes->texts()[0], QStringLiteral("'' is not a valid floating point value."));
        EXPECT_EQ(w().Chart.PenColumn, 0);
        EXPECT_TRUE(alarmTexts().isEmpty());
    }
    EXPECT_EQ(warningTexts().size(), 0);
}

TEST_F(ParseDocumentTest, FewerThanSixLinesWarnOfEveryFieldWithAnEmptyLine)
{
    // The messages end in a blank because the quoted line is empty. No warning names wSe, as
    // seconds are not read from the page.
    parse("<html>\r\n");
    EXPECT_EQ(warningTexts(),
              (QStringList{QStringLiteral("Error in convert of wDa while sRawDateTime was "),
                           QStringLiteral("Error in convert of wMo while sRawDateTime was "),
                           QStringLiteral("Error in convert of wYr while sRawDateTime was "),
                           QStringLiteral("Error in convert of wHr while sRawDateTime was "),
                           QStringLiteral("Error in convert of wMi while sRawDateTime was ")}));
}

// Two characters are skipped after the first token. With a single blank the second one is the 1 of
// 19.2, and 9.2 is taken as a valid reading with no warning.
TEST_F(ParseDocumentTest, OneBlankBetweenTheTemperaturesCostsAFigure)
{
    parse(statusPage(now(), "21.5 19.2"));
    EXPECT_FLOAT_EQ(w().watch().Ttures()[2], 9.2f);
    EXPECT_EQ(w().laTS[2]->text(), QStringLiteral("9.2"));
}

// The readings are cleared before the tokens are converted, so sensor 2 falls to -999 and does not
// keep 19.2 from the page before. Captions and chart come after both conversions, hence 21.5 and
// column 1 remain from the first page.
TEST_F(ParseDocumentTest, ASecondTokenThatIsNotANumberKeepsTheFirstAndThePreviousCaptions)
{
    parse(statusPage(now(), "21.5  19.2"));
    parse(statusPage(now(), "22.5"));
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 22.5f);
    EXPECT_EQ(w().watch().Ttures()[2], -999.0f);
    EXPECT_EQ(w().laTS[1]->text(), QStringLiteral("21.5"));
    EXPECT_EQ(w().Chart.PenColumn, 1);
}

TEST_F(ParseDocumentTest, DateTimeThatDoesNotComposeWarnsAndTheClockRuleJudgesWhatIsLeft)
{
    struct Case {
        QByteArray line;
        QString warning;
        int clockAlarms;
    };
    const Case cases[] = {
        {"-1-Mar-2026  09:05", QStringLiteral("Error in EncodeDate. wYr/wMo/wDa= 2026 3 65535"), 2},
        {"07-Mar-2026  24:00", QStringLiteral("Error in EncodeTime. wHr/wMi/wSe= 24 0 0"), 2}, // midnight, 9 h off
        {"07-Mar-0000  09:05", QStringLiteral("Error in EncodeDate. wYr/wMo/wDa= 0 3 7"), 2},
    };
    for (const auto& c : cases) {
        KX53fWarnings->clearList();
        KX53fAlarms->clearList();
        parse(statusPage(c.line, "21.5  19.2"));
        EXPECT_EQ(warningTexts(), QStringList{c.warning}) << c.line.toStdString();
        EXPECT_EQ(alarmTexts().size(), c.clockAlarms) << c.line.toStdString();
    }
}

// One unconverted field leaves the remote date and time at 0, so the difference is the clock's
// whole day count. For a clock on 7 March 2026 that is some 46088 days, or about 1.11E6 hours; the
// pattern leaves the digits open.
TEST_F(ParseDocumentTest, AnUnconvertedDayGivesClockAlarmsInScientificHours)
{
    parse(statusPage("xx-Mar-2026  09:05", "21.5  19.2"));
    ASSERT_EQ(alarmTexts().size(), 2);
    EXPECT_TRUE(alarmTexts()[1].contains(
        QRegularExpression(QStringLiteral("Clocks differ by: \\d(\\.\\d+)?E\\d+ hour\\(s\\)"))))
        << alarmTexts()[1].toStdString();
}

// The threshold alarm comes first, then the two of the clock rule.
TEST_F(ParseDocumentTest, OneReadingBreakingBothRulesGivesThreeAlarmsInOrder)
{
    // The second clock reading comes after the first alarm has been logged.
    int reads = 0;
    // The fixture's windows are dropped and built again because this test needs a clock that
    // counts its reads.
    m_windows.main.reset();
    m_windows.warnings.reset();
    m_windows.alarms.reset();
    WatcherOptions o;
    o.startupNotice = false;
    o.clock = [&reads, this] {
        ++reads;
        // From the third read on the clock stands ten minutes later, so a reading taken for the
        // hours can be told from the one that raised the alarm.
        return clockNow.addSecs(reads >= 3 ? 600 : 0);
    };
    m_windows = createWatcherWindows(o);
    showMainWindow(w());
    // Building and showing the windows may read the clock too; the count has to start with the
    // page.
    reads = 0;
    // The page is 49 minutes behind, just over the limit. With the ten minutes added, the hours
    // come from 59 minutes, 0.98, shown as 1.0; the first reading would have given 0.8.
    parse(statusPage(dateTimeLine(clockNow.addSecs(-49 * 60)), "19.9  30.0"));
    EXPECT_EQ(alarmTexts(),
              (QStringList{QStringLiteral("Watched Tture is below 20"),
                           QStringLiteral("Clocks disagree by > 48 mins. (Skyloupe program may have stopped running, "
                                          "or there may be a Daylight Savings time problem.)"),
                           QStringLiteral("(Further to previous:) Clocks differ by: 1.0 hour(s)")}));
}

// The alarm list is not cleared between the reads, so the counts add up: one for -7.5 on the first
// sensor, none for 30.0 on the second, one more for the third.
TEST_F(ParseDocumentTest, TheWatchedSensorAndThresholdAreThoseInUse)
{
    w().udAlarmBelow->setPosition(-5);
    w().udAlarmBelowClick();
    parse(statusPage(now(), "-7.5  30.0"));
    EXPECT_EQ(alarmTexts(), QStringList{QStringLiteral("Watched Tture is below -5")});
    w().udWatch->setPosition(2);
    w().udWatchClick();
    parse(statusPage(now(), "-7.5  30.0"));
    EXPECT_EQ(alarmTexts().size(), 1);
    w().udWatch->setPosition(3); // no reading: always below
    w().udWatchClick();
    parse(statusPage(now(), "-7.5  30.0"));
    EXPECT_EQ(alarmTexts().size(), 2);
}

// The locale changes after the watcher has started, so the separator must be looked up when a page
// is read and not kept from the start.
TEST_F(ParseDocumentTest, CommaLocaleReadsCommasAndRefusesFullStops)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    parse(statusPage(now(), "21,5  19,2"));
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 21.5f);
    EXPECT_TRUE(boxes->requests().empty());
    parse(statusPage(now(), "21.5  19.2"));
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(boxes->texts()[0], QStringLiteral("'21.5' is not a valid floating point value."));
}

// A single read writes nothing, even with a good page. The date of 2009 also shows that the record
// holds the page's time and not the clock's.
TEST_F(ParseDocumentTest, RecordLineGoesToTheOpenDataFileOnly)
{
    parse(statusPage("15-Mar-2009  14:05", "21.5  19.2"));
    EXPECT_FALSE(QFile::exists(dir->file("KX53Data.txt")));
    // A repeated run with the fixed name records its first read, read at once.
    pages.enqueue(Reply::http(200, "OK", statusPage("15-Mar-2009  14:05", "21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();
    EXPECT_TRUE(w().watch().DataFileOpen());
    // The second click ends the run before the file is read back. It must hold one line only: the
    // single read made earlier is not added.
    w().buReadRepeatedly->click();
    EXPECT_EQ(test::readFile(dir->file("KX53Data.txt")), QByteArray("2009/03/15 14:05:00 21.5 19.2\r\n"));
}

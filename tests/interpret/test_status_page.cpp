// SPDX-License-Identifier: GPL-3.0-or-later
#include "interpret/StatusPage.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace kx53;

namespace {

const QString kGoodLine = QStringLiteral("15-Mar-2009  14:05");
// 15 March 2009 as a day count from 30 December 1899.
constexpr double kMarch15th2009 = 39887.0;
// 845 minutes of the day's 1440, about 0.587 of a day.
constexpr double kAt1405 = (14 * 60 + 5) / 1440.0;

QString q(const char* s) { return QString::fromUtf8(s); }

// The warning quotes the complete line, not just the field that failed.
QString convertWarning(const char* field, const QString& line)
{
    return QStringLiteral("Error in convert of %1 while sRawDateTime was ").arg(QLatin1String(field)) + line;
}

} // namespace

// Positions count from 1 and include both ends: 8 to 11 of "15-Mar-2009" is 2009. A line that ends
// sooner gives what is left of the range, or an empty field, and never an error.
TEST(FieldAt, TakesWhatAShortLineHas)
{
    EXPECT_EQ(fieldAt(u"15-Mar-2009", 8, 11), u"2009");
    EXPECT_EQ(fieldAt(u"15-Mar-20", 8, 11), u"20");
    EXPECT_EQ(fieldAt(u"15-Mar", 8, 11), u"");
    EXPECT_EQ(fieldAt(u"", 1, 2), u"");
}

// Accepts leading blanks, one optional sign and then digits up to the end of the field; a trailing
// blank or a tab makes it fail. Too large or negative numbers do not fail but wrap to 16 bits:
// 99999 - 65536 gives 34463, and -3 gives 65533. Later range checks have to catch those.
TEST(IntegerField, BlanksSignDigitsToTheEnd)
{
    struct Case {
        const char* field;
        std::optional<quint16> value;
    };
    const Case cases[] = {
        {"15", 15},     {" 5", 5},   {"  7", 7},   {"+7", 7},        {" -3", 65533}, {"-1", 65535},
        {"2009", 2009}, {"0000", 0}, {"-0", 0},    {"99999", 34463}, {"5 ", {}},     {"", {}},
        {"  ", {}},     {"+", {}},   {"-", {}},    {"1a", {}},       {"a1", {}},     {"1 2", {}},
        {"+-1", {}},    {"\t5", {}}, {"0x1F", {}}, {"$1F", {}},      {"1.0", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(integerField(q(c.field)), c.value) << '"' << c.field << '"';
}

// A name must fill characters 4 to 6, in any case, and needs nothing after it. A number may stand
// anywhere between the separators but needs one on both sides, so "15/3" fails. Since the year
// starts at character 8, a two-digit month takes an extra separator or blank to fill the room, as
// in "15/03//2009".
TEST(MonthField, NameInFourToSixOrNumberBetweenSeparators)
{
    struct Case {
        const char* line;
        std::optional<quint16> month;
    };
    const Case cases[] = {
        {"15-Mar-2009  14:05", 3},
        {"15-mar-2009  14:05", 3},
        {"15 DEC 2009  14:05", 12},
        {"15-jAN-2009", 1},
        {"15-Mar", 3},
        {"15/ 3 /2009  14:05", 3},
        {"15/03//2009  14:05", 3},
        {"15 /12/2009  14:05", 12},
        {"15///7/2009  14:05", 7},
        {"15/13//2009  14:05", 13}, // converts; the date check turns it down
        {"15/03/2009  14:05", {}},  // the month's digits run into the year
        {"1503//2009  14:05", {}},
        {"15/003/2009  14:05", {}},
        {"15/1/2/2009  14:05", {}},
        {"15/   /2009  14:05", {}},
        {"15-Xyz-2009  14:05", {}},
        {"15-Ma-2009", {}},
        {"15/3", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monthField(q(c.line)), c.month) << '"' << c.line << '"';
}

// The result is a day count with the time as its fraction, so 15 March 2009 at 14:05 is 39887 plus
// 845/1440.
TEST(DateTimeLine, ComposesDayCountAndTimeFraction)
{
    const DateTimeReading r = readDateTimeLine(kGoodLine);
    EXPECT_EQ(r.fields, (DateTimeFields{15, 3, 2009, 14, 5, 0}));
    EXPECT_TRUE(r.fieldsConverted);
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(u'|').toStdString();
    EXPECT_DOUBLE_EQ(r.remoteDateTime, kMarch15th2009 + kAt1405);

    // A numeric month and a blank-padded day compose just as well, and text after the minutes is
    // ignored. 5 March is ten days before the 15th, hence the -10.
    const DateTimeReading numeric = readDateTimeLine(QStringLiteral(" 5/ 3 /2009  23:59 and more"));
    EXPECT_EQ(numeric.fields, (DateTimeFields{5, 3, 2009, 23, 59, 0}));
    EXPECT_DOUBLE_EQ(numeric.remoteDateTime, kMarch15th2009 - 10 + (23 * 60 + 59) / 1440.0);
}

// A field that does not convert is left at 0 and the others keep their values, so one bad field
// does not hide the rest. Still, a single failure is enough to leave the remote value at 0.0, even
// where the date or time alone would have been valid.
TEST(DateTimeLine, EachFailedFieldWarnsInOrderAndNothingIsComposed)
{
    struct Case {
        const char* line;
        std::vector<const char*> failed;
        DateTimeFields fields;
    };
    // The first line fails in every field and so fixes the order of the warnings: day, month,
    // year, hour, minute.
    const Case cases[] = {
        {"", {"wDa", "wMo", "wYr", "wHr", "wMi"}, {}},
        {"5 -Mar-2009  14:05", {"wDa"}, {0, 3, 2009, 14, 5, 0}},
        {"1x-Mar-2009  14:5x", {"wDa", "wMi"}, {0, 3, 2009, 14, 0, 0}},
        {"15-Mrz-2009  14:05", {"wMo"}, {15, 0, 2009, 14, 5, 0}},
        {"15-Mar-2009  ab:05", {"wHr"}, {15, 3, 2009, 0, 5, 0}},
        {"15-Mar-2009", {"wHr", "wMi"}, {15, 3, 2009, 0, 0, 0}},
        {"15-Mar-20O9  14:05", {"wYr"}, {15, 3, 0, 14, 5, 0}},
    };
    for (const auto& c : cases) {
        const QString line = q(c.line);
        const DateTimeReading r = readDateTimeLine(line);
        QStringList expected;
        for (const char* field : c.failed)
            expected << convertWarning(field, line);
        EXPECT_EQ(r.warnings, expected) << c.line;
        EXPECT_FALSE(r.fieldsConverted) << c.line;
        EXPECT_EQ(r.remoteDateTime, 0.0) << c.line;
        EXPECT_EQ(r.fields, c.fields) << c.line;
    }
}

// Here each field is a number, so fieldsConverted stays true, but the date or time does not exist.
// The two halves are checked apart, and a bad one counts as 0 while the other is kept.
TEST(DateTimeLine, InvalidDateOrTimeLeavesThePartThatIsValid)
{
    struct Case {
        const char* line;
        double remote;
        std::vector<const char*> warnings;
    };
    // The day "-1" gets this far because it wraps to 65535, which only the date check turns down.
    // With both halves bad, as in 31 April at 14:60, the value is 0.0 and the date's warning comes
    // first.
    const Case cases[] = {
        {"-1-Mar-2009  14:05", kAt1405, {"Error in EncodeDate. wYr/wMo/wDa= 2009 3 65535"}},
        {"15-Mar-2009  24:05", kMarch15th2009, {"Error in EncodeTime. wHr/wMi/wSe= 24 5 0"}},
        {"15-Mar-0000  14:05", kAt1405, {"Error in EncodeDate. wYr/wMo/wDa= 0 3 15"}},
        {"31-Apr-2009  14:60",
         0.0,
         {"Error in EncodeDate. wYr/wMo/wDa= 2009 4 31", "Error in EncodeTime. wHr/wMi/wSe= 14 60 0"}},
        {"15/13//2009  14:05", kAt1405, {"Error in EncodeDate. wYr/wMo/wDa= 2009 13 15"}},
    };
    for (const auto& c : cases) {
        const DateTimeReading r = readDateTimeLine(q(c.line));
        QStringList expected;
        for (const char* w : c.warnings)
            expected << q(w);
        EXPECT_TRUE(r.fieldsConverted) << c.line;
        EXPECT_EQ(r.warnings, expected) << c.line;
        EXPECT_DOUBLE_EQ(r.remoteDateTime, c.remote) << c.line;
    }
}

// Years 1 to 9999 are valid, and days before 30 December 1899 count negative. That day itself is
// 0.0, the same value as a refused date, so only the warning tells the two apart.
TEST(ComposeRemoteDateTime, CalendarLimitsAndLeapYears)
{
    struct Case {
        DateTimeFields f;
        std::optional<double> date;
    };
    // The fields left out are zero, so the time is midnight and the result a whole number that can
    // be compared exactly.
    const Case cases[] = {
        {{29, 2, 2000}, 36585.0},                       // divisible by 400
        {{29, 2, 2008}, 39507.0},  {{29, 2, 1900}, {}}, // divisible by 100
        {{29, 2, 2009}, {}},       {{30, 12, 1899}, 0.0}, {{1, 1, 1}, -693593.0}, {{31, 12, 9999}, 2958465.0},
        {{1, 1, 10000}, {}},       {{1, 1, 0}, {}},       {{0, 1, 2009}, {}},     {{1, 0, 2009}, {}},
        {{31, 12, 2009}, 40178.0}, {{31, 11, 2009}, {}},
    };
    // A fresh list for each case, as composeRemoteDateTime adds its warnings to the one it is
    // given.
    for (const auto& c : cases) {
        QStringList warnings;
        const double value = composeRemoteDateTime(c.f, warnings);
        const auto label = QStringLiteral("%1-%2-%3").arg(c.f.year).arg(c.f.month).arg(c.f.day).toStdString();
        if (c.date) {
            EXPECT_EQ(value, *c.date) << label;
            EXPECT_TRUE(warnings.isEmpty()) << label;
        } else {
            EXPECT_EQ(value, 0.0) << label;
            ASSERT_EQ(warnings.size(), 1) << label;
            EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Error in EncodeDate."))) << label;
        }
    }
}

// 23:59:59 is the last time accepted; second 60 is refused, which leaves the bare day.
TEST(ComposeRemoteDateTime, TimeLimits)
{
    QStringList warnings;
    EXPECT_DOUBLE_EQ(composeRemoteDateTime({15, 3, 2009, 23, 59, 59}, warnings), kMarch15th2009 + 86399.0 / 86400.0);
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(composeRemoteDateTime({15, 3, 2009, 0, 0, 60}, warnings), kMarch15th2009);
    // The same list served both calls. The first left it empty, so this one entry stems from the
    // second.
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Error in EncodeTime. wHr/wMi/wSe= 0 0 60")});
}

// The first token ends at the first blank, that blank and one more character are skipped, and the
// second token runs to the next blank or the end. A leading blank therefore gives an empty first
// token and costs the 2 of " 21.5", leaving 1.5.
TEST(TemperatureLine, TwoCharactersBetweenTheTokens)
{
    struct Case {
        QString line;
        TemperatureTokens tokens;
    };
    // Longer than any real reading, to show that neither token is cut to a fixed length.
    const QString longToken(300, u'1');
    const Case cases[] = {
        {q("21.5  19.2"), {q("21.5"), q("19.2")}},
        {q("21.5 19.2"), {q("21.5"), q("9.2")}},   // the one blank costs a character
        {q("21.5 x19.2"), {q("21.5"), q("19.2")}}, // whatever follows the blank is skipped
        {q("21.5  19.2  18.0 more"), {q("21.5"), q("19.2")}},
        {q("21.5"), {q("21.5"), q("")}},
        {q("21.5 "), {q("21.5"), q("")}},
        {q("21.5  "), {q("21.5"), q("")}},
        {q(" 21.5"), {q(""), q("1.5")}},
        {q(""), {q(""), q("")}},
        {longToken + q("  19.2"), {longToken, q("19.2")}},
        {q("21.5  ") + longToken + q(" 3"), {q("21.5"), longToken}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitTemperatureLine(c.line), c.tokens) << c.line.left(40).toStdString();
}

// Two is the least width, not a limit: larger values keep all their digits, so a wrapped day shows
// as 65535.
TEST(TwoDigits, PadsOnlyBelowTen)
{
    struct Case {
        quint16 value;
        const char* text;
    };
    const Case cases[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {99, "99"}, {100, "100"}, {65535, "65535"}};
    for (const auto& c : cases)
        EXPECT_EQ(TwoDigits(c.value), q(c.text)) << c.value;
}

// The record is written from the fields as they stand, valid or not, and from the text of the
// tokens, so "+21.50" is not rewritten as 21.5.
TEST(RecordLine, FieldsAsHeldAndTokensAsGiven)
{
    EXPECT_EQ(recordLine(readDateTimeLine(kGoodLine).fields, {q("21.5"), q("19.2")}),
              q("2009/03/15 14:05:00 21.5 19.2"));
    EXPECT_EQ(recordLine(readDateTimeLine(q("-1-Mar-2009  14:05")).fields, {q("+21.50"), q("1,9e1")}),
              q("2009/03/65535 14:05:00 +21.50 1,9e1"));
    // The year is not padded, unlike the other fields, and the blanks before both empty tokens
    // stay.
    EXPECT_EQ(recordLine(readDateTimeLine(QString()).fields, {q(""), q("")}), q("0/00/00 00:00:00  "));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include "core/Clock.h"
#include "core/RemoteText.h"
#include "interpret/AlarmRules.h"
#include "interpret/Numbers.h"
#include "interpret/StatusPage.h"
#include "reading/PageText.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kx53::fuzz {

namespace {

// Runs one input through the whole reading of a status page and throws CheckFailure at the first
// property that does not hold. The bytes are split into lines, a head cut at drawn limits is
// compared with them, then the date-time and temperature lines are read, and their results go on
// into the record line, the threshold alarm and the clock comparison. Limits, channel and hour
// differences come from one InputDraws, so the order of the draws is part of what a saved input
// means: a draw added in the middle changes those after it.
std::string show(const QString& s) { return s.toStdString(); }

// The same token as written where the decimal separator is a comma.
QString swapSeparators(const QString& token)
{
    // Both separators change places in one pass, so a misplaced one stays misplaced: "1.5,2"
    // becomes "1,5.2", and both spellings should be accepted or refused alike.
    QString swapped = token;
    for (QChar& c : swapped) {
        if (c == u'.')
            c = u',';
        else if (c == u',')
            c = u'.';
    }
    return swapped;
}

bool sameNumber(const std::optional<float>& a, const std::optional<float>& b)
{
    // Two refused tokens count as equal. The sign is compared apart because -0.0 == 0.0 holds.
    if (a.has_value() != b.has_value())
        return false;
    return !a || (*a == *b && std::signbit(*a) == std::signbit(*b));
}

float checkedToken(const QString& token)
{
    // The reading with a dot is the one handed on; the comma reading is there for comparison. A
    // token that is no number gives kNoReading.
    const auto dot = numberToken(token, u".");
    const auto comma = numberToken(swapSeparators(token), u",");
    KX53_FUZZ_CHECK(sameNumber(dot, comma), "token '" + show(token) + "' reads differently with a comma");
    KX53_FUZZ_CHECK(!dot || std::isfinite(*dot), "token '" + show(token) + "' gave a non-finite number");
    return dot.value_or(kNoReading);
}

void checkHoursText(double hours)
{
    for (const QStringView separator : {QStringView(u"."), QStringView(u",")}) {
        const QString text = hoursText(hours, separator);
        const auto back = numberToken(text, separator);
        KX53_FUZZ_CHECK(back.has_value(), "hours text '" + show(text) + "' is no number");
        // Three significant digits and at most one decimal.
        const double tolerance = std::fabs(hours) * 0.0051 + 0.0501;
        // The first part of the tolerance covers rounding to three digits, the second rounding to
        // one decimal. For 1234.5 hours it is about 6.35, so "1230" passes. The sign is left out
        // of the comparison, as the text is held against the absolute value.
        KX53_FUZZ_CHECK(std::fabs(static_cast<double>(*back) - std::fabs(hours)) <= tolerance,
                        "hours " + std::to_string(hours) + " written as '" + show(text) + "'");
    }
}

} // namespace

int fuzzStatusPage(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    InputDraws draws(data, size);

    const QStringList lines = splitPageLines(bytes);
    // Every byte is in a line or is a line end: nothing is lost or made up.
    qsizetype kept = 0;
    // The sum works because each byte must become exactly one QChar; decoding the page as UTF-8
    // would shorten the lines and break it.
    for (const QString& line : lines)
        kept += line.size();
    KX53_FUZZ_CHECK(kept == bytes.size() - bytes.count('\r') - bytes.count('\n'), "line bytes lost or added");

    // A head cut anywhere holds whole lines of the page only, and no more
    // than it may.
    const qint64 headLimit = static_cast<qint64>(draws.below(static_cast<std::uint64_t>(size) + 1));
    // 1..20 lines, while the byte limit goes from 0 to the whole page, so either limit may be the
    // one that cuts.
    const qsizetype headLines = static_cast<qsizetype>(draws.below(20)) + 1;
    const QByteArray head = documentHead(bytes, headLimit, headLines);
    KX53_FUZZ_CHECK(bytes.startsWith(head) && head.size() <= std::max<qint64>(headLimit, 0), "head is no prefix");
    const QStringList headLineList = splitPageLines(head);
    KX53_FUZZ_CHECK(headLineList.size() <= headLines, "head holds too many lines");
    // A cut in the middle of a line would show here as a shorter line.
    for (qsizetype i = 0; i < headLineList.size(); ++i)
        KX53_FUZZ_CHECK(headLineList[i] == lines.value(i), "head line " + std::to_string(i + 1) + " is not whole");

    // Line numbers count from 1. On a page that is too short value() gives an empty line, which
    // the readers must cope with.
    const QString dateTimeLine = lines.value(kDateTimeLineNumber - 1);
    const DateTimeReading dt = readDateTimeLine(dateTimeLine);
    for (const QString& warning : dt.warnings)
        KX53_FUZZ_CHECK(warning.size() <= 100 + kQuoteLimit, "warning quotes too much: " + show(warning));
    // A reading without warnings must lie in the years 1 to 9999; the upper end is the day after
    // the last date, exclusive, so that any time of day fits.
    if (dt.warnings.isEmpty()) {
        const double first = dayCount(QDate(1, 1, 1));
        const double last = dayCount(QDate(9999, 12, 31)) + 1.0;
        KX53_FUZZ_CHECK(dt.remoteDateTime >= first && dt.remoteDateTime < last,
                        "date-time line '" + show(dateTimeLine) + "' out of range");
    }

    const QString ttureLine = lines.value(kTemperatureLineNumber - 1);
    const TemperatureTokens tokens = splitTemperatureLine(ttureLine);
    KX53_FUZZ_CHECK(!tokens.token1.contains(u' ') && !tokens.token2.contains(u' '), show(ttureLine));
    // The tokens fill slots 1 and 2; the others stay at kNoReading, though the channel drawn below
    // may point at them or outside.
    Ttures ttures;
    ttures.fill(kNoReading);
    ttures[1] = checkedToken(tokens.token1);
    ttures[2] = checkedToken(tokens.token2);

    const QString record = recordLine(dt.fields, tokens);
    // One record is one line of the data file.
    KX53_FUZZ_CHECK(!record.contains(u'\r') && !record.contains(u'\n'), show(record));

    const int channel = static_cast<int>(draws.below(10)) - 1; // -1..8: hand-edited files hold anything
    const auto alarmBelow = static_cast<qint32>(static_cast<std::uint32_t>(draws.next()));
    (void)thresholdAlarm(ttures, channel, alarmBelow);

    // A fixed moment, 2026-03-07 09:05, instead of the real clock, so that a saved input gives the
    // same result on each run.
    const double now = dayCount(QDate(2026, 3, 7)) + (9.0 * 60 + 5) / 1440.0;
    const auto diffHours = static_cast<std::int32_t>(static_cast<std::uint32_t>(draws.next()));
    // Half the draws stay within 47 hours either way (-50 becomes -2, or -0.083 days); the others
    // keep nearly the full 32-bit range.
    const float timeDiffDays = static_cast<float>(diffHours % (draws.below(2) ? 48 : 0x7fffffff)) / 24.0f;
    const bool disagree = clocksDisagree(now, dt.remoteDateTime, timeDiffDays);
    if (disagree) {
        (void)clocksDifferAlarm(now, dt.remoteDateTime, timeDiffDays, u".");
        (void)clocksDifferAlarm(now, dt.remoteDateTime, timeDiffDays, u",");
        // The difference in days, turned into hours.
        checkHoursText(std::fabs(now - dt.remoteDateTime + static_cast<double>(timeDiffDays)) * 24.0);
    }
    // The hours text on its own, over the whole range a double can hold.
    double anyHours = 0.0;
    const std::uint64_t bits = draws.next();
    std::memcpy(&anyHours, &bits, sizeof anyHours);
    // NaN and infinity have no hours text. The bound stays below the largest float, about 3.4e38,
    // because the text is read back as a float.
    if (std::isfinite(anyHours) && std::fabs(anyHours) < 3.0e38)
        checkHoursText(anyHours);
    return 0;
}

} // namespace kx53::fuzz

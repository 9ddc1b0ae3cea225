// SPDX-License-Identifier: GPL-3.0-or-later
#include "interpret/StatusPage.h"
#include "core/Ascii.h"

#include "core/Clock.h"
#include "core/RemoteText.h"

#include <QDate>

#include <array>

namespace kx53 {

namespace {

// Turns the date-time line and the temperature line into fields, warnings and a record line.
// readDateTimeLine cuts its line by character position, converts each piece and calls
// composeRemoteDateTime once all have converted. Failures travel as texts appended to one list, so
// the order of the calls is the order of the warnings. recordLine joins fields and tokens without
// judging them.
const QString kWarningStart = QStringLiteral("Error in convert of %1 while sRawDateTime was ");

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12. isValidDate tests it earlier in the same &&
// chain, which stops before this call otherwise.
int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

bool isValidDate(const DateTimeFields& f)
{
    return f.year >= 1 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1
        && f.day <= daysInMonth(f.year, f.month);
}

} // namespace

QStringView fieldAt(QStringView line, int first, int last)
{
    // Turns the 1-based inclusive range into a 0-based start and an end one past: 4 to 6 becomes 3
    // and 6, three characters. A line that ends too soon shortens the range or empties it.
    const qsizetype from = std::max(first, 1) - 1;
    const qsizetype to = std::min<qsizetype>(last, line.size()); // one past, 0-based
    if (from >= to)
        return {};
    return line.sliced(from, to - from);
}

std::optional<quint16> integerField(QStringView field)
{
    qsizetype i = 0;
    while (i < field.size() && field[i] == u' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) {
        negative = field[i] == u'-';
        ++i;
    }
    // An empty field, blanks alone or a sign without digits is no number.
    if (i == field.size())
        return std::nullopt;
    // Unsigned arithmetic wraps, which is exactly the modulo 65536 we keep.
    quint16 value = 0;
    for (; i < field.size(); ++i) {
        if (!isAsciiDigit(field[i]))
            return std::nullopt;
        value = static_cast<quint16>(value * 10u + static_cast<unsigned>(field[i].unicode() - u'0'));
    }
    return negative ? static_cast<quint16>(0u - value) : value;
}

std::optional<quint16> monthField(QStringView line)
{
    static const std::array<QString, 12> kNames{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                                QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                                QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                                QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QStringView name = fieldAt(line, 4, 6);
    for (std::size_t m = 0; m < kNames.size(); ++m) {
        if (name.compare(kNames[m], Qt::CaseInsensitive) == 0)
            return static_cast<quint16>(m + 1);
    }

    // A number needs a separator on both sides, or it could be the end of the
    // day or the start of the year run together with it.
    QStringView number = fieldAt(line, 3, 7);
    // Fewer than five characters means the line ends inside the range. "15/03//2009" gives
    // "/03//", which the trimming below cuts to "03".
    if (number.size() != 5 || isAsciiDigit(number.front()) || isAsciiDigit(number.back()))
        return std::nullopt;
    while (!number.isEmpty() && !isAsciiDigit(number.front()))
        number = number.sliced(1);
    while (!number.isEmpty() && !isAsciiDigit(number.back()))
        number.chop(1);
    // Both ends are digits after the trimming, so a length of at most two leaves no room for
    // anything between them. "1 2" has three characters and is refused.
    if (number.isEmpty() || number.size() > 2 || !isAsciiDigit(number.front()))
        return std::nullopt;
    return static_cast<quint16>(number.toUInt());
}

double composeRemoteDateTime(const DateTimeFields& f, QStringList& warnings)
{
    double result = 0.0;
    // Date and time are judged apart: with a bad date the result is the time's fraction alone,
    // 0.75 for 18:00, and with a bad time it is the whole day count.
    if (isValidDate(f)) {
        result = dayCount(QDate(f.year, f.month, f.day));
    } else {
        warnings << QStringLiteral("Error in EncodeDate. wYr/wMo/wDa= %1 %2 %3").arg(f.year).arg(f.month).arg(f.day);
    }
    if (f.hour < 24 && f.minute < 60 && f.second < 60) {
        const double ms = f.hour * 3600000.0 + f.minute * 60000.0 + f.second * 1000.0;
        result += ms / 86400000.0;
    } else {
        warnings
            << QStringLiteral("Error in EncodeTime. wHr/wMi/wSe= %1 %2 %3").arg(f.hour).arg(f.minute).arg(f.second);
    }
    return result;
}

DateTimeReading readDateTimeLine(const QString& line)
{
    DateTimeReading r;
    const QString quoted = quoteRemote(line);
    auto take = [&](std::optional<quint16> converted, quint16& into, const char* name) {
        if (converted) {
            into = *converted;
        } else {
            // The name is filled in before the quoted line is appended, so a "%1" within the line
            // is not taken for a placeholder. The field itself keeps its 0.
            r.warnings << kWarningStart.arg(QLatin1String(name)) + quoted;
            r.fieldsConverted = false;
        }
    };
    take(integerField(fieldAt(line, 1, 2)), r.fields.day, "wDa");
    // Takes the whole line, since monthField tries two different character ranges.
    take(monthField(line), r.fields.month, "wMo");
    take(integerField(fieldAt(line, 8, 11)), r.fields.year, "wYr");
    // Characters 12, 13 and 16 are not looked at, so whatever separators stand there are accepted.
    take(integerField(fieldAt(line, 14, 15)), r.fields.hour, "wHr");
    take(integerField(fieldAt(line, 17, 18)), r.fields.minute, "wMi");
    if (r.fieldsConverted) {
        const qsizetype before = r.warnings.size();
        r.remoteDateTime = composeRemoteDateTime(r.fields, r.warnings);
        // composeRemoteDateTime reports a bad part only by adding a warning, so an unchanged count
        // means both parts were valid.
        r.composed = r.warnings.size() == before;
    }
    return r;
}

TemperatureTokens splitTemperatureLine(QStringView line)
{
    TemperatureTokens t;
    const qsizetype firstBlank = line.indexOf(u' ');
    if (firstBlank < 0) {
        t.token1 = line.toString();
        return t;
    }
    t.token1 = line.first(firstBlank).toString();
    // "12.5  13.1" has its first blank at index 4, so token 2 starts at index 6. A line that ends
    // before that leaves token 2 empty.
    const qsizetype start = firstBlank + 2;
    if (start >= line.size())
        return t;
    const QStringView rest = line.sliced(start);
    const qsizetype nextBlank = rest.indexOf(u' ');
    t.token2 = (nextBlank < 0 ? rest : rest.first(nextBlank)).toString();
    return t;
}

QString TwoDigits(quint16 value) { return value < 10 ? u'0' + QString::number(value) : QString::number(value); }

QString recordLine(const DateTimeFields& f, const TemperatureTokens& tokens)
{
    // The year is not padded, and fields that never converted appear as zeros. An empty token 2
    // leaves the line ending in a blank.
    return QString::number(f.year) + u'/' + TwoDigits(f.month) + u'/' + TwoDigits(f.day) + u' ' + TwoDigits(f.hour)
        + u':' + TwoDigits(f.minute) + u':' + TwoDigits(f.second) + u' ' + tokens.token1 + u' ' + tokens.token2;
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the watched site's status page: the date-time of line 6, the two
// temperature tokens of line 17, and the record line written to the data file.
// Warnings are returned as texts, in the order the window must raise them.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace kx53 {

inline constexpr int kDateTimeLineNumber = 6;
inline constexpr int kTemperatureLineNumber = 17;

// Characters `first` to `last` (from 1, both included) of a line; whatever of
// that range the line has, possibly nothing.
QStringView fieldAt(QStringView line, int first, int last);

// Optional leading blanks, an optional sign, then decimal digits up to the
// end of the field. The value is kept modulo 65536, so "-1" gives 65535.
std::optional<quint16> integerField(QStringView field);

// The month of a date-time line: a three-letter English month name in
// characters 4 to 6 in any letter case ("15-Mar-2009"), or else one or two
// digits standing between non-digit separators in characters 3 to 7
// ("15/ 3 /2009", "15/03//2009"). A number outside 1..12 still converts; the
// date check rejects it later.
std::optional<quint16> monthField(QStringView line);

struct DateTimeFields {
    quint16 day = 0;
    quint16 month = 0;
    quint16 year = 0;
    quint16 hour = 0;
    quint16 minute = 0;
    quint16 second = 0; // the page carries no seconds
    bool operator==(const DateTimeFields&) const = default;
};

struct DateTimeReading {
    DateTimeFields fields;
    bool fieldsConverted = true; // cleared by any field that did not convert
    double remoteDateTime = 0.0; // days from 30 Dec 1899; 0 when not composed
    // Every field converted and both the date and the time were valid: only
    // then is remoteDateTime the site's clock.
    bool composed = false;
    QStringList warnings; // day, month, year, hour, minute, then date, time
};

// Day count of the date plus the fraction of the time, each part only when it
// is valid; a part that is not adds its warning to `warnings`.
double composeRemoteDateTime(const DateTimeFields& fields, QStringList& warnings);

// The whole of the date-time line: fields, their warnings and, when every
// field converted, the composed date-time with its warnings.
DateTimeReading readDateTimeLine(const QString& line);

struct TemperatureTokens {
    QString token1;
    QString token2;
    bool operator==(const TemperatureTokens&) const = default;
};

// Token 1 runs to the first blank; that blank and the character after it are
// skipped whatever it is; token 2 runs to the next blank. The page is expected
// to put two characters between the temperatures, so a single blank costs
// token 2 its first character.
TemperatureTokens splitTemperatureLine(QStringView line);

// The number in decimal with one "0" in front when below 10.
QString TwoDigits(quint16 value);

// "yyyy/mm/dd hh:mm:ss t1 t2", the fields as held and the tokens as the page
// gave them. Without a line end.
QString recordLine(const DateTimeFields& fields, const TemperatureTokens& tokens);

} // namespace kx53

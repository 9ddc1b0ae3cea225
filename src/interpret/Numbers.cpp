// SPDX-License-Identifier: GPL-3.0-or-later
#include "interpret/Numbers.h"
#include "core/Ascii.h"

#include "core/Failure.h"
#include "core/RemoteText.h"

// g++ 12 at -O3 reports a false -Wrestrict inside the big-integer code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <boost/multiprecision/cpp_int.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace kx53 {

namespace {

// Sign, mantissa digits either side of the separator and exponent of a token
// that follows the number grammar.
struct NumberParts {
    bool negative = false;
    std::string whole;
    std::string fraction;
    bool exponentNegative = false;
    // Digits only, the sign being kept apart. It stays empty for a token that ends in a bare "E",
    // which the grammar allows.
    std::string exponent;
};

// Walks the token once from left to right and fails if anything is left over. With "," as
// separator, "-1,5e3" gives negative, whole "1", fraction "5" and exponent "3".
std::optional<NumberParts> splitNumber(QStringView token, QStringView separator)
{
    NumberParts p;
    qsizetype i = 0;
    if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) {
        p.negative = token[i] == u'-';
        ++i;
    }
    bool seenSeparator = false;
    while (i < token.size()) {
        if (isAsciiDigit(token[i])) {
            (seenSeparator ? p.fraction : p.whole) += static_cast<char>(token[i].unicode());
            ++i;
        } else if (!seenSeparator && !separator.isEmpty() && token.sliced(i).startsWith(separator)) {
            seenSeparator = true;
            // The separator may be longer than one character, so the step is its whole length.
            i += separator.size();
        } else {
            break;
        }
    }
    // A lone separator gets through here with no digits at all; leadingPower then finds no
    // non-zero digit and numberToken returns zero.
    if (p.whole.empty() && p.fraction.empty() && !seenSeparator)
        return std::nullopt;
    if (i < token.size() && (token[i] == u'E' || token[i] == u'e')) {
        ++i;
        if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) {
            p.exponentNegative = token[i] == u'-';
            ++i;
        }
        while (i < token.size() && isAsciiDigit(token[i]))
            p.exponent += static_cast<char>(token[i++].unicode());
    }
    if (i != token.size())
        return std::nullopt;
    return p;
}

// Power of ten of the leading non-zero digit, saturated far beyond any float;
// nothing when every digit is zero.
std::optional<long long> leadingPower(const NumberParts& p)
{
    // "120" gives 2 and "0.05" gives -2, before the exponent is added. Leading zeros in the whole
    // part do not count.
    long long power = 0;
    if (const auto k = p.whole.find_first_not_of('0'); k != std::string::npos) {
        power = static_cast<long long>(p.whole.size() - k) - 1;
    } else if (const auto f = p.fraction.find_first_not_of('0'); f != std::string::npos) {
        power = -static_cast<long long>(f) - 1;
    } else {
        return std::nullopt;
    }
    long long exponent = 0;
    // The cap keeps an exponent of any length from overflowing; at that size the result is
    // normally far outside the limits numberToken tests.
    for (char c : p.exponent)
        exponent = std::min(exponent * 10 + (c - '0'), 1000000000LL);
    return p.exponentNegative ? power - exponent : power + exponent;
}

} // namespace

QString decimalSeparatorOf(const QLocale& locale)
{
    const QString separator = locale.decimalPoint();
    return separator.isEmpty() ? QStringLiteral(".") : separator;
}

std::optional<float> numberToken(QStringView token, QStringView decimalSeparator)
{
    const QStringView separator = decimalSeparator.isEmpty() ? QStringView(u".") : decimalSeparator;
    const auto parts = splitNumber(token, separator);
    if (!parts)
        return std::nullopt;
    const float zero = parts->negative ? -0.0f : 0.0f;
    const auto power = leadingPower(*parts);
    if (!power)
        return zero;
    // Far outside the float range the answer is known without parsing, and
    // the exponent handed to the parser stays small.
    if (*power > 100)
        return std::nullopt;
    if (*power < -100)
        return zero;

    // The token is written anew for std::from_chars, which takes only a full stop as separator and
    // no leading plus. An empty side is filled with "0".
    std::string text = parts->negative ? "-" : "";
    text += parts->whole.empty() ? "0" : parts->whole;
    text += '.';
    text += parts->fraction.empty() ? "0" : parts->fraction;
    // A bare "E" is dropped: from_chars would stop in front of it, and the check on the end of the
    // text would then reject the token.
    if (!parts->exponent.empty())
        text += (parts->exponentNegative ? "e-" : "e") + parts->exponent;

    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports too large and too small with the same error, so the power decides: 1e39
    // is no number, 1e-60 is zero.
    if (error == std::errc::result_out_of_range)
        return *power < 0 ? std::optional<float>(zero) : std::nullopt;
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

QString notAFloatMessage(const QString& token)
{
    return u'\'' + quoteRemote(token) + QStringLiteral("' is not a valid floating point value");
}

float temperatureFromToken(const QString& token, QStringView decimalSeparator)
{
    if (const auto value = numberToken(token, decimalSeparator))
        return *value;
    throw Failure(notAFloatMessage(token));
}

// Works on the exact decimal digits in integers, so the rounding never acts on a value that was
// already rounded. The sign is dropped, and zero leaves early because it has no leading digit to
// count from.
QString hoursText(double hours, QStringView decimalSeparator)
{
    if (std::isnan(hours))
        return QStringLiteral("NAN");
    hours = std::fabs(hours);
    if (std::isinf(hours))
        return QStringLiteral("INF");
    const QString separator = decimalSeparator.isEmpty() ? QStringLiteral(".") : decimalSeparator.toString();
    if (hours == 0.0)
        return u'0' + separator + u'0';

    // hours = mantissa * 2^binaryExponent exactly; written out as the integer
    // `digits` times 10^decimalExponent, that is every digit of its expansion.
    using boost::multiprecision::cpp_int;
    int binaryExponent = 0;
    const double fraction = std::frexp(hours, &binaryExponent);
    // frexp gives a fraction from 0.5 up to but not including 1. A double holds 53 significant
    // bits, so scaling by 2^53 gives a whole number and the cast loses nothing.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    binaryExponent -= 53;
    cpp_int scaled = mantissa;
    int decimalExponent = 0;
    if (binaryExponent >= 0) {
        scaled <<= binaryExponent;
    } else {
        // Dividing by 2^k equals multiplying by 5^k and dividing by 10^k, which keeps the digits
        // whole: 3 / 2^2 is 3 * 25 / 10^2, that is 75 with decimal exponent -2.
        scaled *= boost::multiprecision::pow(cpp_int(5), static_cast<unsigned>(-binaryExponent));
        decimalExponent = binaryExponent;
    }
    const std::string digits = scaled.str();
    // Power of ten of the first digit: "75" with exponent -2 gives -1, the tenths of 0.75.
    const int leading = static_cast<int>(digits.size()) - 1 + decimalExponent;
    auto digitAt = [&](int power) -> int {
        // Places before the first digit or after the last read as 0, so the loops below need no
        // bounds of their own.
        const int index = leading - power;
        return index >= 0 && index < static_cast<int>(digits.size()) ? digits[static_cast<std::size_t>(index)] - '0'
                                                                     : 0;
    };

    // Keep the places down to `lowest`; only the first dropped digit decides.
    const int lowest = std::max(leading - 2, -1);
    int kept = 0;
    // Below 0.1 the first digit lies under `lowest`, so the loop starts at `lowest` and keeps 0.
    // 0.04 therefore ends as "0.0", while 0.06 is carried up to "0.1".
    for (int power = std::max(leading, lowest); power >= lowest; --power)
        kept = kept * 10 + digitAt(power);
    if (digitAt(lowest - 1) >= 5)
        ++kept;

    // `kept` counts tenths here, and a carry needs no special care: 99.96 keeps 999, rounds to
    // 1000 and gives "100.0".
    if (lowest == -1)
        return QString::number(kept / 10) + separator + QString::number(kept % 10);
    // `kept` counts whole hours here. 999.6 rounds to 1000 and falls through to the scientific
    // form, giving "1E3".
    if (lowest == 0 && kept < 1000)
        return QString::number(kept) + separator + u'0';

    // Three kept digits, or 1000 after a carry.
    int power = lowest + 2;
    if (kept == 1000) {
        kept = 100;
        ++power;
    }
    QString text = QString::number(kept / 100);
    const int second = kept / 10 % 10;
    const int third = kept % 10;
    // A zero in second place is written only when a third digit follows it: 105 gives "1.05", 120
    // gives "1.2" and 100 gives "1".
    if (second != 0 || third != 0) {
        text += separator + QString::number(second);
        if (third != 0)
            text += QString::number(third);
    }
    return text + u'E' + QString::number(power);
}

} // namespace kx53

#pragma GCC diagnostic pop

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Failure.h"
#include "interpret/Numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>

using namespace kx53;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// An empty value means that numberToken must refuse the token; otherwise it must return exactly
// this float.
struct TokenCase {
    QString token;
    std::optional<float> value;
};

// Checks one table against a single separator. ASSERT_EQ returns from this function, so a case
// whose success or refusal differs from the table ends the run through the rest of that table.
void expectTokens(const std::vector<TokenCase>& cases, const QString& separator)
{
    for (const auto& c : cases) {
        const auto got = numberToken(c.token, separator);
        // Some tokens run to hundreds of zeros, so the label quotes their first 40 characters
        // only.
        const std::string label = "'" + c.token.left(40).toStdString() + "' with '" + separator.toStdString() + "'";
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << label;
        if (got) {
            EXPECT_EQ(*got, *c.value) << label;
            // -0.0f compares equal to 0.0f, so the sign needs a check of its own: "-." and
            // "-1e-50" must keep their minus.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << label;
        }
    }
}

} // namespace

// Digits may be missing on either side of the separator, or on both, and an exponent without
// digits is dropped, so "1E" and "1e+" read as 1. Range is judged on the final value, not on its
// parts: a 1 with 60 zeros is beyond a float, yet with e-60 it gives 1. Values too small for a
// float become zero with the sign kept.
TEST(NumberToken, FullStopSeparator)
{
    expectTokens(
        {
            {q("21.5"), 21.5f},
            {q("-7.5"), -7.5f},
            {q("+3"), 3.0f},
            {q("19."), 19.0f},
            {q(".5"), 0.5f},
            {q("."), 0.0f},
            {q("-."), -0.0f},
            {q("007"), 7.0f},
            {q("1E3"), 1000.0f},
            {q("1e-2"), 0.01f},
            {q("2.5E+1"), 25.0f},
            {q("1E"), 1.0f},
            {q("1e+"), 1.0f},
            {q(".5e1"), 5.0f},
            {q("-0"), -0.0f},
            {q("19.2"), 19.2f},
            {q("0.1"), 0.1f}, // rounded once, straight to single precision
            {q("3.4028235e38"), FLT_MAX},
            {q("-3.4028235e38"), -FLT_MAX},
            {q("1e-45"), 1e-45f}, // smallest subnormal
            {q("1e-50"), 0.0f},
            {q("-1e-50"), -0.0f},
            {q("0.") + QString(400, u'0') + q("1"), 0.0f},
            {q("0e999999999999999999"), 0.0f},
            {QString(50, u'0') + q("1") + q(".0e-1"), 0.1f},
            {q("1") + QString(60, u'0') + q("e-60"), 1.0f},
        },
        q("."));
}

// Too large a value is refused, unlike too small a one. The edge lies where rounding to the
// nearest float would pass FLT_MAX: 3.4028235e38 still rounds to it, 3.4028236e38 does not. Blanks
// at either end are refused as well, so the token must be cut out cleanly beforehand.
TEST(NumberToken, Failures)
{
    expectTokens(
        {
            {q(""), {}},
            {q("+"), {}},
            {q("-"), {}},
            {q("E5"), {}},
            {q("e"), {}},
            {q("1.2.3"), {}},
            {q("21.5 "), {}},
            {q(" 21.5"), {}},
            {q("21,5"), {}},
            {q("0x10"), {}},
            {q("1e5x"), {}},
            {q("abc"), {}},
            {q("inf"), {}},
            {q("nan"), {}},
            {q("--1"), {}},
            {q("1e--1"), {}},
            {q("1e1.5"), {}},
            {q("1 2"), {}},
            {q("\u0661"), {}}, // an Arabic-Indic digit
            {q("3.5e38"), {}},
            {q("1e39"), {}},
            {q("-1e39"), {}},
            {q("3.4028236e38"), {}},
            {q("1") + QString(400, u'0'), {}},
            {q("1e999999999999999999"), {}},
        },
        q("."));
}

// The comma replaces the full stop and is not accepted beside it: "21.5" is refused here although
// it reads well with the other separator.
TEST(NumberToken, CommaSeparator)
{
    expectTokens(
        {
            {q("21,5"), 21.5f},
            {q(",5"), 0.5f},
            {q("-7,5e1"), -75.0f},
            {q("19"), 19.0f},
            {q("21.5"), {}},
            {q("1,2,3"), {}},
        },
        q(","));
}

// temperatureFromToken throws where numberToken returns no value. The message itself has no full
// stop; withFullStop adds one.
TEST(NumberToken, FailureMessageQuotesTheToken)
{
    EXPECT_EQ(notAFloatMessage(q("")), q("'' is not a valid floating point value"));
    EXPECT_EQ(temperatureFromToken(q("-7.5"), u"."), -7.5f);
    for (const char* token : {"", "9.2x", "1e39"}) {
        try {
            temperatureFromToken(q(token), u".");
            // Reached only if the call returned; without this line a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no failure for '" << token << "'";
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), u'\'' + q(token) + q("' is not a valid floating point value"));
            EXPECT_EQ(withFullStop(f.message()), f.message() + u'.');
        }
    }
}

TEST(DecimalSeparator, FromTheLocale)
{
    EXPECT_EQ(decimalSeparatorOf(QLocale::c()), q("."));
    EXPECT_EQ(decimalSeparatorOf(QLocale(QLocale::German, QLocale::Germany)), q(","));
}

// The layout depends on the size. Below 100 one decimal is kept; from 100 the value is rounded to
// a whole number and shown with a 0 after the separator, so 123.4 gives 123.0; once rounding
// reaches 1000 the text turns scientific and drops trailing zeros, so 999.6 gives 1E3 and 960000
// gives 9.6E5.
TEST(HoursText, ThreeSignificantDigitsAtMostOneDecimal)
{
    struct Case {
        double hours;
        const char* text;
    };
    // Several inputs sit next to a rounding edge on purpose. The halves such as 0.25 are exact in
    // binary, while 0.95 is stored slightly below its decimal and so must not round up.
    const Case cases[] = {
        // The examples every build must reproduce.
        {0.84, "0.8"},
        {0.96, "1.0"},
        {5.46, "5.5"},
        {12.34, "12.3"},
        {99.96, "100.0"},
        {123.4, "123.0"},
        {999.4, "999.0"},
        {999.6, "1E3"},
        {1234, "1.23E3"},
        {960000, "9.6E5"},
        {957300, "9.57E5"},
        {5.0, "5.0"},
        {0.0, "0.0"},
        {0.04, "0.0"},
        // Half up, on exactly representable halves.
        {0.25, "0.3"},
        {9.75, "9.8"},
        {99.75, "99.8"},
        {999.5, "1E3"},
        {1225, "1.23E3"},
        {1235, "1.24E3"},
        {9995, "1E4"},
        {1005, "1.01E3"},
        {1050, "1.05E3"},
        {1500, "1.5E3"},
        // The double nearest the decimal lies above it: rounds up ...
        {0.05, "0.1"},
        {99.95, "100.0"},
        // ... or below it: the exact expansion rounds down.
        {0.95, "0.9"},
        {9.95, "9.9"},
        // Only the first dropped digit counts; no rounding in two steps.
        {0.049, "0.0"},
        {0.0449, "0.0"},
        {12.3499, "12.3"},
        {1244.9, "1.24E3"},
        {1e20, "1E20"},
        {1.5e300, "1.5E300"},
        {5e-324, "0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hoursText(c.hours, u"."), q(c.text)) << c.hours;
}

// The separator appears only when a digit follows it, which is why 1000 gives 1E3 with no comma.
TEST(HoursText, UsesTheSeparatorGiven)
{
    EXPECT_EQ(hoursText(0.84, u","), q("0,8"));
    EXPECT_EQ(hoursText(1234, u","), q("1,23E3"));
    EXPECT_EQ(hoursText(123.4, u","), q("123,0"));
    EXPECT_EQ(hoursText(1000, u","), q("1E3"));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers as the operator's regional settings write them: the temperatures
// read from the page and the hours of the clock alarm.
#include <QLocale>
#include <QString>
#include <QStringView>

#include <optional>

namespace kx53 {

// The locale's decimal separator, or a full stop when it gives none.
QString decimalSeparatorOf(const QLocale& locale);

// An optional sign, digits with at most one decimal separator among or after
// them (at least a digit or the separator), then optionally "E" or "e", an
// optional sign and any number of digits. Nothing else, not even a blank.
// A value too large for single precision is no number; one too small to be
// told from zero becomes zero.
std::optional<float> numberToken(QStringView token, QStringView decimalSeparator);

// The failure text for a token that is no number, the token quoted with
// quoteRemote. The top-level handler adds the full stop.
QString notAFloatMessage(const QString& token);

// numberToken, throwing kx53::Failure with notAFloatMessage when it fails.
float temperatureFromToken(const QString& token, QStringView decimalSeparator);

// Hours for the clock alarm: the exact decimal value of `hours` rounded half
// up to three significant digits and at most one decimal; below 1000 in fixed
// form with one decimal ("0.8", "100.0", "999.0"), from 1000 on in scientific
// form without trailing zeros ("1E3", "1.23E3", "9.6E5").
QString hoursText(double hours, QStringView decimalSeparator);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Character classes of the protocols and files the program reads: plain
// ASCII, never the locale's or Unicode's wider idea of a digit.
#include <QChar>

namespace kx53 {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

} // namespace kx53

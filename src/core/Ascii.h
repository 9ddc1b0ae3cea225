// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Character classes of the protocols and files the program reads: plain
// ASCII, never the locale's or Unicode's wider idea of a digit.
#include <QByteArrayView>
#include <QChar>

namespace kx53 {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
// A blank inside a line: space or tab.
constexpr bool isAsciiBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a hexadecimal digit in either letter case; false for anything else.
constexpr bool asciiHexDigit(char c, unsigned& value)
{
    if (c >= '0' && c <= '9')
        value = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        value = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

// Equal but for the letter case of ASCII letters.
inline bool sameAsciiText(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Without the blanks at either end.
inline QByteArrayView trimmedAsciiBlanks(QByteArrayView v)
{
    while (!v.isEmpty() && isAsciiBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isAsciiBlank(v.back()))
        v.chop(1);
    return v;
}

} // namespace kx53

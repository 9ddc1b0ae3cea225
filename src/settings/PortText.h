// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "core/Ascii.h"

#include <QString>

namespace kx53 {

// The port text enables reading when it has at least one character and
// every character is an ASCII digit; its value is not limited.
inline bool isValidPortText(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!isAsciiDigit(c))
            return false;
    return true;
}

} // namespace kx53

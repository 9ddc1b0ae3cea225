// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RemoteText.h"

namespace kx53 {

QString quoteRemote(QStringView text)
{
    if (text.size() <= kQuoteLimit)
        return text.toString();
    // Never half of a character written as a surrogate pair.
    const qsizetype kept = text[kQuoteLimit - 1].isHighSurrogate() ? kQuoteLimit - 1 : kQuoteLimit;
    return text.first(kept).toString() + QStringLiteral("... [cut, %1 characters in all]").arg(text.size());
}

} // namespace kx53

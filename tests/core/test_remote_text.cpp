// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RemoteText.h"

#include <gtest/gtest.h>

using namespace kx53;

// Checks that quoteRemote returns a text of up to kQuoteLimit characters unchanged, and cuts a
// longer one there with a mark giving its full length.
TEST(QuoteRemote, LongTextsAreCutWithAMarkThatSaysSo)
{
    const QString limit(kQuoteLimit, u'a');
    // A character outside the 16-bit range, as two halves.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    struct Case {
        const char* name;
        QString text;
        QString quoted;
    };
    // Lengths count 16-bit units. In the last case 255 + 2 + 1 make 258, and a cut at 256 would
    // split the pair, so both halves go and 255 characters stay.
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"short, markup and blanks kept", QStringLiteral("<b>21.5  19.2</b>"), QStringLiteral("<b>21.5  19.2</b>")},
        {"exactly the limit", limit, limit},
        {"one over", limit + u'b', limit + QStringLiteral("... [cut, 257 characters in all]")},
        {"a megabyte line", QString(1'000'000, u'x'),
         QString(kQuoteLimit, u'x') + QStringLiteral("... [cut, 1000000 characters in all]")},
        {"pair across the limit", QString(kQuoteLimit - 1, u'a') + clef + u'z',
         QString(kQuoteLimit - 1, u'a') + QStringLiteral("... [cut, 258 characters in all]")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoteRemote(c.text).toStdString(), c.quoted.toStdString()) << c.name;
}

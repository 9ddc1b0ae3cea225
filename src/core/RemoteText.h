// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text that came from the watched site (a page line, a token, a reason
// phrase) quoted in a warning, an alarm, a caption or a box. The site can send
// a line of any length; quoted whole, it would make each entry or caption cost
// the window time and memory in proportion to it.
#include <QString>
#include <QStringView>

namespace kx53 {

// Characters of a remote text kept in a quote: far more than any line the
// status page is meant to have, and little enough to lay out at once.
inline constexpr qsizetype kQuoteLimit = 256;

// The text whole when it has at most kQuoteLimit characters; otherwise its
// first kQuoteLimit characters followed by a mark that tells it was cut and
// how long it was. The data file never takes its text from here.
QString quoteRemote(QStringView text);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogEntry.h"

#include "core/Clock.h"

#include <algorithm>

namespace kx53 {

// Pure functions for the log windows: one formats an entry, one picks the next flash colours and
// one derives the window and list sizes.
QString logEntryLine(int index, const QDateTime& when, const QString& message)
{
    return QString::number(index) + QLatin1String(": @") + shortDateText(when.date()) + QLatin1Char(' ')
        + longTimeText(when.time()) + QLatin1String(": ") + message;
}

ListColours nextFlashColours(const QColor& currentBackground, const QColor& first, const QColor& second)
{
    // Feeding each result's background back in makes successive calls alternate between the two
    // pairs.
    if (currentBackground != first)
        return {first, second};
    return {second, first};
}

LogWindowSizes logWindowSizes(int outerWidth, int outerHeight)
{
    LogWindowSizes s;
    // An outer size of 60 by 50 becomes 80 by 90, with a list of 50 by 20.
    s.outerWidth = std::max(outerWidth, 80);
    s.listWidth = s.outerWidth - 30;
    s.outerHeight = std::max(outerHeight, 90);
    s.listHeight = s.outerHeight - 70;
    return s;
}

} // namespace kx53

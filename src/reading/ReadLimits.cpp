// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/ReadLimits.h"

#include <algorithm>

namespace kx53 {

// Picks the shorter time bound for one read and words its expiry: 300000 ms against a 120000 ms
// interval gives 120000 - 6000 = 114000.
int readTimeLimitMs(int limitMs, int intervalMs)
{
    if (intervalMs <= 0)
        return std::max(1, limitMs);
    return std::max(1, std::min(limitMs, intervalMs - intervalMs / 20));
}

QString readTimeLimitText(int limitMs)
{
    return QStringLiteral("Read ended: the page was not complete after %1 seconds")
        .arg(QString::number(limitMs / 1000.0));
}

} // namespace kx53

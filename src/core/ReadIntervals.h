// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The read intervals an operator may pick: the window's six buttons, from
// "2 Min" to "2 Hour" in their order, and --interval of the window and of the
// service. Named here once; every list of them, and every text that lists
// them, comes from this table.
#include <QString>

#include <algorithm>
#include <array>

namespace kx53 {

inline constexpr std::array<int, 6> kReadIntervalMinutes = {2, 10, 20, 30, 60, 120};

constexpr bool isReadInterval(int minutes)
{
    return std::find(kReadIntervalMinutes.begin(), kReadIntervalMinutes.end(), minutes) != kReadIntervalMinutes.end();
}

// The interval as the watch's timer takes it: 2 minutes are 120000.
constexpr int readIntervalMs(int minutes) { return minutes * 60 * 1000; }

// For a button that names its minutes: a number not in the table does not
// compile.
consteval int intervalButtonMs(int minutes)
{
    if (!isReadInterval(minutes))
        throw "not one of kReadIntervalMinutes";
    return readIntervalMs(minutes);
}

// "2, 10, 20, 30, 60 or 120", for the texts that list them.
inline QString readIntervalChoices()
{
    QString text;
    for (std::size_t i = 0; i < kReadIntervalMinutes.size(); ++i) {
        if (i > 0)
            text += i + 1 == kReadIntervalMinutes.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += QString::number(kReadIntervalMinutes[i]);
    }
    return text;
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The activity log keeps at most 200 lines before each append, so it never
// holds more than 201.

namespace kx53 {

constexpr int kActivityLogKeptBeforeAppend = 200;

// How many of the oldest lines go before one more line is appended.
constexpr int activityLinesToDrop(int linesNow)
{
    return linesNow > kActivityLogKeptBeforeAppend ? linesNow - kActivityLogKeptBeforeAppend : 0;
}

} // namespace kx53

#pragma once
// The activity log keeps at most 200 lines before each append, so it never
// holds more than 201.

namespace kx53 {

constexpr int kActivityLogKeptBeforeAppend = 200;

// How many of the oldest lines go before one more line is appended to a pane
// that keeps at most `keepBefore` lines before each append.
constexpr int linesToDropBeforeAppend(int linesNow, int keepBefore)
{
    return linesNow > keepBefore ? linesNow - keepBefore : 0;
}

constexpr int activityLinesToDrop(int linesNow)
{
    return linesToDropBeforeAppend(linesNow, kActivityLogKeptBeforeAppend);
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bounds of one read, so that a peer that never stops sending can neither
// hold the read cycle past the next tick nor fill the disk.
#include <QString>

namespace kx53 {

// A read ends after this long at most, and never later than the reading
// interval allows.
constexpr int kReadTimeLimitMs = 5 * 60 * 1000;
// The scratch file never grows past this.
constexpr qint64 kScratchLimitBytes = qint64{256} * 1024 * 1024;

// The shorter of limitMs and the interval, less a twentieth of the interval,
// so that a read held to its limit has ended before the next tick is due
// (a tick that finds a read still waiting reads nothing).
int readTimeLimitMs(int limitMs, int intervalMs);

// What the warning and the activity log say when a read ran out of time.
QString readTimeLimitText(int limitMs);

} // namespace kx53

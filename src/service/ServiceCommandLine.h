// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of the windowless service, `kx53 --headless ...`: the
// program's one command line (core/CommandLine.h) as the service takes it.
// Unlike the window, it refuses what it does not know: a service started
// with a mistyped option should fail at once, not watch with defaults.
#include "core/CommandLine.h"

#include <QString>

namespace kx53 {

// Without --interval.
constexpr int kServiceIntervalMinutes = 2;

// The minutes the service reads at.
inline int serviceIntervalMinutes(const CommandLine& commandLine)
{
    return commandLine.intervalMinutes.value_or(kServiceIntervalMinutes);
}

// The text that `kx53 --headless --help` prints.
QString serviceUsage();

} // namespace kx53

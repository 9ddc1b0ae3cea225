// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of the windowless service, `kx53 --headless ...`. Unlike
// the window's, it refuses what it does not know: a service started with a
// mistyped option should fail at once, not watch with defaults.
#include <QString>
#include <QStringList>

#include <optional>

namespace kx53 {

struct ServiceCommandLine {
    int intervalMinutes = 2;
    std::optional<QString> metrics; // --metrics HOST:PORT, as given
    bool helpRequested = false;
    QString error; // set when the run must not start
};

// True when the arguments (program name first) ask for the service.
bool asksForHeadless(const QStringList& arguments);

ServiceCommandLine parseServiceArguments(const QStringList& arguments);

// The text that `kx53 --headless --help` prints.
QString serviceUsage();

} // namespace kx53

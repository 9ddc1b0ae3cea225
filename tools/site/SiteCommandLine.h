// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of kx53-site.
#include "SitePage.h"

#include <QHostAddress>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kx53::site {

struct CommandLine {
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 port = 0;
    SiteSettings settings;
    std::optional<std::uint64_t> seed; // none: a fresh one every run
    // Both set: https with this certificate (chain) and key, PEM files.
    QString certificateFile;
    QString keyFile;
    bool helpRequested = false;
};

// Reads the arguments (the program name first). Returns the reason they
// were refused, empty when `out` holds them.
QString parseCommandLine(const QStringList& arguments, CommandLine& out);

// The text that --help prints.
QString commandLineHelp();

} // namespace kx53::site

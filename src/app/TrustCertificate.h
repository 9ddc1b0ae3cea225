// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kx53 --trust-certificate HOST[:PORT]: a command for the terminal, with no
// window. It shows the certificate a device presents, asks whether to trust
// it, and on "y" pins it for that host and port beside the settings file, for
// the Watcher's next start.
#include <QString>
#include <QTextStream>

#include <functional>
#include <optional>

namespace kx53 {

struct TrustCommandIo {
    QTextStream* out = nullptr;
    QTextStream* err = nullptr;
    // Shows the question and returns the line typed; nullopt when there is no
    // terminal to ask on.
    std::function<std::optional<QString>(const QString& question)> ask;
    QString settingsPath;
    int timeoutMs = 0;
};

// Returns the exit status: 0 trusted (or trusted already), 1 nothing changed,
// 2 a wrong argument.
int trustCertificateCommand(const QString& target, const TrustCommandIo& io);

// The command as the program runs it, on the process's terminal and in the
// current folder.
int runTrustCertificate(const QString& target, int argc, char** argv);

} // namespace kx53

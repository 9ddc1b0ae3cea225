// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one command line of kx53, read the same way by each of its programs:
// the window, the service (`kx53 --headless`, and kx53-headless, which it
// hands over to) and the trust command (`kx53 --trust-certificate`). One
// table in CommandLine.cpp names every option, whether it takes a value and
// which programs take it; an option is a line there and a field here.
#include <QString>
#include <QStringList>

#include <optional>

namespace kx53 {

enum class Program { Window, Service, TrustCommand };

struct CommandLine {
    Program program = Program::Window;
    bool startupNotice = true;          // any argument at all suppresses it
    bool helpRequested = false;         // --help or -h
    std::optional<int> intervalMinutes; // --interval: one of kReadIntervalMinutes
    bool startReading = false;          // --start
    bool openHistory = false;           // --history
    std::optional<QString> metrics;     // --metrics HOST:PORT as given; empty turns the listener off
    QString webConfigFile;              // --web.config.file FILE: the listener's TLS and users
    bool webSystemdSocket = false;      // --web.systemd-socket: listen on the socket systemd passed
    QString trustTarget;                // --trust-certificate HOST[:PORT]
    QString sitesDir;                   // --sites DIR: a fleet of the sites in DIR's folders
    bool checkConfig = false;           // --check-config: say what would be watched, read nothing
    bool verbose = false;               // --verbose: the activity of every read in the journal
    bool testAlert = false;             // --test-alert: a test message to every alert channel, then exit
    QString error;                      // the first misuse; the run does not start
};

// Reads the arguments, the program's name first. The program is chosen first
// (--trust-certificate, else --headless, else the window), unless `program`
// says which it is, as the windowless program does. An option's value is
// the argument after it, whatever it is, or what follows "=" in
// --option=value; a later value replaces an earlier one. The window and the
// trust command leave alone what is not theirs (it only suppresses the
// start-up notice); the service refuses it, as a service started with a
// mistyped option must not watch with defaults.
CommandLine parseCommandLine(const QStringList& arguments, std::optional<Program> program = std::nullopt);

// What a run refused for a misused option prints on standard error before
// it ends with status 2: the error, then where to read more.
QString commandLineMistakeText(const CommandLine& commandLine);

} // namespace kx53

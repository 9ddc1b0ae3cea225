// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ServiceCommandLine.h"

#include "core/ReadIntervals.h"

namespace kx53 {

// Builds the help text of the windowless service from one fixed block of text with two gaps in it.
// The interval choices come from readIntervalChoices() and the default from
// kServiceIntervalMinutes, the same constant serviceIntervalMinutes() falls back on when no
// interval is given, so the help and the running service agree on the default. The rest is plain
// text typed in here. The function reads no settings and keeps no state; it returns the finished
// text, line breaks included, and leaves the printing and the exit status to its caller.
QString serviceUsage()
{
    return QStringLiteral("Usage: kx53 --headless [--interval MINUTES]\n"
                          "                       [--metrics HOST:PORT | --web.systemd-socket]\n"
                          "                       [--web.config.file FILE] [--help]\n"
                          "       kx53 --headless --sites DIR [--interval MINUTES]\n"
                          "                       [--metrics HOST:PORT | --web.systemd-socket]\n"
                          "                       [--web.config.file FILE] [--verbose] [--check-config]\n"
                          "\n"
                          "Watches the site without a window and without a display, as a service:\n"
                          "reads at once and then at every interval, writes each reading to the data\n"
                          "file KX53d<yyyymmddhhmm>.txt and applies the alarm rules. The settings\n"
                          "file KX53ini.txt of the folder it runs in says what to watch, as for the\n"
                          "window; the service never writes it. It does not start where another\n"
                          "Watcher, with a window or without, works in the folder.\n"
                          "\n"
                          "  --interval MINUTES  %1 (default %2)\n"
                          "  --metrics HOST:PORT serve /metrics (Prometheus) and /status (JSON) there;\n"
                          "                      a port alone listens on 127.0.0.1, an empty value\n"
                          "                      turns the listener off. Without it, [Metrics]\n"
                          "                      Listen= in the settings file, if any.\n"
                          "  --web.config.file FILE\n"
                          "                      guard the metrics as FILE says, a YAML file as\n"
                          "                      Prometheus exporters read it: tls_server_config\n"
                          "                      (cert_file, key_file, client_ca_file,\n"
                          "                      client_auth_type, min_version TLS12 or TLS13) serves\n"
                          "                      https; basic_auth_users (NAME: bcrypt hash) asks\n"
                          "                      every request for a user. Its file names are\n"
                          "                      relative to its folder. A file that cannot be used\n"
                          "                      stops the start; SIGHUP reads it again\n"
                          "  --web.systemd-socket\n"
                          "                      serve on the socket systemd passed (kx53.socket)\n"
                          "                      instead of binding one; none passed stops the start\n"
                          "  --sites DIR         watch many sites in one process: every folder of DIR\n"
                          "                      that holds a KX53ini.txt is a site named after its\n"
                          "                      folder (letters, digits, \"-\", \"_\", \".\"), which\n"
                          "                      keeps its data files and scratch copy there. Each\n"
                          "                      site reads at a phase of its own within the\n"
                          "                      interval; DIR's own KX53ini.txt may bound the reads\n"
                          "                      at once ([Fleet] ReadsAtOnce=, default 256). Every\n"
                          "                      journal line names its site, and /metrics carries\n"
                          "                      site=\"<name>\" on each site's series.\n"
                          "  --verbose           with --sites: the activity of every read, <7>\n"
                          "  --check-config      with --sites: print what would be watched and every\n"
                          "                      problem, read no site, exit 0 (none) or 1\n"
                          "  -h, --help          print this text and exit\n"
                          "\n"
                          "Warnings and alarms go to standard error, one line each, with the\n"
                          "priority prefix the system journal reads: <4> warning, <2> alarm,\n"
                          "<3> error, <6> readings, <7> the activity of each read.\n"
                          "SIGHUP reads the settings file again (with --sites: DIR again, a new\n"
                          "folder starting, a removed one stopping) and the web configuration;\n"
                          "SIGTERM or SIGINT end the run.\n"
                          "Exit status: 0 after SIGTERM or SIGINT, 1 when the run could not start\n"
                          "(another Watcher works in the folder, a web configuration that cannot\n"
                          "be used, say) or end cleanly (the reason\n"
                          "on standard error), 2 for a wrong option.\n")
        .arg(readIntervalChoices())
        .arg(kServiceIntervalMinutes);
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ServiceCommandLine.h"

#include "core/ReadIntervals.h"

namespace kx53 {

QString serviceUsage()
{
    return QStringLiteral("Usage: kx53 --headless [--interval MINUTES] [--metrics HOST:PORT] [--help]\n"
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
                          "  -h, --help          print this text and exit\n"
                          "\n"
                          "Warnings and alarms go to standard error, one line each, with the\n"
                          "priority prefix the system journal reads: <4> warning, <2> alarm,\n"
                          "<3> error, <6> readings, <7> the activity of each read.\n"
                          "SIGHUP reads the settings file again; SIGTERM or SIGINT end the run.\n"
                          "Exit status: 0 after SIGTERM or SIGINT, 1 when the run could not start\n"
                          "(another Watcher works in the folder, say) or end cleanly (the reason\n"
                          "on standard error), 2 for a wrong option.\n")
        .arg(readIntervalChoices())
        .arg(kServiceIntervalMinutes);
}

} // namespace kx53

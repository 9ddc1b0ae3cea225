// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ServiceCommandLine.h"

#include <array>

namespace kx53 {

namespace {

constexpr std::array<int, 6> kIntervalMinutes = {2, 10, 20, 30, 60, 120};

// "--name value" or "--name=value"; advances i past what it took.
std::optional<QString> optionValue(const QStringList& arguments, qsizetype& i, QStringView name, QString& error)
{
    const QString& a = arguments[i];
    if (a.size() > name.size() && a.startsWith(name) && a[name.size()] == u'=')
        return a.mid(name.size() + 1);
    if (a != name)
        return std::nullopt;
    if (i + 1 >= arguments.size()) {
        error = name.toString() + QStringLiteral(" needs a value");
        return QString();
    }
    return arguments[++i];
}

} // namespace

bool asksForHeadless(const QStringList& arguments)
{
    return arguments.size() > 1 && arguments.mid(1).contains(QStringLiteral("--headless"));
}

ServiceCommandLine parseServiceArguments(const QStringList& arguments)
{
    ServiceCommandLine result;
    for (qsizetype i = 1; i < arguments.size() && result.error.isEmpty(); ++i) {
        const QString& a = arguments[i];
        if (a == u"--headless")
            continue;
        if (a == u"--help" || a == u"-h") {
            result.helpRequested = true;
        } else if (auto interval = optionValue(arguments, i, u"--interval", result.error)) {
            if (!result.error.isEmpty())
                break;
            bool ok = false;
            const int minutes = interval->toInt(&ok);
            if (ok && std::find(kIntervalMinutes.begin(), kIntervalMinutes.end(), minutes) != kIntervalMinutes.end())
                result.intervalMinutes = minutes;
            else
                result.error = QStringLiteral("--interval takes 2, 10, 20, 30, 60 or 120 (minutes), not \"%1\"")
                                   .arg(interval->left(40));
        } else if (auto metrics = optionValue(arguments, i, u"--metrics", result.error)) {
            if (result.error.isEmpty())
                result.metrics = *metrics;
        } else {
            result.error = QStringLiteral("unknown option \"%1\" in --headless mode").arg(a.left(40));
        }
    }
    return result;
}

QString serviceUsage()
{
    return QStringLiteral("Usage: kx53 --headless [--interval MINUTES] [--metrics HOST:PORT] [--help]\n"
                          "\n"
                          "Watches the site without a window and without a display, as a service:\n"
                          "reads at once and then at every interval, writes each reading to the data\n"
                          "file KX53d<yyyymmddhhmm>.txt and applies the alarm rules. The settings\n"
                          "file KX53ini.txt of the folder it runs in says what to watch, as for the\n"
                          "window; the service never writes it.\n"
                          "\n"
                          "  --interval MINUTES  2, 10, 20, 30, 60 or 120 (default 2)\n"
                          "  --metrics HOST:PORT serve /metrics (Prometheus) and /status (JSON) there;\n"
                          "                      a port alone listens on 127.0.0.1. Without it,\n"
                          "                      [Metrics] Listen= in the settings file, if any.\n"
                          "  -h, --help          print this text and exit\n"
                          "\n"
                          "Warnings and alarms go to standard error, one line each, with the\n"
                          "priority prefix the system journal reads: <4> warning, <2> alarm,\n"
                          "<3> error, <6> readings, <7> the activity of each read.\n"
                          "SIGHUP reads the settings file again; SIGTERM or SIGINT end the run.\n"
                          "Exit status: 0 after SIGTERM or SIGINT, 1 when the run could not start\n"
                          "or end cleanly (the reason on standard error), 2 for a wrong option.\n");
}

} // namespace kx53

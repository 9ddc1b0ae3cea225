// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CommandLine.h"

#include "core/ReadIntervals.h"

#include <algorithm>
#include <vector>

namespace kx53 {

namespace {

using namespace Qt::Literals::StringLiterals;

// Gives each program one bit by its place in the enum: Window 1, Service 2, TrustCommand 4. A row
// of kOptions can then or together the programs that take it, as --help does with 7.
constexpr unsigned forProgram(Program program) { return 1u << static_cast<unsigned>(program); }
constexpr unsigned kWindow = forProgram(Program::Window);
constexpr unsigned kService = forProgram(Program::Service);
constexpr unsigned kTrust = forProgram(Program::TrustCommand);

// Takes the option's value (empty for a flag) into the command line; returns
// the misuse, or an empty text.
using Take = QString (*)(CommandLine& line, const QString& value);

// One row of kOptions. A row with takesValue false is handed an empty value, so its take function
// ignores that argument.
struct Option {
    QLatin1StringView name;
    QLatin1StringView shortName; // empty: none
    bool takesValue;
    unsigned programs; // the programs that take it
    Take take;
};

// An argument quoted in an error: a mistyped option, or a wrong value.
QString shown(const QString& argument) { return u'"' + argument.left(40) + u'"'; }

// Text that is no number, the empty value of "--interval=" included, leaves ok false and is
// refused like a number outside the choices. A refused value leaves intervalMinutes as it was.
QString takeInterval(CommandLine& line, const QString& value)
{
    bool ok = false;
    const int minutes = value.toInt(&ok);
    if (!ok || !isReadInterval(minutes))
        return QStringLiteral("--interval takes %1 (minutes), not %2").arg(readIntervalChoices(), shown(value));
    line.intervalMinutes = minutes;
    return {};
}

QString takeHelp(CommandLine& line, const QString&)
{
    line.helpRequested = true;
    return {};
}

// It chooses the program (chosenProgram below) and has nothing more to say.
QString takeHeadless(CommandLine&, const QString&) { return {}; }

// Kept as typed, even when empty; neither host nor port is checked here.
QString takeTrustTarget(CommandLine& line, const QString& value)
{
    line.trustTarget = value;
    return {};
}

QString takeStart(CommandLine& line, const QString&)
{
    line.startReading = true;
    return {};
}

QString takeHistory(CommandLine& line, const QString&)
{
    line.openHistory = true;
    return {};
}

// An empty value is stored too: a present but empty metrics turns the listener off, while an
// absent one means the option was not given.
QString takeMetrics(CommandLine& line, const QString& value)
{
    line.metrics = value;
    return {};
}

QString takeWebConfigFile(CommandLine& line, const QString& value)
{
    // An empty webConfigFile is also what a run without the option has, so "--web.config.file="
    // would pass for no option at all if it were let through.
    if (value.isEmpty())
        return QStringLiteral("--web.config.file needs a file");
    line.webConfigFile = value;
    return {};
}

QString takeWebSystemdSocket(CommandLine& line, const QString&)
{
    line.webSystemdSocket = true;
    return {};
}

QString takeSites(CommandLine& line, const QString& value)
{
    // Refused for the same reason: an empty sitesDir cannot be told from an absent --sites.
    if (value.isEmpty())
        return QStringLiteral("--sites needs a folder");
    line.sitesDir = value;
    return {};
}

QString takeCheckConfig(CommandLine& line, const QString&)
{
    line.checkConfig = true;
    return {};
}

QString takeTestAlert(CommandLine& line, const QString&)
{
    line.testAlert = true;
    return {};
}

QString takeVerbose(CommandLine& line, const QString&)
{
    line.verbose = true;
    return {};
}

// The rows must outlive parsing, as each Given points into this table.
const Option kOptions[] = {
    {"--help"_L1, "-h"_L1, false, kWindow | kService | kTrust, takeHelp},
    {"--headless"_L1, {}, false, kService, takeHeadless},
    {"--trust-certificate"_L1, {}, true, kTrust, takeTrustTarget},
    {"--interval"_L1, {}, true, kWindow | kService, takeInterval},
    {"--start"_L1, {}, false, kWindow, takeStart},
    {"--history"_L1, {}, false, kWindow, takeHistory},
    {"--metrics"_L1, {}, true, kWindow | kService, takeMetrics},
    {"--web.config.file"_L1, {}, true, kWindow | kService, takeWebConfigFile},
    {"--web.systemd-socket"_L1, {}, false, kWindow | kService, takeWebSystemdSocket},
    {"--sites"_L1, {}, true, kService, takeSites},
    {"--check-config"_L1, {}, false, kService, takeCheckConfig},
    {"--verbose"_L1, {}, false, kService, takeVerbose},
    {"--test-alert"_L1, {}, false, kService, takeTestAlert},
};

// A null option and a missing value are kept apart so that parseCommandLine can tell an unknown
// argument from an incomplete one.
struct Given {
    QString argument;             // as typed: "--interval=5", "extra"
    const Option* option;         // null: no option of any program
    std::optional<QString> value; // for an option that takes one; none when it is missing
};

// Pairs arguments with table rows without judging them, since the program is not chosen yet.
// Element 0, the program's name, is skipped.
std::vector<Given> split(const QStringList& arguments)
{
    std::vector<Given> given;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        Given g{a, nullptr, std::nullopt};
        for (const Option& o : kOptions) {
            if (a == o.name || (!o.shortName.isEmpty() && a == o.shortName)) {
                g.option = &o;
                // The next argument is consumed even if it looks like an option: in "--interval
                // --start" the value is "--start", and no start is requested. As the last
                // argument, the option keeps no value.
                if (o.takesValue && i + 1 < arguments.size())
                    g.value = arguments[++i];
                break;
            }
            // For "--interval=5" the name has 10 characters, a[10] is "=" and the value is "5".
            // The size test comes first to keep that index in range. A flag never matches here, so
            // "--start=1" stays unknown.
            if (o.takesValue && a.size() > o.name.size() && a.startsWith(o.name) && a[o.name.size()] == u'=') {
                g.option = &o;
                g.value = a.mid(o.name.size() + 1);
                break;
            }
        }
        given.push_back(std::move(g));
    }
    return given;
}

// Precedence, not position, decides: --trust-certificate wins even after --headless. Only
// recognised options count, so a "--headless" swallowed as another option's value chooses nothing.
Program chosenProgram(const std::vector<Given>& given)
{
    const auto named = [&given](QLatin1StringView name) {
        return std::any_of(given.begin(), given.end(),
                           [name](const Given& g) { return g.option && g.option->name == name; });
    };
    if (named("--trust-certificate"_L1))
        return Program::TrustCommand;
    // A test alert needs no window: the service's program sends it.
    if (named("--headless"_L1) || named("--test-alert"_L1))
        return Program::Service;
    return Program::Window;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments, std::optional<Program> program)
{
    CommandLine line;
    line.startupNotice = arguments.size() <= 1;
    const std::vector<Given> given = split(arguments);
    line.program = program ? *program : chosenProgram(given);
    // Keeps the first error only; an empty text, a take function's success, changes nothing.
    // Parsing goes on after a misuse, so helpRequested can be set beside an error.
    const auto misuse = [&line](const QString& error) {
        if (line.error.isEmpty())
            line.error = error;
    };
    for (const Given& g : given) {
        // The null test must precede the mask test. For the window, "--sites DIR" is passed over
        // whole, because split has already attached DIR to its option.
        if (!g.option || !(g.option->programs & forProgram(line.program))) {
            if (line.program == Program::Service)
                misuse(QStringLiteral("unknown option %1 in --headless mode").arg(shown(g.argument)));
            continue;
        }
        if (g.option->takesValue && !g.value) {
            misuse(QStringLiteral("%1 needs a value").arg(g.option->name));
            continue;
        }
        // Options are taken in the order typed, which is what lets a later value replace an
        // earlier one.
        misuse(g.option->take(line, g.value.value_or(QString())));
    }
    // Two answers to where the listener is would leave one of them unheeded.
    if (line.webSystemdSocket && line.metrics && !line.metrics->trimmed().isEmpty())
        misuse(QStringLiteral("--web.systemd-socket listens where systemd says: give no --metrics address with it"));
    return line;
}

QString commandLineMistakeText(const CommandLine& commandLine)
{
    const QString help = commandLine.program == Program::Service ? QStringLiteral("kx53 --headless --help")
                                                                 : QStringLiteral("kx53 --help");
    // Both texts go into one arg call, so a "%2" typed by the user and quoted in the error is not
    // taken for a placeholder.
    return QStringLiteral("kx53: %1\nTry %2.\n").arg(commandLine.error, help);
}

} // namespace kx53

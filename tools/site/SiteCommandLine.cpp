// SPDX-License-Identifier: GPL-3.0-or-later
#include "SiteCommandLine.h"

#include <QCommandLineParser>

namespace kx53::site {

namespace {

// Turns the arguments of the site tool into a CommandLine and produces its help text. The table
// holds the options that correspond to runtime settings, and addOptions registers them beside the
// fixed ones; parsing and help both go through it, so they offer the same set. parseCommandLine
// checks the fixed options itself and passes the table's options as name and value pairs to
// applySettingItems, so a row's name has to be one which that function accepts. Errors travel back
// as text, with an empty string for success.
struct OptionRow {
    const char* name;
    const char* valueName; // nullptr for a switch
    const char* description;
};

// Options that map one to one onto a runtime setting of the same name.
constexpr OptionRow kSettingOptions[] = {
    {"cold", nullptr, "Temperatures below 58 degrees instead of well above."},
    {"fail-rate", "P", "Answer this share (0..1) of page requests with 503."},
    {"status", "CODE", "Answer every page request with this status (0 or 200: normal)."},
    {"redirects", "N", "Send N redirections (302) before the page."},
    {"chunked", nullptr, "Send the page with chunked transfer coding."},
    {"stall", nullptr, "Accept page requests and never answer them."},
    {"garbage", nullptr, "Serve date-time and temperature lines that do not convert."},
    {"clock-offset", "MINUTES", "Run the site's clock this many minutes ahead (negative: behind)."},
    {"time-zone-hours", "H", "Put the site this many whole hours ahead of this machine."},
};

void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Serves a small status page with the site's date-time on line 6 and two\n"
                       "temperatures on line 17, and misbehaves on request.\n"
                       "Every setting can also be changed while it runs:\n"
                       "  GET /control?cold=1&fail-rate=0.2&status=503&redirects=2&chunked=0\n"
                       "      &stall=0&garbage=0&clock-offset=50&time-zone-hours=5\n"
                       "(any subset) answers with the settings in force."));
    parser.addHelpOption();
    // The default is text that parser.value() returns when the option is absent, so it passes
    // through the same check as a typed value.
    parser.addOption({QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                      QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("TCP port; 0 picks a free one (default 0)."),
                      QStringLiteral("N"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("cert"),
                      QStringLiteral("Serve https with the certificate (chain) in this PEM file; needs --key."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("key"), QStringLiteral("The certificate's private key, an unencrypted PEM file."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("Seed of the random failures, for repeatable runs."),
                      QStringLiteral("N")});
    for (const OptionRow& row : kSettingOptions) {
        // A row without a value name becomes a switch: --cold takes nothing after it.
        if (row.valueName)
            parser.addOption({QString::fromLatin1(row.name), QString::fromLatin1(row.description),
                              QString::fromLatin1(row.valueName)});
        else
            parser.addOption({QString::fromLatin1(row.name), QString::fromLatin1(row.description)});
    }
}

} // namespace

// Everything is gathered in a local result and assigned to out as the last step, so out is
// unchanged after an error. The first check that fails decides the message.
QString parseCommandLine(const QStringList& arguments, CommandLine& out)
{
    QCommandLineParser parser;
    addOptions(parser);
    // parse() reports a failure to the caller, where process() would print it and end the program.
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());

    CommandLine result;
    // Only recorded here: the checks below still run, so --help with a bad port returns the port's
    // message.
    result.helpRequested = parser.isSet(QStringLiteral("help"));

    if (!result.listenAddress.setAddress(parser.value(QStringLiteral("listen"))))
        return QStringLiteral("bad address \"%1\" for --listen").arg(parser.value(QStringLiteral("listen")));

    bool ok = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    // The range is checked before the narrowing, which would otherwise turn 70000 into 4464.
    // Negative numbers and empty text already fail in toUInt.
    if (!ok || port > 65535)
        return QStringLiteral("bad port \"%1\"").arg(parser.value(QStringLiteral("port")));
    result.port = quint16(port);

    result.certificateFile = parser.value(QStringLiteral("cert"));
    result.keyFile = parser.value(QStringLiteral("key"));
    // Both empty means no certificate was asked for. An option given with an empty value counts as
    // left out.
    if (result.certificateFile.isEmpty() != result.keyFile.isEmpty())
        return QStringLiteral("--cert and --key go together");

    // There is no default to convert, so without the option the seed stays as CommandLine
    // initializes it.
    if (parser.isSet(QStringLiteral("seed"))) {
        const qulonglong seed = parser.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok)
            return QStringLiteral("bad seed \"%1\"").arg(parser.value(QStringLiteral("seed")));
        result.seed = seed;
    }

    // The same checks as the control path, so both accept the same values.
    SettingItems items;
    // Only options that were given become items, in table order: --fail-rate 0.2 --cold yields
    // cold=1, then fail-rate=0.2. Settings left out keep their initial values.
    for (const OptionRow& row : kSettingOptions) {
        const QString name = QString::fromLatin1(row.name);
        if (parser.isSet(name))
            items.append({name, row.valueName ? parser.value(name) : QStringLiteral("1")});
    }
    const QString error = applySettingItems(items, result.settings);
    if (!error.isEmpty())
        return error;

    out = result;
    return {};
}

// Nothing needs to be parsed first, since the text is built from the registered options.
QString commandLineHelp()
{
    QCommandLineParser parser;
    addOptions(parser);
    return parser.helpText();
}

} // namespace kx53::site

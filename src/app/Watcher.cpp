// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Watcher.h"

#include "app/EndRequests.h"
#include "app/FailureHandler.h"
#include "app/TrustCertificate.h"
#include "app/WindowMetrics.h"
#include "service/Service.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLock.h"
#include "widgets/FontWarmUp.h"
#include "widgets/Fonts.h"

#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <array>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kx53 {

namespace {

using IntervalHandler = void (TKX53f1::*)();

constexpr std::array<std::pair<int, IntervalHandler>, 6> kIntervals = {{
    {2, &TKX53f1::rb2MinClick},
    {10, &TKX53f1::rb10minClick},
    {20, &TKX53f1::rb20MinClick},
    {30, &TKX53f1::rb30MinClick},
    {60, &TKX53f1::rb1HrClick},
    {120, &TKX53f1::rb2HrClick},
}};

IntervalHandler intervalHandler(int minutes)
{
    for (const auto& [m, handler] : kIntervals)
        if (m == minutes)
            return handler;
    return nullptr;
}

QString badInterval(const QString& value)
{
    return QStringLiteral("--interval takes 2, 10, 20, 30, 60 or 120 (minutes), not \"%1\"").arg(value);
}

} // namespace

WatcherWindows createWatcherWindows(const WatcherOptions& options)
{
    // All the program's text in the one interface face, its boxes and dialogs
    // too. A line edit lays its first text out in the program's default font
    // before it takes its window's: with the desktop's font there, the window
    // would load a second face at start, its time and a megabyte.
    QApplication::setFont(interfaceFont(11));
    WatcherWindows w;
    w.main = std::make_unique<TKX53f1>(options);
    w.warnings = std::make_unique<TKX53fWarnings>();
    w.warnings->show();
    w.alarms = std::make_unique<TKX53fAlarms>();
    return w;
}

void showMainWindow(TKX53f1& window)
{
    if (window.WinStateCode == 2)
        window.showMaximized();
    else
        window.show();
}

WatcherCommandLine parseWatcherArguments(const QStringList& arguments)
{
    WatcherCommandLine result;
    result.startupNotice = arguments.size() <= 1;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == u"--help" || a == u"-h") {
            result.helpRequested = true;
        } else if (a == u"--start") {
            result.startReading = true;
        } else if (a == u"--history") {
            result.openHistory = true;
        } else if (a == u"--interval" || a.startsWith(u"--interval=")) {
            QString value;
            if (a.size() > 10) {
                value = a.mid(11);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                result.error = QStringLiteral("--interval needs a number of minutes");
                continue;
            }
            bool ok = false;
            const int minutes = value.toInt(&ok);
            if (ok && intervalHandler(minutes))
                result.intervalMinutes = minutes;
            else
                result.error = badInterval(value);
        }
    }
    return result;
}

QString watcherUsage()
{
    return QStringLiteral("Usage: kx53 [--interval MINUTES] [--start] [--history] [--metrics HOST:PORT] [--help]\n"
                          "       kx53 --headless [--interval MINUTES] [--metrics HOST:PORT] [--help]\n"
                          "       kx53 --trust-certificate HOST[:PORT]\n"
                          "\n"
                          "Watches a remote site's status page. The program keeps its settings\n"
                          "(KX53ini.txt) and data files in the folder it is started from.\n"
                          "The address may start with https:// for a site that speaks TLS.\n"
                          "\n"
                          "  --interval MINUTES  select the read interval at start-up: 2, 10, 20,\n"
                          "                      30, 60 or 120 (the settings do not keep it)\n"
                          "  --start             start reading repeatedly once the window shows\n"
                          "  --history           open the history of the data files with the window\n"
                          "  --trust-certificate HOST[:PORT]\n"
                          "                      show the certificate an https device presents\n"
                          "                      (port 443 unless given), ask, and on \"y\" pin it:\n"
                          "                      trusted as itself, for that host and port only,\n"
                          "                      kept in KX53trusted.pem beside KX53ini.txt. An\n"
                          "                      authority, trusted for all it signed, goes in the\n"
                          "                      file [IP Settings] TrustedCertificate names.\n"
                          "                      Needs a terminal; refused while a Watcher with a\n"
                          "                      window runs in this folder\n"
                          "  --metrics HOST:PORT serve /metrics (Prometheus) and /status (JSON) there;\n"
                          "                      a port alone listens on 127.0.0.1. Without it,\n"
                          "                      [Metrics] Listen= in the settings file, if any\n"
                          "  --headless          watch without a window, as a service\n"
                          "                      (kx53 --headless --help says more)\n"
                          "  -h, --help          print this text and exit\n"
                          "\n"
                          "Any argument, known or not, suppresses the start-up notice.\n");
}

void applyCommandLine(TKX53f1& window, const WatcherCommandLine& commandLine)
{
    if (commandLine.intervalMinutes) {
        // The handler rather than the button's click(): "1 Hour" stays
        // disabled until the first stop, but asking for it here is allowed.
        if (const IntervalHandler handler = intervalHandler(*commandLine.intervalMinutes))
            guarded([&window, handler] { (window.*handler)(); })();
    }
    if (commandLine.openHistory)
        QTimer::singleShot(0, &window, [&window] { window.buHistory->click(); });
    if (commandLine.startReading) {
        QTimer::singleShot(0, &window, guarded([&window] {
                               if (!window.buReadRepeatedly->isEnabled()) {
                                   QTextStream(stderr) << "kx53: --start: \"Read Repeatedly\" is disabled;"
                                                          " check the port in the settings\n";
                                   return;
                               }
                               window.buReadRepeatedly->click();
                           }));
    }
}

WatcherWindows launchWatcher(WatcherOptions options, const WatcherCommandLine& commandLine)
{
    options.startupNotice = commandLine.startupNotice;
    WatcherWindows windows = createWatcherWindows(options);
    applyCommandLine(*windows.main, commandLine);
    showMainWindow(*windows.main);
    return windows;
}

namespace {

// Hands the process over to the windowless program, with the same
// arguments: a service that runs for months then holds none of the window's
// libraries in its memory. Returns only where that program is not found
// (beside this one, as in the build tree, or where it is installed); the
// service then runs here, the same service with more memory.
void handOverToHeadless(char** argv)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<std::string> candidates;
    if (!error)
        candidates.push_back((self.parent_path() / "kx53-headless").string());
    candidates.emplace_back(KX53_LIBEXECDIR "/kx53-headless");
    for (const std::string& path : candidates)
        ::execv(path.c_str(), argv);
}

// The settings mark, taken on a thread of its own; the future holds it until
// the program ends. Without a thread to spare it is taken here.
std::future<std::unique_ptr<QLockFile>> takeSettingsLockAside()
{
    const auto take = [] { return lockSettingsFolder(QString::fromLatin1(kSettingsFileName)); };
    try {
        return std::async(std::launch::async, take);
    } catch (const std::system_error&) {
        std::promise<std::unique_ptr<QLockFile>> taken;
        taken.set_value(take());
        return taken.get_future();
    }
}

} // namespace

int runWatcher(int argc, char** argv)
{
    // Taken before the application object removes the arguments that are
    // its own: those count as arguments too.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<QString> target = trustCertificateArgument(arguments))
        return runTrustCertificate(*target, argc, argv);
    // The service makes no application object of the window's kind: it
    // needs no display and must not look for one.
    if (asksForHeadless(arguments)) {
        handOverToHeadless(argv);
        return runService(argc, argv);
    }
    const WatcherCommandLine commandLine = parseWatcherArguments(arguments);
    // Before the application object, which needs a display: --help works without one.
    if (commandLine.helpRequested) {
        QTextStream(stdout) << watcherUsage();
        return 0;
    }
    if (!commandLine.error.isEmpty()) {
        QTextStream(stderr) << "kx53: " << commandLine.error << "\nTry --help.\n";
        return 2;
    }

    const FontWarmUp fonts;
    Application app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kx53"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX53_VERSION));
    // Only the main window's close ends the program; closing a log window hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Held while the window lives, which writes the settings at its close;
    // a second Watcher in the same folder runs without it. Taking it syncs
    // the mark to disk, as long as a busy disk makes that: a helper thread
    // takes it while the window is built.
    const auto settingsLock = takeSettingsLockAside();
    const WatcherWindows windows = launchWatcher(WatcherOptions{}, commandLine);
    startWindowMetrics(*windows.main, arguments);
    const EndRequests ends(*windows.main);
    return QApplication::exec();
}

} // namespace kx53

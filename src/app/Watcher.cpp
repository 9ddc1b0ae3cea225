// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Watcher.h"

#include "app/EndRequests.h"
#include "app/FailureHandler.h"
#include "app/TrustCertificate.h"
#include "app/WindowMetrics.h"
#include "core/Failure.h"
#include "core/ReadIntervals.h"
#include "core/Version.h"
#include "metrics/MetricsEndpoint.h"
#include "service/Service.h"
#include "settings/SettingsFile.h"
#include "widgets/FontWarmUp.h"
#include "widgets/Fonts.h"
#include "widgets/MessageBox.h"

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

// The handlers of the window's interval buttons, each with the minutes its
// button names.
constexpr std::array<std::pair<int, IntervalHandler>, 6> kIntervalHandlers = {{
    {2, &TKX53f1::rb2MinClick},
    {10, &TKX53f1::rb10minClick},
    {20, &TKX53f1::rb20MinClick},
    {30, &TKX53f1::rb30MinClick},
    {60, &TKX53f1::rb1HrClick},
    {120, &TKX53f1::rb2HrClick},
}};

constexpr bool handlesEveryInterval()
{
    for (std::size_t i = 0; i < kReadIntervalMinutes.size(); ++i)
        if (kIntervalHandlers[i].first != kReadIntervalMinutes[i])
            return false;
    return kIntervalHandlers.size() == kReadIntervalMinutes.size();
}
static_assert(handlesEveryInterval(), "a button for each read interval, in the table's order");

IntervalHandler intervalHandler(int minutes)
{
    for (const auto& [m, handler] : kIntervalHandlers)
        if (m == minutes)
            return handler;
    return nullptr;
}

// All the program's text in the one interface face, its boxes and dialogs
// too. A line edit lays its first text out in the program's default font
// before it takes its window's: with the desktop's font there, the window
// would load a second face at start, its time and a megabyte.
void useInterfaceFont() { QApplication::setFont(interfaceFont(11)); }

void createLogWindows(WatcherWindows& w)
{
    w.warnings = std::make_unique<TKX53fWarnings>();
    w.warnings->show();
    w.alarms = std::make_unique<TKX53fAlarms>();
}

} // namespace

WatcherWindows createWatcherWindows(const WatcherOptions& options)
{
    useInterfaceFont();
    WatcherWindows w;
    w.main = std::make_unique<TKX53f1>(options);
    createLogWindows(w);
    return w;
}

void showMainWindow(TKX53f1& window)
{
    if (window.WinStateCode == 2)
        window.showMaximized();
    else
        window.show();
}

QString watcherUsage()
{
    return QStringLiteral("Usage: kx53 [--interval MINUTES] [--start] [--history] [--metrics HOST:PORT]\n"
                          "            [--web.config.file FILE] [--web.systemd-socket] [--help]\n"
                          "       kx53 --headless [--interval MINUTES] [--metrics HOST:PORT] [--help]\n"
                          "       kx53 --trust-certificate HOST[:PORT]\n"
                          "\n"
                          "Watches a remote site's status page. The program keeps its settings\n"
                          "(KX53ini.txt) and data files in the folder it is started from; one\n"
                          "Watcher works in a folder at a time, with a window or without.\n"
                          "The address may start with https:// for a site that speaks TLS.\n"
                          "\n"
                          "  --interval MINUTES  select the read interval at start-up, one of\n"
                          "                      %1 (the settings do not keep it)\n"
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
                          "                      a port alone listens on 127.0.0.1, an empty value\n"
                          "                      turns the listener off. Without it, [Metrics]\n"
                          "                      Listen= in the settings file, if any\n"
                          "  --web.config.file FILE\n"
                          "                      guard the metrics as FILE says (YAML, as Prometheus\n"
                          "                      exporters read it): tls_server_config serves https,\n"
                          "                      basic_auth_users asks every request for a user;\n"
                          "                      read at start, and one that cannot be used ends\n"
                          "                      the start with status 1 (man kx53 says more)\n"
                          "  --web.systemd-socket\n"
                          "                      serve the metrics on the socket systemd passed\n"
                          "                      instead of binding one\n"
                          "  --headless          watch without a window, as a service\n"
                          "                      (kx53 --headless --help says more)\n"
                          "  -h, --help          print this text and exit\n"
                          "\n"
                          "Any argument, known or not, suppresses the start-up notice.\n"
                          "Exit status: 0 on a normal end, 1 when another Watcher works in the\n"
                          "folder (a box says which) or the metrics cannot be guarded as asked,\n"
                          "2 when an option was misused.\n"
                          "--trust-certificate: 0 trusted (or trusted already), 1 nothing changed,\n"
                          "2 an address it cannot use.\n")
        .arg(readIntervalChoices());
}

void applyCommandLine(TKX53f1& window, const CommandLine& commandLine)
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

QString folderTakenText(const FolderClaim& claim)
{
    QString who = claim.refusal();
    who[0] = who[0].toUpper();
    return who
        + QStringLiteral(".\rTwo Watchers in one folder would write over each other's data file, copy of the page "
                         "and settings, so this one ends here, having changed nothing.\r"
                         "Close the other one first, or start this one in another folder.");
}

namespace {

WatcherWindows refusedStart(FolderClaim claim)
{
    MessageBox::show({MessageBoxRequest::Kind::Error, {}, folderTakenText(claim), std::nullopt});
    WatcherWindows ended;
    ended.endStatus = kFolderTakenStatus;
    return ended;
}

} // namespace

WatcherWindows launchWatcher(WatcherOptions options, const CommandLine& commandLine, const FolderCheck& folderCheck,
                             const WebListenOptions& web)
{
    options.startupNotice = commandLine.startupNotice;
    std::optional<FolderClaim> claim;
    const auto refused = [&] {
        if (!claim)
            claim = folderCheck();
        return !claim->granted();
    };
    // The notice waits for its OK in the main window's creation: a folder
    // that is another's is said first, and alone.
    if (folderCheck && options.startupNotice && refused())
        return refusedStart(std::move(*claim));
    useInterfaceFont();
    WatcherWindows windows;
    windows.main = std::make_unique<TKX53f1>(options);
    // The marks were taken while the window was built; nothing has been shown
    // nor written yet.
    if (folderCheck && refused()) {
        windows.main->leaveSettingsUnwritten();
        windows.main.reset();
        return refusedStart(std::move(*claim));
    }
    if (claim)
        windows.claim = std::move(*claim);
    createLogWindows(windows);
    applyCommandLine(*windows.main, commandLine);
    showMainWindow(*windows.main);
    startWindowMetrics(*windows.main, commandLine.metrics, web);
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

// The folder's marks, taken on a thread of its own while the window is
// built: taking them syncs them to disk, as long as a busy disk makes that.
// Without a thread to spare they are taken here.
std::future<FolderClaim> claimFolderAside()
{
    const auto take = [] { return claimFolder(QString::fromLatin1(kSettingsFileName), FolderUse::Window); };
    try {
        return std::async(std::launch::async, take);
    } catch (const std::system_error&) {
        std::promise<FolderClaim> taken;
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
    const CommandLine commandLine = parseCommandLine(arguments);
    // The service makes no application object of the window's kind: it
    // needs no display and must not look for one. It reads its own help.
    if (commandLine.program == Program::Service) {
        handOverToHeadless(argv);
        return runService(argc, argv);
    }
    // Before the application object, which needs a display: --help works without one.
    if (commandLine.helpRequested) {
        QTextStream(stdout) << watcherUsage();
        return 0;
    }
    if (!commandLine.error.isEmpty()) {
        QTextStream(stderr) << commandLineMistakeText(commandLine);
        return 2;
    }
    if (commandLine.program == Program::TrustCommand)
        return runTrustCertificate(commandLine.trustTarget, argc, argv);
    // A listener the operator asked to guard is not served unguarded, and
    // the window does not come up only to say so: this is before any
    // display is asked for and any file touched.
    WebListenOptions web;
    try {
        web = webListenOptions(commandLine);
    } catch (const std::exception& e) {
        QTextStream(stderr) << QStringLiteral("kx53: ") << failureText(e) << Qt::endl;
        return kWebListenRefusedStatus;
    }

    const FontWarmUp fonts;
    Application app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kx53"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // Only the main window's close ends the program; closing a log window hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    std::future<FolderClaim> claim = claimFolderAside();
    const WatcherWindows windows = launchWatcher(
        WatcherOptions{}, commandLine, [&claim] { return claim.get(); }, web);
    if (windows.endStatus)
        return *windows.endStatus;
    const EndRequests ends(*windows.main);
    return QApplication::exec();
}

} // namespace kx53

#include "app/Watcher.h"

#include "platform/FailureHandler.h"

namespace kx53 {

WatcherWindows createWatcherWindows(const WatcherOptions& options)
{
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

int runWatcher(int argc, char** argv)
{
    Application app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kx53"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX53_VERSION));
    // Only the main window's close ends the program; closing a log window hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    WatcherOptions options;
    options.startupNotice = argc <= 1; // any argument suppresses the notice
    WatcherWindows windows = createWatcherWindows(options);
    showMainWindow(*windows.main);
    return QApplication::exec();
}

} // namespace kx53

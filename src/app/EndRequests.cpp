// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EndRequests.h"

#include "app/TKX53f1.h"
#include "app/FailureHandler.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kx53 {

namespace {

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// A signal handler may do next to nothing: it hands the signal to the event
// loop through a socket, whose far end the loop watches.
int g_signalSocket[2] = {-1, -1};

extern "C" void forwardSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalSocket[1], &byte, 1);
    errno = saved;
}

bool openSignalSocket()
{
    if (g_signalSocket[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSocket) != 0)
        return false;
    return true;
}

std::array<struct sigaction, kEndSignals.size()> g_previous{};

} // namespace

EndRequests::EndRequests(TKX53f1& window) : m_window(&window)
{
    if (openSignalSocket()) {
        m_notifier = new QSocketNotifier(g_signalSocket[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(g_signalSocket[0], bytes, sizeof bytes) > 0) {
            }
            end();
        });
        struct sigaction action = {};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kEndSignals.size(); ++i)
            ::sigaction(kEndSignals[i], &action, &g_previous[i]);
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The desktop session is ending (logout): it asks for the data to be
        // kept, then ends the program.
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { end(); });
        // Any other end of the event loop that did not come through the main
        // window's close.
        connect(app, &QCoreApplication::aboutToQuit, this, &EndRequests::end);
    }
}

EndRequests::~EndRequests()
{
    if (m_notifier) {
        for (std::size_t i = 0; i < kEndSignals.size(); ++i)
            ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
    }
}

void EndRequests::end()
{
    if (m_window && m_window->isVisible())
        guarded([this] { m_window->closeUnattended(); })();
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SignalSocket.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kx53 {

namespace {

// Passes Unix signals into the Qt event loop through a socket pair shared by the whole process.
// The handler writes one byte to one end; the notifier drains the other and emits received for
// each byte.
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
int g_socket[2] = {-1, -1};
std::array<struct sigaction, kSignals.size()> g_previous{};

extern "C" void kx53ForwardSignal(int signal)
{
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_socket[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalSocket::SignalSocket(QObject* parent) : QObject(parent)
{
    // The pair is made once and outlives the object, so a later SignalSocket reuses it.
    if (g_socket[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_socket) != 0)
        return;
    m_notifier = new QSocketNotifier(g_socket[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t n = 0;
        while ((n = ::read(g_socket[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                Q_EMIT received(bytes[i]);
    });
    struct sigaction action = {};
    action.sa_handler = kx53ForwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

SignalSocket::~SignalSocket()
{
    // Without a notifier the constructor returned before installing handlers, so there is nothing
    // to put back.
    if (m_notifier)
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsEndpoint.h"

#include "core/Failure.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>

namespace kx53 {

// Puts a metrics server, which runs on a thread of its own, behind a QObject that lives on the
// caller's thread. Listening parses the text and tries one bind; if that fails, the server retries
// and this object turns each outcome into a signal. What the server's thread reports or asks is
// queued to this object's thread, so that thread must run an event loop for retries to be told and
// acknowledgements decided. The free functions at the end turn the command line and the settings
// into what listen() takes, and throw when a start is impossible.
MetricsEndpoint::MetricsEndpoint(const MetricsServerLimits& limits, QObject* parent)
    : QObject(parent), m_metrics(std::make_shared<ReadMetrics>()), m_server(m_metrics, limits)
{
}

// record() still has a count to write into, but the server renders the given source, so that count
// is not served.
MetricsEndpoint::MetricsEndpoint(std::shared_ptr<const MetricsSource> source, const MetricsServerLimits& limits,
                                 QObject* parent)
    : QObject(parent), m_metrics(std::make_shared<ReadMetrics>()), m_server(std::move(source), limits)
{
}

QString MetricsEndpoint::listen(const QString& hostPort)
{
    ListenAddress address;
    const QString refused = parseListenAddress(hostPort, address);
    if (!refused.isEmpty())
        return QStringLiteral("cannot listen for metrics: ") + refused;
    const QString why = m_server.listen(address);
    if (why.isEmpty())
        return {};
    // Emitted inside listen(), so a slot has to be connected before the call to hear the first
    // refusal.
    refusedNow(why);
    // Told from the server's thread, handed to this one.
    m_server.keepTrying(
        address, m_retryInterval,
        [this](const QString& again) {
            // With this object as context, a call still queued when the object is destroyed is
            // dropped.
            QMetaObject::invokeMethod(
                this, [this, again] { refusedNow(again); }, Qt::QueuedConnection);
        },
        [this](const QString& at) {
            QMetaObject::invokeMethod(
                this, [this, at] { Q_EMIT listening(at); }, Qt::QueuedConnection);
        });
    return {};
}

QString MetricsEndpoint::listen(const std::optional<QString>& hostPort, const WebListenOptions& web)
{
    // Set before the listener starts, because a connection takes its TLS from the configuration in
    // force when it is accepted.
    m_server.setSecurity(web.security);
    m_tls = web.security && web.security->tls();
    m_webConfigFile = web.configFile;
    // systemd's socket wins over an address given as well.
    if (web.systemdSocket)
        return m_server.adopt(*web.systemdSocket);
    if (!hostPort)
        return QStringLiteral("cannot listen for metrics: no address");
    return listen(*hostPort);
}

WebReload MetricsEndpoint::reloadWebConfig()
{
    if (m_webConfigFile.isEmpty())
        return {};
    try {
        // Loading throws before anything is assigned, which is what keeps the old configuration
        // whole.
        auto security = loadWebSecurity(m_webConfigFile);
        // Read before the next line moves the pointer away.
        m_tls = security->tls();
        m_server.setSecurity(std::move(security));
    } catch (const std::exception& e) {
        return {false, QStringLiteral("Warning: %1; the web configuration in force is kept").arg(failureText(e))};
    }
    return {true, QStringLiteral("Web configuration read again: ") + m_webConfigFile};
}

void MetricsEndpoint::setAcknowledgeHandler(AcknowledgeDecision decide)
{
    m_acknowledge = std::move(decide);
    // From the server's thread to this one and back.
    m_server.setAcknowledgeHandler(
        [this](const AcknowledgeRequest& request, std::function<void(AcknowledgeAnswer)> reply) {
            QMetaObject::invokeMethod(
                this,
                [this, request, reply = std::move(reply)] {
                    // Stays Failed when the decision throws, so the server gets a reply either
                    // way.
                    AcknowledgeAnswer answer = AcknowledgeAnswer::Failed;
                    try {
                        answer = m_acknowledge(request.site, request.rule);
                    } catch (...) {
                    }
                    reply(answer);
                },
                Qt::QueuedConnection);
        });
}

void MetricsEndpoint::refusedNow(const QString& why)
{
    if (why == m_lastRefusal)
        return;
    m_lastRefusal = why;
    // 30000 ms is told as "every 30 s".
    const double seconds = static_cast<double>(m_retryInterval.count()) / 1000.0;
    Q_EMIT notListening(why + QStringLiteral("; trying again every %1 s").arg(seconds));
}

int systemdSocket()
{
    const QString option = QStringLiteral("--web.systemd-socket: ");
    // The argument 0 leaves systemd's environment variables in place; a negative result is an
    // errno with its sign turned.
    const int count = sd_listen_fds(0);
    if (count < 0)
        throw Failure(option + QStringLiteral("the sockets systemd passed cannot be taken: ")
                      + QString::fromLocal8Bit(std::strerror(-count)));
    if (count == 0)
        throw Failure(option
                      + QStringLiteral("systemd passed no socket (LISTEN_FDS and LISTEN_PID name none for this "
                                       "process): start it from a socket unit, kx53.socket, or with "
                                       "systemd-socket-activate"));
    if (count > 1)
        throw Failure(option
                      + QStringLiteral("systemd passed %1 sockets and one is served: give the socket unit one "
                                       "ListenStream=")
                            .arg(count));
    const int descriptor = SD_LISTEN_FDS_START;
    // Either address family, a stream socket, already listening, whatever its port; 0 means no and
    // a negative value an error, and both are refused.
    if (sd_is_socket_inet(descriptor, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0)
        throw Failure(option
                      + QStringLiteral("what systemd passed is not a listening TCP socket: ListenStream= takes "
                                       "HOST:PORT"));
    return descriptor;
}

WebListenOptions webListenOptions(const CommandLine& commandLine)
{
    WebListenOptions web;
    web.configFile = commandLine.webConfigFile;
    if (!commandLine.webConfigFile.isEmpty())
        web.security = loadWebSecurity(commandLine.webConfigFile);
    if (commandLine.webSystemdSocket)
        web.systemdSocket = systemdSocket();
    return web;
}

std::optional<QString> chosenListenAddress(const std::optional<QString>& option, const QString& fromSettings)
{
    // An option that is given but blank still hides the settings: "" over "9100" gives none.
    const QString chosen = option ? option->trimmed() : fromSettings.trimmed();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace kx53

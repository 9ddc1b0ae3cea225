// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server that hands out metrics and what it serves: a watched site's
// own (the window and the service), a fleet's, or a count of its own for a
// host that has no site (a test). The reads are counted where they happen,
// and the bodies rendered on the server's thread when a scraper asks.
#include "core/CommandLine.h"
#include "metrics/MetricsServer.h"
#include "metrics/ReadMetrics.h"
#include "metrics/WebSecurity.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kx53 {

// How often an address that could not be bound is tried again: a port still
// held by the instance before, an address not yet assigned at boot.
inline constexpr std::chrono::milliseconds kListenRetryInterval{30000};

// What the command line asks of the listener besides its address, taken
// at start: the web configuration loaded, systemd's socket found.
struct WebListenOptions {
    QString configFile;                          // --web.config.file; empty: none
    std::shared_ptr<const WebSecurity> security; // none: plain HTTP, open to all
    std::optional<int> systemdSocket;            // the descriptor systemd passed
};

// What reading the web configuration again did.
struct WebReload {
    bool reloaded = false; // false: the one in force is kept
    QString text;          // the line to log; empty when there is no web configuration
};

// --web.config.file read and its files loaded, --web.systemd-socket's
// socket taken (sd_listen_fds). What makes a start impossible throws
// kx53::Failure with the one line to print: the key and the file of a web
// configuration refused, or why there is no socket to take.
WebListenOptions webListenOptions(const CommandLine& commandLine);

// The listening socket systemd passed this process, checked to be one TCP
// socket; throws kx53::Failure saying why not.
int systemdSocket();

// Decides an acknowledgement on the endpoint's thread: whether the site
// and its rule are known, and if so takes it.
using AcknowledgeDecision = std::function<AcknowledgeAnswer(const QString& site, const QString& rule)>;

class MetricsEndpoint : public QObject {
    Q_OBJECT
public:
    // Serves a count of its own, fed by record().
    explicit MetricsEndpoint(const MetricsServerLimits& limits = {}, QObject* parent = nullptr);
    // Serves what source renders.
    explicit MetricsEndpoint(std::shared_ptr<const MetricsSource> source, const MetricsServerLimits& limits = {},
                             QObject* parent = nullptr);

    // Tests shorten it; to be set before listen().
    void setListenRetryInterval(std::chrono::milliseconds interval) { m_retryInterval = interval; }

    // Parses the address and binds it. A text that is not an address is
    // refused: the reason is returned, one line, and nothing more is done.
    // An address that cannot be bound now is tried again at every retry
    // interval until it is (notListening, then listening, tell it); the
    // return is empty then, as when it was bound at once.
    QString listen(const QString& hostPort);
    // As the command line said: with `web`'s security, on systemd's socket
    // when it passed one (refused: the reason returned), otherwise at
    // `hostPort` as listen() does.
    QString listen(const std::optional<QString>& hostPort, const WebListenOptions& web);
    bool isListening() const { return !m_server.boundAddress().isEmpty(); }
    // The web configuration read again (SIGHUP), for the connections from
    // now on: a renewed certificate, a user added. One that cannot be used
    // leaves the one in force.
    WebReload reloadWebConfig();
    // "https" with TLS, else "http": for the address a log line gives.
    QString scheme() const { return m_tls ? QStringLiteral("https") : QStringLiteral("http"); }

    // POST /acknowledge: each one the server takes is decided here, on this
    // object's thread, and answered with what `decide` returns; one that
    // throws is a 500. Without it, nothing is acknowledged (404). To be set
    // before listening.
    void setAcknowledgeHandler(AcknowledgeDecision decide);

    // For the count of its own.
    void record(const kx53::ReadOutcome& outcome) { m_metrics->record(outcome); }
    const ReadMetrics& metrics() const { return *m_metrics; }
    MetricsServer& server() { return m_server; }

Q_SIGNALS:
    // The address could not be bound, and why, with when it is tried again;
    // told at the first failure and whenever the reason changes.
    void notListening(const QString& why);
    // Bound after a failed try ("127.0.0.1:9100").
    void listening(const QString& boundAddress);

private:
    void refusedNow(const QString& why);

    std::chrono::milliseconds m_retryInterval = kListenRetryInterval;
    AcknowledgeDecision m_acknowledge;
    QString m_webConfigFile;
    bool m_tls = false;
    QString m_lastRefusal;
    std::shared_ptr<ReadMetrics> m_metrics;
    // Last, so that its thread, which calls back into this object, ends first.
    MetricsServer m_server;
};

// The address to listen on: the command line's when given (an empty one
// turns the listener off), otherwise the settings file's; none when neither
// names one.
std::optional<QString> chosenListenAddress(const std::optional<QString>& option, const QString& fromSettings);

} // namespace kx53

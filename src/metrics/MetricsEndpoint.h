// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server that hands out metrics and what it serves: a watched site's
// own (the window and the service), a fleet's, or a count of its own for a
// host that has no site (a test). The reads are counted where they happen,
// and the bodies rendered on the server's thread when a scraper asks.
#include "metrics/MetricsServer.h"
#include "metrics/ReadMetrics.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace kx53 {

// How often an address that could not be bound is tried again: a port still
// held by the instance before, an address not yet assigned at boot.
inline constexpr std::chrono::milliseconds kListenRetryInterval{30000};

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
    bool isListening() const { return !m_server.boundAddress().isEmpty(); }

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

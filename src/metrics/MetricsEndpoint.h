// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The metrics of one watch and the server that hands them out, kept in step:
// each read's outcome is counted and the bodies rendered once, here on the
// watch's thread, and the server thread only sends what it was handed.
// The window and the service each make one and feed it from the watch's
// readJudged signal.
#include "metrics/MetricsServer.h"
#include "metrics/ReadMetrics.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kx53 {

class MetricsEndpoint : public QObject {
    Q_OBJECT
public:
    explicit MetricsEndpoint(const MetricsServerLimits& limits = {}, QObject* parent = nullptr);

    // Parses and binds the address; empty on success, otherwise one line.
    QString listen(const QString& hostPort);

    void record(const kx53::ReadOutcome& outcome);

    const ReadMetrics& metrics() const { return m_metrics; }
    MetricsServer& server() { return m_server; }

private:
    void publish();

    ReadMetrics m_metrics;
    MetricsServer m_server;
};

// The address to listen on: the command line's when given (an empty one
// turns the listener off), otherwise the settings file's; none when neither
// names one.
std::optional<QString> chosenListenAddress(const std::optional<QString>& option, const QString& fromSettings);

} // namespace kx53

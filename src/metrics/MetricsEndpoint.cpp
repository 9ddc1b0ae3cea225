// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsEndpoint.h"

namespace kx53 {

MetricsEndpoint::MetricsEndpoint(const MetricsServerLimits& limits, QObject* parent) : QObject(parent), m_server(limits)
{
    publish();
}

QString MetricsEndpoint::listen(const QString& hostPort)
{
    ListenAddress address;
    const QString refused = parseListenAddress(hostPort, address);
    if (!refused.isEmpty())
        return QStringLiteral("cannot listen for metrics: ") + refused;
    return m_server.listen(address);
}

void MetricsEndpoint::record(const ReadOutcome& outcome)
{
    m_metrics.record(outcome);
    publish();
}

void MetricsEndpoint::publish() { m_server.publish({m_metrics.prometheusText(), m_metrics.statusJson()}); }

std::optional<QString> chosenListenAddress(const std::optional<QString>& option, const QString& fromSettings)
{
    const QString chosen = option ? option->trimmed() : fromSettings.trimmed();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace kx53

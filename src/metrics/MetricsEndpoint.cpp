// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsEndpoint.h"

namespace kx53 {

MetricsEndpoint::MetricsEndpoint(const MetricsServerLimits& limits, QObject* parent)
    : QObject(parent), m_metrics(std::make_shared<ReadMetrics>()), m_server(m_metrics, limits)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kListenRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &MetricsEndpoint::tryToListen);
}

QString MetricsEndpoint::listen(const QString& hostPort)
{
    ListenAddress address;
    const QString refused = parseListenAddress(hostPort, address);
    if (!refused.isEmpty())
        return QStringLiteral("cannot listen for metrics: ") + refused;
    m_address = address;
    tryToListen();
    return {};
}

void MetricsEndpoint::tryToListen()
{
    const QString why = m_server.listen(m_address);
    if (why.isEmpty()) {
        if (!m_lastRefusal.isEmpty())
            Q_EMIT listening(m_server.boundAddress());
        m_lastRefusal.clear();
        return;
    }
    if (why != m_lastRefusal) {
        m_lastRefusal = why;
        const double seconds = static_cast<double>(m_retry.intervalAsDuration().count()) / 1000.0;
        Q_EMIT notListening(why + QStringLiteral("; trying again every %1 s").arg(seconds));
    }
    m_retry.start();
}

std::optional<QString> metricsOption(const QStringList& arguments)
{
    std::optional<QString> value;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--metrics" && i + 1 < arguments.size())
            value = arguments[++i];
        else if (arguments[i].startsWith(u"--metrics="))
            value = arguments[i].mid(10);
    }
    return value;
}

std::optional<QString> chosenListenAddress(const std::optional<QString>& option, const QString& fromSettings)
{
    const QString chosen = option ? option->trimmed() : fromSettings.trimmed();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace kx53

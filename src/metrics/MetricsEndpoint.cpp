// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsEndpoint.h"

namespace kx53 {

MetricsEndpoint::MetricsEndpoint(const MetricsServerLimits& limits, QObject* parent)
    : QObject(parent), m_metrics(std::make_shared<ReadMetrics>()), m_server(m_metrics, limits)
{
}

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
    refusedNow(why);
    // Told from the server's thread, handed to this one.
    m_server.keepTrying(
        address, m_retryInterval,
        [this](const QString& again) {
            QMetaObject::invokeMethod(
                this, [this, again] { refusedNow(again); }, Qt::QueuedConnection);
        },
        [this](const QString& at) {
            QMetaObject::invokeMethod(
                this, [this, at] { Q_EMIT listening(at); }, Qt::QueuedConnection);
        });
    return {};
}

void MetricsEndpoint::refusedNow(const QString& why)
{
    if (why == m_lastRefusal)
        return;
    m_lastRefusal = why;
    const double seconds = static_cast<double>(m_retryInterval.count()) / 1000.0;
    Q_EMIT notListening(why + QStringLiteral("; trying again every %1 s").arg(seconds));
}

std::optional<QString> chosenListenAddress(const std::optional<QString>& option, const QString& fromSettings)
{
    const QString chosen = option ? option->trimmed() : fromSettings.trimmed();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowMetrics.h"

#include "app/TKX53f1.h"
#include "metrics/MetricsEndpoint.h"
#include "site/WatchedSite.h"

#include <QDir>
#include <QTimer>

#include <algorithm>

namespace kx53 {

void startWindowMetrics(TKX53f1& window, const std::optional<QString>& option, const WebListenOptions& web)
{
    const std::optional<QString> address = chosenListenAddress(option, window.site().settings().metricsListen);
    if (!address && !web.systemdSocket)
        return;
    // After the first showing, which starts the logs afresh.
    auto warn = [&window](const QString& why) {
        QTimer::singleShot(
            0, &window, [&window, why] { window.ShowWarning(QStringLiteral("Warning: metrics not served: ") + why); });
    };
    auto* endpoint = new MetricsEndpoint(window.site().metricsSource(), {}, &window);
    endpoint->setListenRetryInterval(kListenRetryInterval / std::max(1, window.options().timerDivisor));
    // Ends the rule's reminders on every channel; the logs flash on until
    // someone at the desk has seen them.
    endpoint->setAcknowledgeHandler([&window](const QString& name, const QString& rule) {
        if (name != QDir::current().dirName())
            return AcknowledgeAnswer::UnknownSite;
        if (!window.site().acknowledge(rule))
            return AcknowledgeAnswer::UnknownRule;
        window.AddToDisplay(QStringLiteral("Acknowledged through the metrics listener: ") + rule);
        return AcknowledgeAnswer::Accepted;
    });
    QObject::connect(endpoint, &MetricsEndpoint::notListening, &window, warn);
    const QString refused = endpoint->listen(address, web);
    if (!refused.isEmpty()) {
        delete endpoint;
        warn(refused);
        return;
    }
}

} // namespace kx53

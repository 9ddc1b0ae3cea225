// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowMetrics.h"

#include "app/TKX53f1.h"
#include "metrics/MetricsEndpoint.h"
#include "site/WatchedSite.h"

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
    QObject::connect(endpoint, &MetricsEndpoint::notListening, &window, warn);
    const QString refused = endpoint->listen(address, web);
    if (!refused.isEmpty()) {
        delete endpoint;
        warn(refused);
        return;
    }
}

} // namespace kx53

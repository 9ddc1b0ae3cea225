// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowMetrics.h"

#include "app/TKX53f1.h"
#include "metrics/MetricsEndpoint.h"
#include "site/WatchedSite.h"

#include <QTimer>

namespace kx53 {

void startWindowMetrics(TKX53f1& window, const QStringList& arguments)
{
    const std::optional<QString> address
        = chosenListenAddress(metricsOption(arguments), window.site().settings().metricsListen);
    if (!address)
        return;
    auto* endpoint = new MetricsEndpoint({}, &window);
    const QString refused = endpoint->listen(*address);
    if (!refused.isEmpty()) {
        delete endpoint;
        // After the first showing, which starts the logs afresh.
        QTimer::singleShot(0, &window, [&window, refused] {
            window.ShowWarning(QStringLiteral("Warning: metrics not served: ") + refused);
        });
        return;
    }
    QObject::connect(&window.site(), &WatchedSite::readDone, endpoint, [endpoint](const SiteOutcome& outcome) {
        if (outcome.counted())
            endpoint->record(outcome.read);
    });
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowMetrics.h"

#include "app/TKX53f1.h"
#include "metrics/MetricsEndpoint.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "watch/SiteWatch.h"

#include <QTimer>

namespace kx53 {

void startWindowMetrics(TKX53f1& window, const QStringList& arguments)
{
    const QString fromSettings
        = IniFile(QString::fromLatin1(kSettingsFileName)).readText("Metrics", "Listen", QString());
    const std::optional<QString> address = chosenListenAddress(metricsOption(arguments), fromSettings);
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
    QObject::connect(&window.watch(), &SiteWatch::readJudged, endpoint, &MetricsEndpoint::record);
}

} // namespace kx53

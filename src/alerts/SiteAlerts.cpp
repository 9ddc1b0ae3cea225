// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/SiteAlerts.h"

#include "site/WatchedSite.h"

namespace kx53 {

// Joins one site's dispatcher, which delivers alerts, to the feed built on it and to the site's
// metrics. Delivery and warning signals from the dispatcher are passed on to the host, and after
// each of them count() refreshes the metrics. The dispatcher is made first because the feed takes
// a reference to it, and the member order destroys the feed first.
SiteAlerts::SiteAlerts(WatchedSite& site, const QString& name, const QString& folder, Clock clock,
                       AlertTransport* transport, QObject* parent)
    : QObject(parent), m_site(site), m_name(name)
{
    AlertOptions o;
    o.clock = clock;
    o.folder = folder;
    o.transport = transport;
    m_dispatcher = std::make_unique<AlertDispatcher>(o);
    connect(m_dispatcher.get(), &AlertDispatcher::delivery, this,
            [this](const QString& channel, const AlertEvent& event, const QString& outcome) {
                Q_EMIT delivered(
                    QStringLiteral("Alert %1 %2 to %3: %4").arg(event.rule, stateName(event.state), channel, outcome));
                count();
            });
    connect(m_dispatcher.get(), &AlertDispatcher::warning, this, [this](const QString& text) {
        Q_EMIT warning(text);
        count();
    });
    m_feed = std::make_unique<AlertFeed>(site, *m_dispatcher, name, clock);
}

SiteAlerts::~SiteAlerts() = default;

QStringList SiteAlerts::configure(const AlertSettings& alerts, const TrustSettings& trust)
{
    m_dispatcher->setAuthorities(trust.authorities);
    const QStringList warnings = m_dispatcher->configure(alerts);
    // Refreshed here too, so the metrics follow new settings without waiting for a delivery.
    count();
    return warnings;
}

void SiteAlerts::sendTest(std::function<void(const QStringList&)> done)
{
    m_dispatcher->sendTest(m_name, std::move(done));
}

void SiteAlerts::count()
{
    SiteMetricsState::Alerts a;
    const QMap<QString, ChannelCounts> counts = m_dispatcher->counts();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        a.channels.push_back({it.key(), it->sent, it->failed, it->lost});
    // Clamped before the cast, because -1 would turn into 18446744073709551615.
    a.outboxMessages = static_cast<std::uint64_t>(std::max(0, m_dispatcher->outboxMessages()));
    m_site.setAlertCounts(a);
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alerts of one watched site as a host holds them: the engine that
// delivers them and the feed from the site's conditions, configured from
// the site's settings, with what they do told as lines for the host's log
// and counted in the site's metrics. The window, the service and a fleet
// each hold one a site that sends alerts.
#include "alerts/AlertDispatcher.h"
#include "alerts/AlertFeed.h"
#include "net/Certificates.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kx53 {

class WatchedSite;

class SiteAlerts : public QObject {
    Q_OBJECT
public:
    // folder is the site's (its outbox goes there); name is what a message
    // calls the site. transport may be shared by the sites of a process.
    SiteAlerts(WatchedSite& site, const QString& name, const QString& folder, Clock clock = systemNow,
               AlertTransport* transport = nullptr, QObject* parent = nullptr);
    ~SiteAlerts() override;

    // Takes the alerts of these settings; returns a warning per value that
    // cannot be used.
    QStringList configure(const AlertSettings& alerts, const TrustSettings& trust);

    // One test message to every channel; done gets a line per channel.
    void sendTest(std::function<void(const QStringList&)> done);

    const AlertDispatcher& dispatcher() const { return *m_dispatcher; }
    AlertDispatcher& dispatcher() { return *m_dispatcher; }
    // "webhook 127.0.0.1:8080" for each channel whose last try failed.
    QStringList failingChannels() const { return m_dispatcher->failingChannels(); }

Q_SIGNALS:
    // "Alert to webhook 127.0.0.1:8080: delivered (HTTP 200)": each try, for
    // the activity log.
    void delivered(const QString& line);
    // A channel that fails, works again, a message lost: for the warnings log.
    void warning(const QString& text);

private:
    void count();

    WatchedSite& m_site;
    QString m_name;
    std::unique_ptr<AlertDispatcher> m_dispatcher;
    std::unique_ptr<AlertFeed> m_feed;
};

} // namespace kx53

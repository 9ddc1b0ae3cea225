// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A watched site on its alert engine's MQTT broker: after each read the
// site's state, retained on <topic>/state (the latest only while the broker
// is away), the dashboard's discovery documents for the site's device, and
// the device's Acknowledge button, handed to the host as a signal. A host
// holds one beside the site's alerts:
//
//   MqttStatePublisher mqtt(site, alerts.dispatcher());
//   connect(&mqtt, &MqttStatePublisher::acknowledgeRequested, ...); // as its own Acknowledge buttons
//   mqtt.retire(); // the site is removed: the dashboard forgets its device
//
// It follows the engine's connection (AlertDispatcher::mqtt()): nothing is
// published while none is set, everything again when another is.
#include "core/Clock.h"
#include "site/WatchedSite.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kx53 {

class AlertDispatcher;
class MqttLink;

class MqttStatePublisher : public QObject {
    Q_OBJECT
public:
    MqttStatePublisher(WatchedSite& site, AlertDispatcher& dispatcher, Clock clock = systemNow,
                       QObject* parent = nullptr);

    // The site is gone for good: its discovery documents, state and
    // availability are removed from the broker (empty retained messages),
    // and nothing more is published.
    void retire();

    // What is published on <topic>/state now; empty before the first read.
    QByteArray state() const { return m_state; }
    // The discovery topics published now.
    QStringList discoveryTopics() const { return m_announced; }

Q_SIGNALS:
    // The dashboard's Acknowledge was pressed over a connection the broker
    // authenticated (MqttUser or a client certificate): the host
    // acknowledges as its own Acknowledge buttons do.
    void acknowledgeRequested();
    // A press refused (the connection is not authenticated): at most once an
    // hour, for the warnings log.
    void warning(const QString& text);

private:
    void bind();
    void schedule();
    void publishNow();
    void heard(const QString& topic, const QByteArray& payload, bool retained);

    WatchedSite& m_site;
    AlertDispatcher& m_dispatcher;
    Clock m_clock;
    MqttLink* m_link = nullptr;
    std::optional<ReadOutcome> m_last;
    QByteArray m_state;
    QStringList m_announced;
    bool m_scheduled = false;
    bool m_retired = false;
    QDateTime m_refusedAt;
};

} // namespace kx53

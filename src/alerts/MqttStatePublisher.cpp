// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/MqttStatePublisher.h"

#include "alerts/AlertDispatcher.h"
#include "alerts/MqttDiscovery.h"
#include "alerts/MqttLink.h"
#include "core/RemoteText.h"

#include <QJsonDocument>
#include <QTimer>

namespace kx53 {

namespace {

// Keeps a site's state and its discovery documents on the broker as retained messages, and passes
// a dashboard's Acknowledge press on to the program. Reads and condition changes lead through
// schedule to publishNow, which rebuilds everything from the last counted read and the conditions
// now holding. bind ties this to the dispatcher's current link and runs again whenever that
// changes; retire withdraws what was published and is final.
constexpr qint64 kRefusedRepeatMs = 3600 * 1000;

} // namespace

MqttStatePublisher::MqttStatePublisher(WatchedSite& site, AlertDispatcher& dispatcher, Clock clock, QObject* parent)
    : QObject(parent), m_site(site), m_dispatcher(dispatcher), m_clock(std::move(clock))
{
    connect(&site, &WatchedSite::readDone, this, [this](const SiteOutcome& outcome) {
        if (!outcome.counted())
            return;
        m_last = outcome.read;
        // The read's changes of the conditions follow it: published once they are in.
        schedule();
    });
    connect(&site, &WatchedSite::conditionChanged, this, &MqttStatePublisher::schedule);
    connect(&dispatcher, &AlertDispatcher::mqttChanged, this, &MqttStatePublisher::bind);
    bind();
}

void MqttStatePublisher::bind()
{
    // Must come before the connects below: a second bind to the same link would otherwise hear
    // each press twice, and the end of an old link would clear the pointer to the new one.
    if (m_link)
        disconnect(m_link, nullptr, this, nullptr);
    m_link = m_retired ? nullptr : m_dispatcher.mqtt();
    m_announced.clear();
    if (!m_link)
        return;
    connect(m_link, &MqttLink::message, this, &MqttStatePublisher::heard);
    connect(m_link, &QObject::destroyed, this, [this] { m_link = nullptr; });
    // Taken over any connection, so that a press over one the broker does
    // not authenticate is told rather than silently lost.
    m_link->subscribe(m_link->topic("acknowledge"));
    publishNow();
}

void MqttStatePublisher::schedule()
{
    // Changes within one turn of the event loop share a publication: a read followed by three
    // condition changes publishes once.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        publishNow();
    });
}

void MqttStatePublisher::publishNow()
{
    if (!m_link || m_retired)
        return;
    const QString unit = m_site.settings().rules.unit;
    const QList<Condition>& holding = m_site.conditions().holding();
    // Until a read has counted there is no state to send, but discovery below goes out all the
    // same.
    if (m_last) {
        m_state = QJsonDocument(mqttState(*m_last, holding, unit)).toJson(QJsonDocument::Compact);
        m_link->setRetained(m_link->topic("state"), m_state);
    }
    const MqttSetup& setup = m_link->setup();
    if (setup.discovery.isEmpty())
        return;
    MqttDevice device;
    device.siteName = m_dispatcher.siteName();
    device.topic = setup.topic;
    device.discovery = setup.discovery;
    device.unit = unit;
    device.acknowledge = setup.authenticated();
    device.conditions = mqttConditions(m_last ? &*m_last : nullptr, holding);
    QStringList now;
    for (const MqttDocument& d : mqttDiscovery(device)) {
        m_link->setRetained(d.topic, d.payload);
        if (!d.payload.isEmpty())
            now << d.topic;
    }
    // An entity no longer offered (a rule switched off) is withdrawn.
    for (const QString& topic : std::as_const(m_announced))
        if (!now.contains(topic))
            m_link->setRetained(topic, {});
    // If A and B were announced and only A is offered now, B has just been sent an empty payload
    // and the list becomes A.
    m_announced = now;
}

void MqttStatePublisher::retire()
{
    if (m_retired)
        return;
    if (m_link) {
        for (const QString& topic : std::as_const(m_announced))
            m_link->setRetained(topic, {});
        m_link->setRetained(m_link->topic("state"), {});
        m_link->retire();
    }
    m_announced.clear();
    // From here on publishNow and heard return at once and bind takes no link, so nothing
    // withdrawn is published again.
    m_retired = true;
}

void MqttStatePublisher::heard(const QString& topic, const QByteArray& payload, bool retained)
{
    // A retained press would act again at every connection: only a press
    // made now counts.
    if (!m_link || m_retired || retained || topic != m_link->topic("acknowledge")
        || payload.trimmed() != QByteArray(kMqttPress))
        return;
    if (m_link->setup().authenticated()) {
        Q_EMIT acknowledgeRequested();
        return;
    }
    const QDateTime now = m_clock();
    // Told at 10:00, a press at 10:40 is dropped silently and one at 11:00 is told again.
    if (m_refusedAt.isValid() && m_refusedAt.msecsTo(now) < kRefusedRepeatMs)
        return;
    m_refusedAt = now;
    Q_EMIT warning(QStringLiteral("Warning: MQTT: Acknowledge on %1 is refused: the broker does not authenticate "
                                  "this connection (set MqttUser or MqttCertificate)")
                       .arg(quoteRemote(topic)));
}

} // namespace kx53

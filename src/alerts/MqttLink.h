// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One connection to an MQTT broker, kept up for as long as the link lives.
// libmosquitto's network loop runs on a thread of the link's own, which
// does everything that may wait (the name look-up, TCP, TLS, the login),
// gives up an attempt the broker does not answer in time, and tries again
// after a growing wait; the event loop only hands it messages and hears
// what happened, so that a broker that is down, slow or refusing never holds
// a read or the window. Every attempt is a connection afresh, so nothing
// of a broken one is sent twice behind the caller's back.
//
// The broker publishes the link's last will, "offline" on
// <topic>/availability, when the connection breaks; the link says "online"
// there at each connection and "offline" when it ends.
//
//   MqttLink link(setup, siteAuthoritiesPem);
//   link.setRetained(topic + "/state", json); // the latest only, again at each connection
//   link.publish(topic + "/event", json, 20000, [](bool delivered, const QString& text) { ... });
#include "alerts/MqttSetup.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace kx53 {

struct MqttLinkOptions {
    int connectTimeoutMs = 10000; // from the look-up to the broker's answer to the login
    int keepAliveSeconds = 60;    // libmosquitto's least is 5
    int reconnectFirstMs = 1000;  // the wait after a failed attempt, doubled after each next one
    int reconnectCapMs = 5 * 60000;
};

class MqttLink : public QObject {
    Q_OBJECT
public:
    // setup.topic is the prefix in force (not empty). An mqtts broker's
    // certificate is checked against the system's authorities and
    // siteAuthoritiesPem, the site's own (its TrustedCertificate).
    MqttLink(const MqttSetup& setup, const QByteArray& siteAuthoritiesPem, const MqttLinkOptions& options = {},
             QObject* parent = nullptr);
    // Says "offline" and leaves; the thread ends by itself. Waits at most a
    // moment for it, never for the network.
    ~MqttLink() override;

    const MqttSetup& setup() const { return m_setup; }
    QString topic(const char* leaf) const { return m_setup.topic + u'/' + QLatin1String(leaf); }
    bool isConnected() const { return m_connected; }
    // Why the last attempt to connect failed; empty while connected and
    // until an attempt has failed.
    QString problem() const { return m_problem; }
    bool failing() const { return !m_connected && !m_problem.isEmpty(); }

    // A retained message: kept, the latest only per topic, and published now
    // when connected and again at every connection. An empty payload removes
    // the topic's retained message from the broker (once).
    void setRetained(const QString& topic, const QByteArray& payload);
    int retainedKept() const { return int(m_retained.size()); }
    QByteArray retained(const QString& topic) const;

    // One message, not retained, at least once (QoS 1): done(true) once the
    // broker has it; done(false, why) when an attempt to connect fails or
    // the connection is lost before, or when timeoutMs pass first (a
    // connection coming up meanwhile takes it). done is called from the
    // event loop, never inside publish().
    using Done = std::function<void(bool delivered, const QString& text)>;
    quint64 publish(const QString& topic, const QByteArray& payload, int timeoutMs, Done done);
    // Forgets a message: its done is not called.
    void cancel(quint64 id);

    // Taken at every connection (QoS 1).
    void subscribe(const QString& topic);

    // The site is gone: its availability is removed rather than left
    // "offline" at the end.
    void retire();

    struct Shared;

Q_SIGNALS:
    void connected();
    // A connection that was up is lost; another attempt follows.
    void disconnected(const QString& problem);
    // An attempt to connect failed; another follows after a wait.
    void attemptFailed(const QString& problem);
    void message(const QString& topic, const QByteArray& payload, bool retained);

private:
    struct Pending {
        quint64 id = 0;
        QString topic;
        QByteArray payload;
        Done done;
        qint64 deadlineMs = 0;
        quint64 generation = 0; // the connection it went out on; 0 while waiting
        int mid = 0;
        qint64 sentAtMs = 0;
    };
    void heardConnected(quint64 generation);
    void heardEnded(quint64 generation, bool wasConnected, const QString& problem);
    void heardAcknowledged(quint64 generation, int mid);
    void heardMessage(quint64 generation, const QString& topic, const QByteArray& payload, bool retained);
    bool send(Pending& p);
    void publishRetained(const QString& topic);
    void finish(quint64 id, bool delivered, const QString& text);
    void armDeadline();
    void checkDeadlines();

    MqttSetup m_setup;
    std::shared_ptr<Shared> m_shared;
    bool m_connected = false;
    quint64 m_generation = 0; // of the connection that is up
    QString m_problem;
    bool m_retired = false;
    std::map<QString, QByteArray> m_retained;
    std::map<QString, QByteArray> m_sentRetained; // on this connection
    QStringList m_subscriptions;
    std::map<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
    QTimer* m_deadline = nullptr;
};

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alert engine of one site: takes each event of the site's conditions,
// writes it to the outbox once per channel target and delivers it from
// there: at once, then again with a growing, jittered wait, in order per
// target, until it is delivered or too old. Everything runs on the event
// loop (libcurl's multi interface, QProcess); nothing waits.
//
//   AlertDispatcher alerts({.clock = ..., .folder = siteFolder});
//   for (const QString& w : alerts.configure(settings.alerts)) journal(w);
//   AlertFeed feed(site, alerts, siteName); // or alerts.send(event) by hand
//   connect(&alerts, &AlertDispatcher::delivery, ...); // the activity log
//
// Quiet hours hold warnings and send them at their end, one digest per
// target; a maintenance holds everything and ends with one message. An
// Alertmanager is told the state of every open condition again and again
// (as a rule engine pushes), so that a restarted one learns it anew.
//
// An MQTT broker is one connection the engine keeps up (mqtt()), which a
// state publisher shares (MqttStatePublisher.h); the events go to
// <topic>/event through the outbox like any message, and what waits goes
// as soon as the broker is back. The connection, not each message, is what
// fails and works again.
#include "alerts/AlertChannels.h"
#include "alerts/AlertEvent.h"
#include "alerts/MqttLink.h"
#include "alerts/Outbox.h"
#include "core/Clock.h"
#include "settings/AlertSettings.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QProcess;
class QTimer;

namespace kx53 {

class AlertTransport;

struct AlertOptions {
    Clock clock = systemNow;
    QString folder;                      // the site's: the outbox, relative file names
    QString site;                        // the site's name, for its MQTT topics; the folder's name when empty
    QList<QSslCertificate> authorities;  // the site's TrustedCertificate, besides the system's
    AlertTransport* transport = nullptr; // shared by the sites of a process; one of its own when null
    int connectTimeoutMs = 10000;
    int attemptTimeoutMs = 20000; // one try, whole
    int commandTimeoutMs = 30000; // then the command is killed
    int retryFirstMs = 15000;     // the wait after a first failure, doubled after each next
    int retryCapMs = 10 * 60000;
    int resendMs = 5 * 60000; // Alertmanager: every open condition again
    qint64 failingRepeatMs = 3600 * 1000;
    int holdCheckMs = 60000;        // quiet hours and maintenance are looked at least this often
    std::function<double()> random; // in [0, 1), for the jitter; a fixed one in tests
    MqttLinkOptions mqtt;           // the broker's connection: its time-out, keep-alive and reconnection
};

struct ChannelCounts {
    quint64 sent = 0;   // messages delivered
    quint64 failed = 0; // tries that failed
    quint64 lost = 0;   // messages given up: too old, refused for good, pushed out of a full outbox
};

class AlertDispatcher : public QObject {
    Q_OBJECT
public:
    explicit AlertDispatcher(const AlertOptions& options, QObject* parent = nullptr);
    ~AlertDispatcher() override;

    // Takes the [Alerts] in force for the site and returns a warning per
    // value it cannot use. The first call also loads the outbox: what waits
    // there is sent first, marked late, and an Alertmanager hears the open
    // conditions at once.
    QStringList configure(const AlertSettings& settings);
    // The site's TrustedCertificate authorities, besides the system's, from
    // the next try on (the settings may name another file at a reload).
    void setAuthorities(const QList<QSslCertificate>& authorities);

    // One change of a condition: to every channel, through the outbox.
    void send(const AlertEvent& event);
    // A condition's end that another message tells (reads failing, ended
    // with the failed-reads alarm): no message, but no longer open.
    void forget(const AlertEvent& event);

    // The conditions fired and not yet over, as their last events, kept in
    // the outbox across restarts: a host restores them after a start.
    QList<AlertEvent> rememberedOpen() const { return m_open; }

    // One test event to every channel, past quiet hours, maintenance and the
    // outbox; done (and testDone) get one line per channel with its outcome.
    void sendTest(const QString& site, std::function<void(const QStringList&)> done = {});

    // ---- What a host shows ------------------------------------------------
    // By channel kind: "email", "webhook", "alertmanager", "command", "mqtt".
    QMap<QString, ChannelCounts> counts() const { return m_counts; }
    int outboxMessages() const { return m_count; }
    // Of those, the events that quiet hours or a maintenance hold.
    int heldMessages() const { return int(m_held.size()); }
    qint64 outboxBytes() const { return m_bytes; }
    // The channels whose last try failed, by name, for a tooltip.
    QStringList failingChannels() const;
    QStringList channelNames() const;
    const Outbox& outbox() const { return m_outbox; }
    // The MQTT broker's connection; null while none is set. Replaced when
    // the settings name another broker, topic or login (mqttChanged).
    MqttLink* mqtt() const { return m_mqtt.get(); }
    // The site's name as its topics and a dashboard know it.
    QString siteName() const;

    // What the hold timer does: ends quiet hours and a maintenance that are
    // over by the clock, gives up messages too old.
    void checkHolds();
    // What the resend timer does: every open condition to every Alertmanager.
    void resendOpen();

Q_SIGNALS:
    // One try's outcome for the activity log: "delivered (HTTP 200)",
    // "failed: Connection refused; next try in 15 s", "lost: ...".
    void delivery(const QString& channel, const kx53::AlertEvent& event, const QString& outcome);
    // A warning for the warnings log and the journal: a channel that fails
    // (at most once an hour while it keeps failing), that works again, a
    // message lost.
    void warning(const QString& text);
    void testDone(const QStringList& outcomes);
    // mqtt() is another connection, or none.
    void mqttChanged();

public:
    struct Outcome {
        bool delivered = false;
        bool retry = true; // a failure that another try may mend
        QString text;
    };
    struct Lane;

private:
    Lane& laneFor(const AlertTarget& target);
    void load();
    void enqueue(Lane& lane, const AlertEvent& event);
    void makeRoom(qint64 bytes);
    void drop(Lane* lane, qsizetype index, const QString& why, bool warn);
    void attempt(Lane& lane);
    void attempted(const QString& laneId, const OutboxEntry& entry, const AlertEvent& event, const Outcome& outcome);
    void deliver(const AlertTarget& target, const QList<AlertEvent>& events, std::function<void(Outcome)> done);
    void deliverCommand(const AlertTarget& target, const AlertEvent& event, std::function<void(Outcome)> done);
    void deliverMqtt(const AlertEvent& event, std::function<void(Outcome)> done);
    void configureMqtt();
    void mqttUp();
    void mqttFailed(const QString& problem);
    int mqttWaiting() const;
    void tell(Lane& lane, const Outcome& outcome);
    void remember(const AlertEvent& event);
    bool maintenanceHolds() const;
    bool quietHolds() const;
    void hold(const AlertEvent& event, char why);
    void release(char why);
    void armHoldTimer();
    int retryWait(int failures) const;
    AlertEvent addressed(AlertEvent event) const;

    AlertOptions m_options;
    Outbox m_outbox;
    AlertPlan m_plan;
    QByteArray m_authorities;
    bool m_loaded = false;
    AlertTransport* m_transport = nullptr;
    std::map<QString, std::unique_ptr<Lane>> m_lanes;
    QList<OutboxEntry> m_held;
    QList<AlertEvent> m_open;
    QMap<QString, ChannelCounts> m_counts;
    int m_count = 0;
    qint64 m_bytes = 0;
    QSet<quint64> m_transfers;
    QSet<QProcess*> m_processes;
    QTimer* m_holdTimer = nullptr;
    QTimer* m_resendTimer = nullptr;
    QString m_mqttName; // the target's, for warnings
    QByteArray m_mqttAuthorities;
    bool m_mqttFailing = false;
    QDateTime m_mqttFailingSince;
    QDateTime m_mqttWarnedAt;
    // Last, so that it goes first: its outcomes reach nothing that is gone.
    std::unique_ptr<MqttLink> m_mqtt;
};

} // namespace kx53

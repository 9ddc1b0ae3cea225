// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/Notifications.h"

#include "core/Clock.h"
#include "core/RemoteText.h"
#include "desktop/TrayState.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace kx53 {

namespace {

// Turns condition changes and gathered log entries into desktop notices and carries them to the
// session bus without waiting for replies. noticeFor and noticesFor build the notices;
// NoticeCollector batches entries until the event loop runs and passes the result to its sink.
// DesktopNotifier keeps a Shown record per key, so that a new notice replaces the earlier one by
// the server's id. While a keyed Notify is unanswered its id is not settled, so a later notice or
// a close is held in the record and carried out by notified.
QString quoted(const QStringList& entries)
{
    QStringList lines;
    for (int i = 0; i < entries.size() && i < kNoticeLines; ++i) {
        QString line = entries[i];
        // 197 characters and three dots make exactly 200. The cut comes before the escaping, so it
        // cannot split an entity such as &amp;.
        if (line.size() > kNoticeLineLength)
            line = line.left(kNoticeLineLength - 3) + QStringLiteral("...");
        lines << line.toHtmlEscaped();
    }
    // Of 10 entries, 8 are quoted and the last line reads "(and 2 more)".
    if (entries.size() > kNoticeLines)
        lines << QStringLiteral("(and %1 more)").arg(entries.size() - kNoticeLines);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString noticeKey(ConditionKind kind) { return QStringLiteral("condition-%1").arg(static_cast<int>(kind)); }

QString noticeKey(const Condition& c)
{
    if (c.kind != ConditionKind::Rule)
        return noticeKey(c.kind);
    // A bubble for each rule of each sensor, its severity in its key for
    // the acknowledgement chosen on it.
    return QStringLiteral("condition-rule-%1-%2-%3")
        .arg(c.ruleAlarm ? QStringLiteral("alarm") : QStringLiteral("warning"), c.rule)
        .arg(c.sensor.value_or(0));
}

QString noticeKey(Severity severity)
{
    return severity == Severity::Alarm ? QStringLiteral("entries-alarm") : QStringLiteral("entries-warning");
}

std::optional<Severity> severityOfKey(const QString& key)
{
    for (ConditionKind kind : {ConditionKind::Threshold, ConditionKind::Clock, ConditionKind::FailedReads,
                               ConditionKind::ReadsFailing, ConditionKind::PageWarnings})
        if (key == noticeKey(kind))
            return severityOf(kind);
    for (Severity severity : {Severity::Alarm, Severity::Warning})
        if (key == noticeKey(severity))
            return severity;
    if (key.startsWith(QStringLiteral("condition-rule-alarm-")))
        return Severity::Alarm;
    if (key.startsWith(QStringLiteral("condition-rule-warning-")))
        return Severity::Warning;
    return std::nullopt;
}

std::optional<DesktopNotice> noticeFor(const ConditionChange& change, const NotificationSettings& settings,
                                       const QDateTime& now)
{
    const Condition& c = change.condition;
    const bool alarm = severityOf(c) == Severity::Alarm;
    if (!(alarm ? settings.alarms : settings.warnings))
        return std::nullopt;
    const QString kind = alarm ? QStringLiteral("Alarm") : QStringLiteral("Warning");
    const QString site = quoteRemote(c.site).toHtmlEscaped();
    const QString since = longTimeText(c.since.time());
    DesktopNotice n;
    n.key = noticeKey(c);
    const auto began = [&] {
        n.summary = kind + QStringLiteral(": ") + conditionHeadline(c);
        n.body = (alarm ? site : c.detail.toHtmlEscaped() + QLatin1Char('\n') + site)
            + QStringLiteral("\nsince %1").arg(since);
        n.urgency = alarm ? NoticeUrgency::Critical : NoticeUrgency::Normal;
        n.acknowledgeable = true;
    };
    const auto reminder = [&] {
        n.summary = QStringLiteral("Still: ") + conditionHeadline(c);
        n.body = QStringLiteral("%1\nsince %2 (%3), not acknowledged").arg(site, since, agoText(c.since, now));
        n.urgency = NoticeUrgency::Critical;
        n.acknowledgeable = true;
    };
    switch (change.type) {
    case ConditionChange::Began: began(); return n;
    case ConditionChange::Reminder: reminder(); return n;
    case ConditionChange::Updated:
        // The notice on screen, in the words it had, with what it names now.
        // An acknowledged condition's notice went with the acknowledgement.
        if (c.acknowledged)
            return std::nullopt;
        if (c.reminders > 0)
            reminder();
        else
            began();
        n.replaceOnly = true;
        return n;
    case ConditionChange::Ended:
        // The end of failed reads is told once, by the alarm's notice.
        if (change.toldByAlarm && settings.alarms)
            return std::nullopt;
        n.summary = QStringLiteral("Back to normal: ") + c.clearDetail;
        n.body = QStringLiteral("%1\n%2 since %3").arg(site, conditionHeadline(c).toHtmlEscaped(), since);
        n.urgency = NoticeUrgency::Normal;
        return n;
    case ConditionChange::Acknowledged: return std::nullopt;
    }
    return std::nullopt;
}

QList<DesktopNotice> noticesFor(const QStringList& alarms, const QStringList& warnings,
                                const NotificationSettings& settings)
{
    QList<DesktopNotice> notices;
    if (settings.alarms && !alarms.isEmpty())
        notices.append(
            {QStringLiteral("Alarm"), quoted(alarms), NoticeUrgency::Critical, noticeKey(Severity::Alarm), true});
    if (settings.warnings && !warnings.isEmpty())
        notices.append(
            {QStringLiteral("Warning"), quoted(warnings), NoticeUrgency::Normal, noticeKey(Severity::Warning), true});
    return notices;
}

NoticeCollector::NoticeCollector(Sink sink, QObject* parent) : QObject(parent), m_sink(std::move(sink)) {}

void NoticeCollector::alarm(const QString& entry)
{
    if (!settings.alarms)
        return;
    m_alarms << entry;
    schedule();
}

void NoticeCollector::warning(const QString& entry)
{
    if (!settings.warnings)
        return;
    m_warnings << entry;
    schedule();
}

void NoticeCollector::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    // A zero timer fires once control is back in the event loop. With this as its context, it is
    // dropped if the collector is destroyed first.
    QTimer::singleShot(0, this, [this] { flush(); });
}

void NoticeCollector::flush()
{
    m_scheduled = false;
    // The settings are applied again here, so entries gathered before their kind was turned off
    // are discarded.
    const QList<DesktopNotice> notices = noticesFor(m_alarms, m_warnings, settings);
    // Emptied before the sink runs, so an entry added from within the sink starts a new batch and
    // is not lost.
    m_alarms.clear();
    m_warnings.clear();
    if (m_sink)
        for (const DesktopNotice& n : notices)
            m_sink(n);
}

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kAcknowledge = QStringLiteral("acknowledge");

// The interface has the same name as the service, hence kService twice.
QDBusMessage callOf(const QString& method) { return QDBusMessage::createMethodCall(kService, kPath, kService, method); }
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

DesktopNotifier::~DesktopNotifier() { closeAllAtEnd(); }

void DesktopNotifier::closeAllAtEnd()
{
    if (!m_connected)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Everything here is bounded by one deadline: a server that hangs or a
    // bus that is slow holds the end of the program kEndFlushMs at most, not
    // the bus's own reply timeout (25 s). The wait is no event loop: the bus
    // connection's own thread takes the replies in while this one polls.
    const QDeadlineTimer deadline(kEndFlushMs);
    // The ids still on their way are waited for only so long that the last
    // fifth is left for the flush of the closes.
    const QDeadlineTimer idsDeadline(kEndFlushMs - kEndFlushMs / 5);
    bool sent = false;
    const auto closeNow = [&](Shown& shown) {
        if (shown.id == 0)
            return;
        QDBusMessage call = callOf(QStringLiteral("CloseNotification"));
        call << std::exchange(shown.id, 0u);
        // Sent the way every call of ours is, so that the ping below goes after it.
        (void)bus.asyncCall(call, std::max<qint64>(1, deadline.remainingTime()));
        sent = true;
    };
    // A Notify answered lately has its id here already, though its answer
    // has not reached this thread: the bus connection's own took it in.
    const auto settle = [](Shown& shown) {
        if (!shown.inFlight() || !shown.call->isFinished())
            return;
        const QDBusPendingReply<uint> reply = *shown.call;
        if (!reply.isError())
            shown.id = reply.value();
        shown.call = nullptr;
    };
    // The notices whose ids are known go first, so that no wait for another
    // holds them back.
    for (Shown& shown : m_shown) {
        settle(shown);
        if (!shown.inFlight())
            closeNow(shown);
    }
    for (Shown& shown : m_shown) {
        // Its id is still on its way: a close asked for now is made once it is here.
        while (shown.inFlight() && !shown.call->isFinished() && !idsDeadline.hasExpired())
            QThread::msleep(2);
        settle(shown);
        closeNow(shown);
    }
    if (!sent)
        return;
    // The bus daemon answers a ping of its own once it has taken every
    // message this connection sent before it, the closes included: from
    // there they reach the server even after this connection is gone. The
    // daemon answers, not the notification server, so a server that hangs
    // holds nothing up here.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        return;
    QDBusPendingCall flushed = bus.asyncCall(ping, int(left));
    // Bounded by the call's own timeout, `left`.
    flushed.waitForFinished();
}

void DesktopNotifier::connectBus()
{
    // Set whatever the outcome: after a failed connection send does not try again, and later
    // notices are dropped.
    m_busTried = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_connected = bus.isConnected();
    if (!m_connected)
        return;
    // From any sender: naming the service would have the bus asked for its
    // owner there and then. Ids that are not ours are ignored.
    bus.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(callOf(QStringLiteral("GetCapabilities"))), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::capabilitiesAnswered);
}

void DesktopNotifier::capabilitiesAnswered(QDBusPendingCallWatcher* call)
{
    // A server that does not answer gets the notices without actions: a
    // notice late by the bus's timeout is better than none.
    const QDBusPendingReply<QStringList> reply = *call;
    m_actions = !reply.isError() && reply.value().contains(QStringLiteral("actions"));
    // Must be set before the loop below, or send would put each notice back into m_waiting.
    m_capabilitiesKnown = true;
    call->deleteLater();
    for (const DesktopNotice& n : std::exchange(m_waiting, {}))
        send(n);
}

void DesktopNotifier::send(const DesktopNotice& notice)
{
    if (!m_busTried)
        connectBus();
    if (!m_connected)
        return;
    if (!m_capabilitiesKnown) {
        // A later notice of the same key would replace it at once; one that
        // only follows a change takes the place of the one waiting, whole.
        const auto same = [&](const DesktopNotice& n) { return !n.key.isEmpty() && n.key == notice.key; };
        const bool replaces = std::any_of(m_waiting.cbegin(), m_waiting.cend(), same);
        if (notice.replaceOnly && !replaces)
            return;
        m_waiting.removeIf(same);
        m_waiting.append(notice);
        m_waiting.back().replaceOnly = false;
        return;
    }
    Shown& shown = m_shown[notice.key];
    if (shown.inFlight()) {
        // A notice that only follows a change does not undo a close asked for.
        if (notice.replaceOnly && shown.closeHeld)
            return;
        shown.held = notice;
        shown.closeHeld = false;
        return;
    }
    if (notice.replaceOnly && shown.id == 0)
        return; // dismissed, acknowledged or never shown: nothing to follow
    notify(notice);
}

void DesktopNotifier::notify(const DesktopNotice& notice)
{
    Shown& shown = m_shown[notice.key];
    QDBusMessage call = callOf(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kx53"));
    QStringList actions;
    if (notice.acknowledgeable && m_actions)
        actions << kAcknowledge << QStringLiteral("Acknowledge");
    call << QStringLiteral("Watcher") << (notice.key.isEmpty() ? 0u : shown.id) << QStringLiteral("kx53")
         << notice.summary << notice.body << actions << hints << -1;
    // A bus without a server answers with an error, one that starts the
    // server or a server that hangs keeps the call pending: the caller goes
    // on in every case, and the answer is only counted.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    if (!notice.key.isEmpty())
        shown.call = watcher;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key = notice.key](QDBusPendingCallWatcher* w) { notified(key, w); });
}

void DesktopNotifier::notified(const QString& key, QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        ++m_failed;
        m_lastError = reply.error().name();
    } else {
        ++m_answered;
    }
    if (key.isEmpty())
        return;
    Shown& shown = m_shown[key];
    shown.call = nullptr;
    if (!reply.isError())
        shown.id = reply.value();
    if (shown.closeHeld) {
        shown.closeHeld = false;
        close(key);
    } else if (shown.held) {
        const DesktopNotice next = *std::exchange(shown.held, std::nullopt);
        if (!next.replaceOnly || shown.id != 0)
            notify(next);
    }
}

void DesktopNotifier::close(const QString& key)
{
    m_waiting.removeIf([&](const DesktopNotice& n) { return n.key == key; });
    auto it = m_shown.find(key);
    if (it == m_shown.end())
        return;
    if (it->inFlight()) {
        it->held.reset();
        it->closeHeld = true;
        return;
    }
    closeId(std::exchange(it->id, 0u));
}

void DesktopNotifier::closeId(uint id)
{
    if (id == 0 || !m_connected)
        return;
    QDBusMessage call = callOf(QStringLiteral("CloseNotification"));
    call << id;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

bool DesktopNotifier::showing(const QString& key) const
{
    const auto it = m_shown.constFind(key);
    return it != m_shown.cend() && (it->id != 0 || it->inFlight());
}

QString DesktopNotifier::keyOf(uint id) const
{
    // Records with nothing on screen have id 0, so 0 must not match. An id of another program's
    // notice gives an empty key.
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        if (id != 0 && it->id == id)
            return it.key();
    return {};
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    const QString key = keyOf(id);
    if (!key.isEmpty() && action == kAcknowledge)
        Q_EMIT acknowledgeChosen(key);
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    // Dismissed or expired: the next notice of its key is a new one.
    const QString key = keyOf(id);
    // keyOf found the key in m_shown, so operator[] adds no record here.
    if (!key.isEmpty())
        m_shown[key].id = 0;
}

} // namespace kx53

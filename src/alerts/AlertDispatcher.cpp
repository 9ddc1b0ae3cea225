// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertDispatcher.h"

#include "alerts/AlertJson.h"
#include "alerts/AlertTexts.h"
#include "alerts/AlertTransport.h"
#include "core/Failure.h"
#include "core/RemoteText.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <deque>

namespace kx53 {

// Takes alert events in and sends them to the set channels, each target through a Lane of its own
// that tries one message at a time. send() notes the open condition, then holds the event or has
// enqueue() write it to the outbox; attempt() takes a lane's first entry, deliver() picks the
// transport and attempted() removes the entry or starts a wait. Lanes and held entries share one
// count and one byte total, which makeRoom() keeps in bounds. configure() must run first: it makes
// the plan and the lanes and reads back what the outbox still has.
struct AlertDispatcher::Lane {
    QString id;
    AlertTarget target;
    // Set anew by configure(). A lane without it keeps its queue but sends nothing; its entries
    // leave by age or when room is needed.
    bool configured = false;
    // Oldest first. While an entry of it is being tried, that entry stays at the front until
    // attempted() has the outcome.
    std::deque<OutboxEntry> queue;
    QSet<quint64> late; // waited in the outbox over a restart
    bool busy = false;  // its first message is being tried
    int failures = 0;   // tries in a row that failed
    // Running means the lane waits after a failure: attempt() returns at once while it is active,
    // so whoever wants a try sooner must stop it first.
    QTimer* retry = nullptr;
    bool failing = false;
    // Has a meaning only while failing is true; it is set on the first failure of a row, not on
    // the later ones.
    QDateTime failingSince;
    QDateTime warnedAt;
};

namespace {

// The longest first line of a command's output kept for the log.
constexpr qsizetype kCommandLineLimit = 200;

// Rounds to the nearest unit: 999 gives "999 ms", 1499 gives "1 s", 1500 gives "2 s", and from
// 120000 on minutes are used, so 150000 gives "3 min".
QString secondsText(int ms)
{
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    if (ms < 120000)
        return QStringLiteral("%1 s").arg((ms + 500) / 1000);
    return QStringLiteral("%1 min").arg((ms + 30000) / 60000);
}

// Two events are the same condition when site, rule and sensor agree. The separator keeps "ab" +
// "c" apart from "a" + "bc", and an event without a sensor gets an empty last part, which differs
// from sensor 0.
QString conditionKey(const AlertEvent& e)
{
    return e.site + QChar(0x1F) + e.rule + QChar(0x1F) + (e.sensor ? QString::number(*e.sensor) : QString());
}

// What a command printed first, as plain text for a log line.
QString firstLine(const QByteArray& output)
{
    // Only the first 4096 bytes are decoded, however long the output. Output that begins with a
    // line break gives an empty text.
    QString line = QString::fromUtf8(output.left(4096)).section(u'\n', 0, 0).trimmed();
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u' ';
    // Control and format characters are blanks by now, so the text cannot break the log line or
    // reorder it. The three dots come on top of the limit.
    return line.size() > kCommandLineLimit ? line.left(kCommandLineLimit) + QStringLiteral("...") : line;
}

// Accepts the server's base or the full endpoint: a base ending in "/am//" becomes
// "/am/api/v2/alerts", and one that already ends in the API path is not given it twice.
QByteArray alertmanagerUrl(const QString& base)
{
    QString url = base;
    while (url.endsWith(u'/'))
        url.chop(1);
    if (!url.endsWith(QLatin1String("/api/v2/alerts")))
        url += QStringLiteral("/api/v2/alerts");
    return url.toUtf8();
}

QString heldLine(const AlertEvent& e)
{
    return QStringLiteral("%1 %2").arg(e.at.toString(QStringLiteral("HH:mm")), alertHeadline(e));
}

} // namespace

AlertDispatcher::AlertDispatcher(const AlertOptions& options, QObject* parent)
    : QObject(parent), m_options(options), m_outbox(options.folder), m_holdTimer(new QTimer(this)),
      m_resendTimer(new QTimer(this))
{
    // A caller may set its own source of random numbers, which makes the retry waits predictable;
    // the default gives 0 up to, but not including, 1.
    if (!m_options.random)
        m_options.random = [] { return QRandomGenerator::global()->generateDouble(); };
    m_transport = m_options.transport ? m_options.transport : makeAlertTransport(this);
    // Single shot, because the right wait differs after each check: armHoldTimer() works it out
    // anew from the next change.
    m_holdTimer->setSingleShot(true);
    connect(m_holdTimer, &QTimer::timeout, this, [this] {
        checkHolds();
        armHoldTimer();
    });
    connect(m_resendTimer, &QTimer::timeout, this, &AlertDispatcher::resendOpen);
    m_authorities = authoritiesPem(m_options.authorities);
}

// Curl requests started from now on use the new authorities. A standing MQTT link keeps the ones
// it was made with until configureMqtt() compares them.
void AlertDispatcher::setAuthorities(const QList<QSslCertificate>& authorities)
{
    m_options.authorities = authorities;
    m_authorities = authoritiesPem(authorities);
}

AlertDispatcher::~AlertDispatcher()
{
    for (quint64 id : std::as_const(m_transfers))
        m_transport->cancel(id);
    // A command still running is killed; its end must not reach an engine
    // that is going.
    for (QProcess* p : std::as_const(m_processes)) {
        // Disconnected before the kill: waitForFinished() would otherwise let the finished handler
        // run, which takes the process out of the set being walked here and calls back into lanes.
        p->disconnect();
        p->kill();
        p->waitForFinished(2000);
        delete p;
    }
}

// May be called again with changed settings: lanes and their queues live on, and only the
// configured flags and targets are renewed. Returns the plan's warnings.
QStringList AlertDispatcher::configure(const AlertSettings& settings)
{
    m_plan = planAlerts(settings, m_options.folder);
    // Cleared on all lanes first, then set for the targets of the new plan, so that a lane whose
    // target is gone stops sending but keeps its messages.
    for (auto& [id, lane] : m_lanes)
        lane->configured = false;
    for (const AlertTarget& t : std::as_const(m_plan.targets)) {
        Lane& lane = laneFor(t);
        lane.target = t;
        lane.configured = true;
    }
    configureMqtt();
    // Read once, and after the lanes of the plan exist: entries of a set target then join its
    // lane, and only the rest get a placeholder.
    if (!m_loaded)
        load();
    // An interval of 0 would fire on each pass of the event loop, so 1 ms is the least.
    m_resendTimer->setInterval(std::max(1, m_options.resendMs));
    const bool anyAlertmanager = std::any_of(m_plan.targets.cbegin(), m_plan.targets.cend(),
                                             [](const AlertTarget& t) { return t.kind == ChannelKind::Alertmanager; });
    if (anyAlertmanager && !m_resendTimer->isActive())
        m_resendTimer->start();
    else if (!anyAlertmanager)
        m_resendTimer->stop();
    // Holds that ended are released before the lanes are tried. The timer is armed last, when it
    // is known what is still held or left in unset lanes.
    checkHolds();
    for (auto& [id, lane] : m_lanes)
        attempt(*lane);
    armHoldTimer();
    return m_plan.warnings;
}

// Finds or makes the lane of a target. Targets with the same kind and address share one. The map
// holds pointers, so a Lane& stays good while other lanes are added.
AlertDispatcher::Lane& AlertDispatcher::laneFor(const AlertTarget& target)
{
    const QString id = laneOf(target.key());
    auto& slot = m_lanes[id];
    if (!slot) {
        slot = std::make_unique<Lane>();
        slot->id = id;
        slot->target = target;
        slot->retry = new QTimer(this);
        slot->retry->setSingleShot(true);
        // Looks the lane up by its id when the timer fires instead of keeping a reference to it.
        connect(slot->retry, &QTimer::timeout, this, [this, id] {
            if (const auto it = m_lanes.find(id); it != m_lanes.end())
                attempt(*it->second);
        });
    }
    return *slot;
}

// Rebuilds queues, held list and totals from the outbox. It must run only once, since a second run
// would queue and count the same entries again.
void AlertDispatcher::load()
{
    m_loaded = true;
    for (const OutboxEntry& e : m_outbox.list()) {
        // Held entries count too: the bounds are for the whole outbox, not for one lane.
        ++m_count;
        m_bytes += e.bytes;
        // A held entry belongs to no lane yet; release() picks the lanes from those configured
        // when the hold ends.
        if (e.hold) {
            m_held.append(e);
            continue;
        }
        auto& slot = m_lanes[e.lane];
        if (!slot) {
            // Written for a target no longer set: kept (it may be set again)
            // until too old.
            slot = std::make_unique<Lane>();
            slot->id = e.lane;
            slot->target.name = QStringLiteral("a channel no longer set (%1)").arg(e.lane);
            slot->retry = new QTimer(this);
            slot->retry->setSingleShot(true);
        }
        slot->queue.push_back(e);
        slot->late.insert(e.number);
    }
    m_open = m_outbox.openConditions();
    // A restarted Alertmanager, or this restart, leaves it knowing nothing.
    if (!m_open.isEmpty())
        QTimer::singleShot(0, this, &AlertDispatcher::resendOpen);
}

// ---- Taking events in ---------------------------------------------------

AlertEvent AlertDispatcher::addressed(AlertEvent event) const
{
    if (!event.at.isValid())
        event.at = m_options.clock();
    return event;
}

// Keeps m_open, at most one event for each condition, in step with what is reported: a Resolved
// event takes the condition out, others add or replace it. Tests never enter.
void AlertDispatcher::remember(const AlertEvent& e)
{
    if (e.test)
        return;
    const QString key = conditionKey(e);
    const auto it
        = std::find_if(m_open.begin(), m_open.end(), [&key](const AlertEvent& o) { return conditionKey(o) == key; });
    // The end of a condition that is not in the list changes nothing, so nothing is saved either.
    if (e.state == AlertEvent::State::Resolved) {
        if (it == m_open.end())
            return;
        m_open.erase(it);
    } else if (it != m_open.end()) {
        // An acknowledged condition stays acknowledged through its reminders,
        // and a condition began when it first began.
        const bool acknowledged = it->state == AlertEvent::State::Acknowledged;
        // Read before the entry is overwritten. A condition that fired at 10:00, was acknowledged
        // at 10:05 and is reminded of at 11:00 is kept as Acknowledged, since 10:00, with the
        // reminder's other values.
        const QDateTime since = it->since;
        *it = e;
        if (acknowledged && e.state == AlertEvent::State::Reminder)
            it->state = AlertEvent::State::Acknowledged;
        if (since.isValid())
            it->since = since;
    } else {
        m_open.append(e);
    }
    // Saved after each change. If that fails, the list in memory is still right and the event
    // still goes out; only a restart would lose it.
    try {
        m_outbox.saveOpenConditions(m_open);
    } catch (const Failure& f) {
        Q_EMIT warning(
            QStringLiteral("Warning: %1 (the open conditions are not remembered over a restart)").arg(f.message()));
    }
}

void AlertDispatcher::send(const AlertEvent& given)
{
    const AlertEvent event = addressed(given);
    // Remembered before the holds are looked at: the message at the end of a maintenance lists
    // what holds then, so held events must be in m_open as well.
    remember(event);
    // A maintenance holds all severities, the quiet hours only warnings. It is asked first, so a
    // warning that falls into both is held, and later told, as part of the maintenance.
    if (maintenanceHolds()) {
        hold(event, 'm');
        return;
    }
    if (event.severity == AlertEvent::Severity::Warning && quietHolds()) {
        hold(event, 'q');
        return;
    }
    for (auto& [id, lane] : m_lanes)
        if (lane->configured)
            enqueue(*lane, event);
}

// Changes the open conditions as send() would, but neither sends nor holds anything. A condition
// is dropped only by a Resolved event; one with another state would be added or renewed here.
void AlertDispatcher::forget(const AlertEvent& event) { remember(addressed(event)); }

// Writes the event to the outbox first and tries it afterwards, so that a message survives a
// failed try or a restart.
void AlertDispatcher::enqueue(Lane& lane, const AlertEvent& event)
{
    OutboxMessage m{lane.target.kind, lane.target.address, event, m_options.clock()};
    // Bounded before it is written: its size is near that of the last one.
    makeRoom(2048);
    try {
        const OutboxEntry entry = m_outbox.add(m, lane.id);
        ++m_count;
        m_bytes += entry.bytes;
        lane.queue.push_back(entry);
    } catch (const Failure& f) {
        // Not kept, but still tried once: a full disk must not silence an alarm.
        Q_EMIT warning(
            QStringLiteral("Warning: %1; %2 is tried once, without the outbox").arg(f.message(), lane.target.name));
        // This try stands beside the queue: it does not set busy and does not go through
        // attempted(), as there is no entry to remove or to wait for. A failure here is final.
        const QString id = lane.id;
        deliver(lane.target, {event}, [this, id, event](const Outcome& o) {
            if (const auto it = m_lanes.find(id); it != m_lanes.end()) {
                Q_EMIT delivery(it->second->target.name, event,
                                o.delivered ? o.text : QStringLiteral("lost: ") + o.text);
                ChannelCounts& c = m_counts[channelKindName(it->second->target.kind)];
                ++(o.delivered ? c.sent : c.failed);
            }
        });
        return;
    }
    // Tried at once, whatever wait a failure before it set: it is news.
    if (!lane.busy) {
        // attempt() does nothing while the timer runs. What it tries is the front of the queue,
        // which may be an older message; the failure count stays, so another failure still waits
        // longer.
        lane.retry->stop();
        attempt(lane);
    }
}

// Stores the event once, without a lane. why is 'm' for the maintenance or 'q' for the quiet hours
// and decides which release() picks it up.
void AlertDispatcher::hold(const AlertEvent& event, char why)
{
    try {
        // checkHolds() releases an 'm' hold only when this mark is set. Without it, messages held
        // before the first check of a maintenance would stay held after its end.
        if (why == 'm' && m_outbox.maintenanceBegun().isEmpty())
            m_outbox.setMaintenanceBegun(m_plan.maintenanceText);
        makeRoom(2048);
        const OutboxEntry entry = m_outbox.hold(event, why, m_options.clock());
        ++m_count;
        m_bytes += entry.bytes;
        m_held.append(entry);
    } catch (const Failure& f) {
        Q_EMIT warning(QStringLiteral("Warning: %1; a held message is lost").arg(f.message()));
    }
    // Also after a failure: the end of the hold has to be noticed even if this message was not
    // kept.
    armHoldTimer();
}

// ---- Bounds -------------------------------------------------------------

void AlertDispatcher::makeRoom(qint64 bytes)
{
    // Drops one message per pass until one more fits both bounds. With a limit of 20000 and 20000
    // stored, 20001 is too many, so one goes; 19999 + 1 then fits. A message larger than the byte
    // bound empties what can be dropped and is still written.
    while (m_count > 0 && (m_count + 1 > m_plan.outboxMessages || m_bytes + bytes > m_plan.outboxBytes)) {
        // The oldest reminder goes first, then an acknowledgement; a
        // beginning or an end only when nothing else is left, and never
        // without a warning. The message being tried stays.
        Lane* victimLane = nullptr;
        // -1 means no victim yet. With an index set, a null victimLane says that the index is one
        // into m_held.
        qsizetype victimIndex = -1;
        quint64 victimNumber = 0;
        // Three passes, and a later one runs only if the earlier found nothing; '\0' matches any
        // state. An acknowledgement thus goes before a beginning, even when the beginning is
        // older.
        for (const char wanted : {'r', 'a', '\0'}) {
            for (auto& [id, lane] : m_lanes)
                for (qsizetype i = (lane->busy ? 1 : 0); i < qsizetype(lane->queue.size()); ++i) {
                    const OutboxEntry& e = lane->queue[size_t(i)];
                    // The lowest number wins over all lanes and the held list: with first matches
                    // 17, 9 and 12, the entry numbered 9 is dropped.
                    if ((wanted == 0 || e.state == wanted) && (victimIndex < 0 || e.number < victimNumber)) {
                        victimLane = lane.get();
                        victimIndex = i;
                        victimNumber = e.number;
                        break; // a lane's queue is in order: its first match is its oldest
                    }
                }
            for (qsizetype i = 0; i < m_held.size(); ++i)
                if ((wanted == 0 || m_held[i].state == wanted)
                    && (victimIndex < 0 || m_held[i].number < victimNumber)) {
                    victimLane = nullptr;
                    victimIndex = i;
                    victimNumber = m_held[i].number;
                    break;
                }
            if (victimIndex >= 0)
                break;
        }
        // What is left is being tried just now. The bound is then passed by a little instead of
        // taking a message from under its own delivery.
        if (victimIndex < 0)
            return;
        const char state = victimLane ? victimLane->queue[size_t(victimIndex)].state : m_held[victimIndex].state;
        drop(victimLane, victimIndex, QStringLiteral("the outbox is full"), state == 'f' || state == 'e');
    }
}

// Takes one entry out of its file, its list and the totals together; these must stay in step, or
// makeRoom() would count wrongly. A null lane means that index points into m_held.
void AlertDispatcher::drop(Lane* lane, qsizetype index, const QString& why, bool warn)
{
    // A copy, since the entry in the list is erased below and its number and size are still
    // needed.
    const OutboxEntry entry = lane ? lane->queue[size_t(index)] : m_held[index];
    // Read before the file is removed: the warning and the delivery signal name the event from it.
    // If it cannot be read, the signal carries an empty event.
    const std::optional<OutboxMessage> m = m_outbox.read(entry);
    m_outbox.remove(entry);
    --m_count;
    m_bytes -= entry.bytes;
    if (lane) {
        lane->queue.erase(lane->queue.begin() + index);
        lane->late.remove(entry.number);
    } else {
        m_held.removeAt(index);
    }
    const QString channel = lane ? lane->target.name : QStringLiteral("held");
    const AlertEvent event = m ? m->event : AlertEvent{};
    // A held message has no channel kind yet, so it is in no channel's counts; its loss is told by
    // a warning in each case.
    if (lane)
        ++m_counts[channelKindName(lane->target.kind)].lost;
    Q_EMIT delivery(channel, event, QStringLiteral("lost: ") + why);
    if (warn || !lane)
        Q_EMIT warning(QStringLiteral("Warning: an alert message for %1 is lost (%2): %3")
                           .arg(channel, why, m ? alertHeadline(m->event) : QStringLiteral("unreadable")));
}

// ---- Delivering ---------------------------------------------------------

void AlertDispatcher::attempt(Lane& lane)
{
    // One try at a time keeps a lane's messages in order. attempted() clears busy and calls back
    // here, and that is how the queue moves on.
    if (lane.busy || lane.retry->isActive())
        return;
    const qint64 now = m_options.clock().toMSecsSinceEpoch();
    // Widened before it is multiplied: from 597 hours on, the milliseconds no longer fit in 32
    // bits.
    const qint64 keepMs = qint64(m_plan.keepHours) * 3600 * 1000;
    while (!lane.queue.empty()) {
        const OutboxEntry entry = lane.queue.front();
        // Checked before the configured flag, so that messages for a target no longer set age out
        // as well. With 24 hours the limit is 86400000 ms; a message of exactly that age is still
        // tried.
        if (now - entry.createdMs > keepMs) {
            drop(&lane, 0, QStringLiteral("not delivered within %1 hours").arg(m_plan.keepHours), true);
            continue;
        }
        if (!lane.configured)
            return;
        // Read from the outbox for each try; the queue has just the entry, not the text. An
        // unreadable one is dropped, as it would block those behind it for good.
        std::optional<OutboxMessage> m = m_outbox.read(entry);
        if (!m) {
            drop(&lane, 0, QStringLiteral("its file in the outbox cannot be read"), true);
            continue;
        }
        AlertEvent event = m->event;
        // Marked on the copy that is sent; the stored event stays as it was.
        if (lane.late.contains(entry.number))
            event.late = true;
        // Set before deliver(), so that a call of attempt() in the meantime cannot start a second
        // try of the same entry.
        lane.busy = true;
        const QString id = lane.id;
        deliver(lane.target, {event},
                [this, id, entry, event](const Outcome& outcome) { attempted(id, entry, event, outcome); });
        return;
    }
}

// Ends one try. Delivered or refused for good, the entry goes and the next one is tried at once;
// otherwise it stays first and the lane waits.
void AlertDispatcher::attempted(const QString& laneId, const OutboxEntry& entry, const AlertEvent& event,
                                const Outcome& outcome)
{
    const auto it = m_lanes.find(laneId);
    if (it == m_lanes.end())
        return;
    Lane& lane = *it->second;
    lane.busy = false;
    ChannelCounts& counts = m_counts[channelKindName(lane.target.kind)];
    // The queue may have changed during the try. An entry that is no longer first must not be
    // removed or counted off a second time.
    const bool stillFirst = !lane.queue.empty() && lane.queue.front().number == entry.number;
    if (outcome.delivered || !outcome.retry) {
        if (stillFirst) {
            m_outbox.remove(entry);
            --m_count;
            m_bytes -= entry.bytes;
            lane.queue.pop_front();
            lane.late.remove(entry.number);
        }
        if (outcome.delivered) {
            ++counts.sent;
            Q_EMIT delivery(lane.target.name, event, outcome.text);
        } else {
            // A refusal counts twice, as a failed try and as a lost message; a try that will be
            // repeated counts only as failed.
            ++counts.failed;
            ++counts.lost;
            Q_EMIT delivery(lane.target.name, event, QStringLiteral("refused: %1; not tried again").arg(outcome.text));
        }
        // After the entry has left the queue, so that the number of waiting messages in the
        // warning leaves it out.
        tell(lane, outcome);
        // Only a delivery ends the row of failures. A refusal neither adds to it nor clears it.
        lane.failures = outcome.delivered ? 0 : lane.failures;
        attempt(lane);
        return;
    }
    ++counts.failed;
    ++lane.failures;
    const int wait = retryWait(lane.failures);
    Q_EMIT delivery(lane.target.name, event,
                    QStringLiteral("failed: %1; next try in %2").arg(outcome.text, secondsText(wait)));
    tell(lane, outcome);
    lane.retry->start(wait);
}

// Doubles from the first wait up to the cap. With 1000 and 5000, failures 1, 2, 3 and 4 give 1000,
// 2000, 4000 and 5000 ms. The spread of 0.8 to 1.2 comes after the cap, so the fourth lies between
// 4000 and 6000.
int AlertDispatcher::retryWait(int failures) const
{
    qint64 wait = std::max(1, m_options.retryFirstMs);
    for (int i = 1; i < failures && wait < m_options.retryCapMs; ++i)
        wait *= 2;
    wait = std::min<qint64>(wait, std::max(1, m_options.retryCapMs));
    // Spread, so that the sites of a fleet do not all come back at once.
    const double jitter = 0.8 + 0.4 * m_options.random();
    return int(std::max<qint64>(1, qint64(double(wait) * jitter)));
}

// Turns single outcomes into few warnings: one when a channel begins to fail, one each time
// failingRepeatMs has passed, one when it works again.
void AlertDispatcher::tell(Lane& lane, const Outcome& outcome)
{
    // The broker's connection is what fails and works again, and says so.
    if (lane.target.kind == ChannelKind::Mqtt) {
        lane.failing = !outcome.delivered;
        return;
    }
    const QDateTime now = m_options.clock();
    if (outcome.delivered) {
        if (lane.failing)
            Q_EMIT warning(QStringLiteral("Alerts: %1 works again (failing since %2); %3 message(s) wait")
                               .arg(lane.target.name, lane.failingSince.toString(QStringLiteral("HH:mm")))
                               .arg(lane.queue.size()));
        lane.failing = false;
        return;
    }
    // With a repeat of one hour, failures at 10:00, 10:20 and 11:00 warn at 10:00 and 11:00. Time
    // counts from the last warning, not from the last failure.
    if (!lane.failing) {
        lane.failing = true;
        lane.failingSince = now;
        lane.warnedAt = now;
        Q_EMIT warning(QStringLiteral("Warning: Alerts: %1 fails: %2").arg(lane.target.name, outcome.text));
    } else if (lane.warnedAt.msecsTo(now) >= m_options.failingRepeatMs) {
        lane.warnedAt = now;
        Q_EMIT warning(
            QStringLiteral("Warning: Alerts: %1 still fails (since %2): %3; %4 message(s) wait")
                .arg(lane.target.name, lane.failingSince.toString(QStringLiteral("yyyy-MM-dd HH:mm")), outcome.text)
                .arg(lane.queue.size()));
    }
}

// Makes one try and keeps nothing itself: queue, waits and counts are the caller's, who learns the
// result through done. All events of the list go only to an Alertmanager; the other kinds take the
// first.
void AlertDispatcher::deliver(const AlertTarget& target, const QList<AlertEvent>& events,
                              std::function<void(Outcome)> done)
{
    if (target.kind == ChannelKind::Command) {
        deliverCommand(target, events.value(0), std::move(done));
        return;
    }
    if (target.kind == ChannelKind::Mqtt) {
        deliverMqtt(events.value(0), std::move(done));
        return;
    }
    CurlRequest r;
    r.connectTimeoutMs = m_options.connectTimeoutMs;
    r.totalTimeoutMs = m_options.attemptTimeoutMs;
    r.authoritiesPem = m_authorities;
    const AlertEvent& event = events.value(0);
    const QDateTime now = m_options.clock();
    switch (target.kind) {
    case ChannelKind::Email: {
        const MailSetup& mail = m_plan.mail;
        r.protocol = CurlRequest::Protocol::Smtp;
        r.url = mail.server.toUtf8();
        r.requireTls = mail.requireTls;
        r.mailFrom = mail.from.toLatin1();
        for (const QString& to : mail.to)
            r.recipients << to.toLatin1();
        r.user = mail.user.toUtf8();
        r.password = mail.password;
        const QString domain = mail.from.section(u'@', 1);
        // A new id for each try, with the sender's domain behind it.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".kx53@") + domain;
        r.body = composeMail(event, mail.from, mail.to, now, id);
        break;
    }
    case ChannelKind::Webhook: {
        const WebhookPayload p = webhookPayload(event, target.format);
        r.url = target.address.toUtf8();
        r.body = p.body;
        r.headers = p.headers;
        break;
    }
    case ChannelKind::Alertmanager:
        // An open condition gets a span of four resends: with resendMs at 60000 that is 240000 ms,
        // so the next resend renews it well before it runs out.
        r.url = alertmanagerUrl(target.address);
        // A test ends by itself after five minutes: nothing renews it.
        r.body = alertmanagerBody(events, now, event.test ? 5LL * 60000 : 4LL * m_options.resendMs);
        r.headers << "Content-Type: application/json";
        break;
    // Both have returned above; they are named so that the switch covers each kind.
    case ChannelKind::Command:
    case ChannelKind::Mqtt: break;
    }
    const bool smtp = target.kind == ChannelKind::Email;
    // The id is known only once start() has returned, but the callback needs it to sign off, hence
    // the shared value. The callback has to come after that return: until then the value is 0.
    auto holder = std::make_shared<quint64>(0);
    *holder = m_transport->start(std::move(r), [this, holder, smtp, done = std::move(done)](const CurlResult& c) {
        m_transfers.remove(*holder);
        Outcome o;
        if (!c.transferred) {
            o.text = c.error;
            // Asked before the 5xx rule. A refused login such as 535 is a 5xx reply too, but it is
            // about the account and not the message, which must not be given up for it.
            if (c.loginDenied)
                o.text = QStringLiteral("the mail server refused the login (%1)").arg(c.responseCode);
            else if (c.responseCode >= 500 && smtp) {
                // The server said no for good (a recipient it does not know).
                o.text = QStringLiteral("%1 (reply %2)").arg(c.error).arg(c.responseCode);
                o.retry = false;
            } else if (c.timedOut) {
                o.text = QStringLiteral("no answer in time (%1)").arg(c.error);
            }
        } else if (smtp) {
            // For mail this says that the server took it, not that it reached a mailbox.
            o.delivered = true;
            o.text = QStringLiteral("accepted by the mail server (%1) in %2")
                         .arg(c.responseCode)
                         .arg(secondsText(int(c.elapsedMs)));
        } else if (c.responseCode >= 200 && c.responseCode < 300) {
            o.delivered = true;
            o.text = QStringLiteral("delivered (HTTP %1) in %2").arg(c.responseCode).arg(secondsText(int(c.elapsedMs)));
        } else {
            // Anything outside 200 to 299 is a failure, a redirect too. A 302 or 404 is not tried
            // again, while 408, 429 and 503 are.
            o.text = QStringLiteral("HTTP %1").arg(c.responseCode);
            if (const QString said = firstLine(c.replyHead); !said.isEmpty())
                o.text += QStringLiteral(": \"%1\"").arg(quoteRemote(said.left(120)));
            // A request the receiver refuses as it is comes back the same;
            // a time-out, a throttle or the server's own trouble may pass.
            o.retry = c.responseCode >= 500 || c.responseCode == 408 || c.responseCode == 429;
        }
        done(o);
    });
    m_transfers.insert(*holder);
}

// Runs the command once without blocking. Three things can end it, its exit, a failed start or the
// time limit, and each leads to a single call of done through end.
void AlertDispatcher::deliverCommand(const AlertTarget& target, const AlertEvent& event,
                                     std::function<void(Outcome)> done)
{
    auto* process = new QProcess(this);
    m_processes.insert(process);
    // A child of the process, so it goes when the process is deleted and cannot fire for one that
    // is gone.
    auto* timer = new QTimer(process);
    auto output = std::make_shared<QByteArray>();
    auto killed = std::make_shared<bool>(false);
    auto finished = std::make_shared<bool>(false);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Variables of this prefix that the program itself inherited are taken out first; one that
    // this event does not set would otherwise reach the command with a stale value.
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("KX53_")))
            env.remove(key);
    for (const auto& [name, value] : commandEnvironment(event))
        env.insert(name, value);
    // The program and nothing else: no argument, no shell, whatever the page said.
    process->setProgram(target.address);
    process->setArguments({});
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(m_options.folder.isEmpty() ? QStringLiteral(".") : m_options.folder);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A command that reads its input finds the end at once instead of waiting for the time limit.
    process->setStandardInputFile(QProcess::nullDevice());
    // The flag lets only the first ending through, so a message is never reported twice. The
    // process is deleted later because this runs inside one of its own signals.
    const auto end = [this, process, finished, done](const Outcome& o) {
        if (*finished)
            return;
        *finished = true;
        m_processes.remove(process);
        process->deleteLater();
        done(o);
    };
    // Read to the end but kept only up to 4096 bytes, so that a command that prints without end
    // does not fill the memory.
    connect(process, &QProcess::readyRead, process, [process, output] {
        const QByteArray bytes = process->readAll();
        if (output->size() < 4096)
            output->append(bytes.left(4096 - output->size()));
    });
    timer->setSingleShot(true);
    const int limitMs = m_options.commandTimeoutMs;
    connect(timer, &QTimer::timeout, process, [process, killed] {
        *killed = true;
        // Only kills: the finished signal that follows reports the outcome, with the output so
        // far.
        process->kill();
    });
    connect(process, &QProcess::finished, process,
            [process, output, killed, limitMs, end](int code, QProcess::ExitStatus status) {
                output->append(process->readAll().left(4096));
                Outcome o;
                const QString said = firstLine(*output);
                const QString tail = said.isEmpty() ? QString() : QStringLiteral(": \"%1\"").arg(said);
                // Asked first, because a killed process also reports a CrashExit and would be
                // taken for one that crashed by itself.
                if (*killed)
                    o.text = QStringLiteral("killed after %1 without an end").arg(secondsText(limitMs)) + tail;
                else if (status == QProcess::CrashExit)
                    o.text = QStringLiteral("ended by a signal") + tail;
                else if (code != 0)
                    o.text = QStringLiteral("exit status %1").arg(code) + tail;
                else {
                    o.delivered = true;
                    o.text = QStringLiteral("exit status 0") + tail;
                }
                end(o);
            });
    connect(process, &QProcess::errorOccurred, process, [process, end](QProcess::ProcessError error) {
        // The other errors do not end the try here; after a crash, finished comes as well. A
        // program that could not be started never sends finished, so it has to be ended here.
        if (error != QProcess::FailedToStart)
            return;
        end({false, true, QStringLiteral("cannot be started: %1").arg(process->errorString())});
    });
    timer->start(limitMs);
    process->start();
}

// ---- MQTT ---------------------------------------------------------------

QString AlertDispatcher::siteName() const
{
    if (!m_options.site.isEmpty())
        return m_options.site;
    // Without a set name the last part of the folder's path is used: "/srv/mill" gives "mill".
    return QDir(m_options.folder.isEmpty() ? QStringLiteral(".") : m_options.folder).absolutePath().section(u'/', -1);
}

// Makes, replaces or ends the broker's link to fit the plan, and tells mqttChanged only when it
// did one of these.
void AlertDispatcher::configureMqtt()
{
    std::optional<MqttSetup> setup = m_plan.mqtt;
    // Filled in before the comparison below: the link was made with the full topic, so an empty
    // one would look like a change each time.
    if (setup && setup->topic.isEmpty())
        setup->topic = QStringLiteral("kx53/") + mqttName(siteName());
    // The site's own authorities; the system's the link finds itself.
    QByteArray authorities;
    if (setup && setup->tls)
        for (const QSslCertificate& c : std::as_const(m_options.authorities))
            authorities += c.toPem();
    // Taken over even if the link stays, as a target's name can change without its setup.
    for (const AlertTarget& t : std::as_const(m_plan.targets))
        if (t.kind == ChannelKind::Mqtt)
            m_mqttName = t.name;
    // The same setup and authorities keep the connection; otherwise each call of configure() would
    // break it.
    if (m_mqtt && setup && m_mqtt->setup() == *setup && m_mqttAuthorities == authorities)
        return;
    if (!m_mqtt && !setup)
        return;
    m_mqtt.reset();
    m_mqttFailing = false;
    m_mqttAuthorities = authorities;
    if (setup) {
        m_mqtt = std::make_unique<MqttLink>(*setup, authorities, m_options.mqtt);
        connect(m_mqtt.get(), &MqttLink::connected, this, &AlertDispatcher::mqttUp);
        connect(m_mqtt.get(), &MqttLink::attemptFailed, this, &AlertDispatcher::mqttFailed);
    }
    Q_EMIT mqttChanged();
}

void AlertDispatcher::deliverMqtt(const AlertEvent& event, std::function<void(Outcome)> done)
{
    // A broker known to be away fails at once: what waits goes when it is back.
    if (!m_mqtt || m_mqtt->failing()) {
        const QString why = m_mqtt ? QStringLiteral("the broker is away: %1").arg(m_mqtt->problem())
                                   : QStringLiteral("no MQTT broker is set");
        // Through the event loop, so that done never runs before deliver() has returned to its
        // caller.
        QTimer::singleShot(0, this, [done, why] { done({false, true, why}); });
        return;
    }
    const QString topic = m_mqtt->topic("event");
    const QByteArray payload = QJsonDocument(eventJson(event)).toJson(QJsonDocument::Compact);
    m_mqtt->publish(topic, payload, m_options.attemptTimeoutMs, [done, topic](bool delivered, const QString& text) {
        // Retry is set even on a failure, so a publish that fails leaves the message first in its
        // lane.
        done({delivered, true, delivered ? QStringLiteral("published to %1, %2").arg(quoteRemote(topic), text) : text});
    });
}

// Counts whole queues, the message being published included; lanes of brokers no longer set are
// left out.
int AlertDispatcher::mqttWaiting() const
{
    int n = 0;
    for (const auto& [id, lane] : m_lanes)
        if (lane->configured && lane->target.kind == ChannelKind::Mqtt)
            n += int(lane->queue.size());
    return n;
}

void AlertDispatcher::mqttUp()
{
    // The warning comes before the lanes are started, so its number is what waited while the
    // broker was away.
    if (m_mqttFailing)
        Q_EMIT warning(QStringLiteral("Alerts: %1 works again (failing since %2); %3 message(s) wait")
                           .arg(m_mqttName, m_mqttFailingSince.toString(QStringLiteral("HH:mm")))
                           .arg(mqttWaiting()));
    m_mqttFailing = false;
    // What waits goes now, not at the end of a wait a failure set.
    for (auto& [id, lane] : m_lanes)
        if (lane->configured && lane->target.kind == ChannelKind::Mqtt) {
            lane->failing = false;
            // Its try is still running; attempted() goes on with the queue when it ends.
            if (lane->busy)
                continue;
            lane->retry->stop();
            attempt(*lane);
        }
}

// The same rule for warnings as in tell(), but for the link: it can fail while no message waits,
// so it has its own times.
void AlertDispatcher::mqttFailed(const QString& problem)
{
    const QDateTime now = m_options.clock();
    if (!m_mqttFailing) {
        m_mqttFailing = true;
        m_mqttFailingSince = now;
        m_mqttWarnedAt = now;
        Q_EMIT warning(QStringLiteral("Warning: Alerts: %1 fails: %2").arg(m_mqttName, problem));
    } else if (m_mqttWarnedAt.msecsTo(now) >= m_options.failingRepeatMs) {
        m_mqttWarnedAt = now;
        Q_EMIT warning(QStringLiteral("Warning: Alerts: %1 still fails (since %2): %3; %4 message(s) wait")
                           .arg(m_mqttName, m_mqttFailingSince.toString(QStringLiteral("yyyy-MM-dd HH:mm")), problem)
                           .arg(mqttWaiting()));
    }
}

// ---- Holds --------------------------------------------------------------

bool AlertDispatcher::maintenanceHolds() const
{
    // At the very moment of the end it no longer holds, so a timer set for exactly that time finds
    // the maintenance over.
    return m_plan.maintenanceUntil.isValid() && m_options.clock() < m_plan.maintenanceUntil;
}

bool AlertDispatcher::quietHolds() const { return m_plan.quiet && m_plan.quiet->holds(m_options.clock().time()); }

void AlertDispatcher::checkHolds()
{
    // Begun, even if nothing happens while it lasts: its end is told.
    if (maintenanceHolds() && m_outbox.maintenanceBegun().isEmpty()) {
        try {
            m_outbox.setMaintenanceBegun(m_plan.maintenanceText);
        } catch (const Failure& f) {
            Q_EMIT warning(QStringLiteral("Warning: %1").arg(f.message()));
        }
    }
    // Goes by the mark and not by the plan, so a maintenance taken out of the settings is ended
    // and told in the same way.
    if (!maintenanceHolds() && !m_outbox.maintenanceBegun().isEmpty())
        release('m');
    // Quiet hours have no mark of their own: if nothing was held, their end is not told.
    if (!quietHolds()
        && std::any_of(m_held.cbegin(), m_held.cend(), [](const OutboxEntry& e) { return e.hold == 'q'; }))
        release('q');
    // Too old to matter, even where nothing is being tried.
    for (auto& [id, lane] : m_lanes)
        if (!lane->busy && !lane->configured)
            attempt(*lane);
}

// Ends one kind of hold: gathers its events, builds one summary, removes the held entries and
// hands the result to the lanes. It goes through enqueue() and not send(), so a summary is neither
// held again nor remembered as a condition.
void AlertDispatcher::release(char why)
{
    QList<AlertEvent> events;
    QList<OutboxEntry> released;
    for (const OutboxEntry& e : std::as_const(m_held)) {
        if (e.hold != why)
            continue;
        // An entry that cannot be read is still removed below; it is just missing from the list
        // and the number of changes.
        released << e;
        if (const auto m = m_outbox.read(e))
            events << m->event;
    }
    const QDateTime now = m_options.clock();
    AlertEvent summary;
    summary.severity = AlertEvent::Severity::Warning;
    summary.at = now;
    if (!events.isEmpty()) {
        summary.site = events.first().site;
        summary.address = events.first().address;
        summary.since = events.first().at;
    } else if (!m_open.isEmpty()) {
        summary.site = m_open.first().site;
        summary.address = m_open.first().address;
    }
    QStringList lines;
    if (why == 'm') {
        // Read here because the mark is cleared further down, before the messages go out.
        const QString until = m_outbox.maintenanceBegun();
        summary.rule = QStringLiteral("maintenance");
        summary.state = AlertEvent::State::Resolved;
        lines << QStringLiteral("The maintenance until %1 is over; messages go out again.").arg(until);
        lines << (events.isEmpty() ? QStringLiteral("Nothing happened while it lasted.")
                                   : QStringLiteral("%1 change(s) while it lasted:").arg(events.size()));
    } else {
        summary.rule = QStringLiteral("quiet_hours");
        summary.state = AlertEvent::State::Reminder;
        lines << QStringLiteral("%1 warning change(s) held during the quiet hours %2-%3:")
                     .arg(events.size())
                     .arg(m_plan.quiet ? m_plan.quiet->from.toString(QStringLiteral("HH:mm")) : QStringLiteral("?"),
                          m_plan.quiet ? m_plan.quiet->to.toString(QStringLiteral("HH:mm")) : QStringLiteral("?"));
    }
    for (const AlertEvent& e : std::as_const(events))
        lines << QStringLiteral("- ") + heldLine(e);
    if (why == 'm') {
        lines << (m_open.isEmpty() ? QStringLiteral("No condition holds now.") : QStringLiteral("Holding now:"));
        for (const AlertEvent& e : std::as_const(m_open))
            lines << QStringLiteral("- ") + alertHeadline(e);
    }
    summary.value = double(events.size());
    summary.text = lines.join(u'\n');
    if (summary.site.isEmpty())
        summary.site = QStringLiteral("kx53");

    // Released before new messages are written, so that they find room.
    for (const OutboxEntry& e : std::as_const(released)) {
        m_outbox.remove(e);
        --m_count;
        m_bytes -= e.bytes;
        // Safe to take out here because the loop walks the separate list of released entries, not
        // m_held.
        m_held.removeOne(e);
    }
    // Cleared so that the next check does not release, and tell, the same maintenance again.
    if (why == 'm')
        m_outbox.setMaintenanceBegun({});
    for (auto& [id, lane] : m_lanes) {
        if (!lane->configured)
            continue;
        // An Alertmanager keeps state, not messages: it hears each change.
        if (lane->target.kind == ChannelKind::Alertmanager) {
            // Enqueued in the order they were held, so the last state of a condition arrives last.
            for (const AlertEvent& e : std::as_const(events))
                enqueue(*lane, e);
        } else if (why == 'm' || !events.isEmpty()) {
            enqueue(*lane, summary);
        }
    }
}

// Works out the next check; it has to be called whenever the plan, the held list or the unset
// lanes may have changed.
void AlertDispatcher::armHoldTimer()
{
    // Unset lanes with messages need the timer too: nothing is sent there, and checkHolds() is
    // what lets them age out.
    const bool needed = m_plan.quiet || m_plan.maintenanceUntil.isValid() || !m_held.isEmpty()
        || std::any_of(m_lanes.cbegin(), m_lanes.cend(),
                       [](const auto& l) { return !l.second->configured && !l.second->queue.empty(); });
    if (!needed) {
        m_holdTimer->stop();
        return;
    }
    const QDateTime now = m_options.clock();
    qint64 wait = m_options.holdCheckMs;
    if (m_plan.quiet)
        wait = std::min(wait, now.msecsTo(m_plan.quiet->nextChange(now)));
    if (maintenanceHolds())
        wait = std::min(wait, now.msecsTo(m_plan.maintenanceUntil));
    // With holdCheckMs at 60000, a change 12 s away gives 12000, one 3 hours away gives 60000 and
    // another look then. The cap also lets a changed clock be noticed. holdCheckMs must be at
    // least 1, as clamp needs its bounds in order.
    m_holdTimer->start(int(std::clamp<qint64>(wait, 1, m_options.holdCheckMs)));
}

// Tells each idle Alertmanager all open conditions in one request, which renews their span. It
// bypasses the outbox: a failed one is not retried, the next tick sends a fresh list.
void AlertDispatcher::resendOpen()
{
    if (m_open.isEmpty() || maintenanceHolds())
        return;
    for (auto& [id, lane] : m_lanes) {
        // Queued changes go first; a list sent past them could be followed by older news.
        if (!lane->configured || lane->target.kind != ChannelKind::Alertmanager || lane->busy || !lane->queue.empty())
            continue;
        // The same flag as for a queued message, so an event that comes in now waits until the
        // callback calls attempt().
        lane->busy = true;
        const QString laneId = id;
        // A copy, as m_open can change before the answer comes. It is not empty, so taking its
        // first event below is valid.
        const QList<AlertEvent> open = m_open;
        deliver(lane->target, open, [this, laneId, open](const Outcome& o) {
            const auto it = m_lanes.find(laneId);
            if (it == m_lanes.end())
                return;
            Lane& l = *it->second;
            l.busy = false;
            ChannelCounts& c = m_counts[channelKindName(l.target.kind)];
            ++(o.delivered ? c.sent : c.failed);
            AlertEvent shown = open.first();
            Q_EMIT delivery(l.target.name, shown,
                            QStringLiteral("%1 open condition(s) told again: %2").arg(open.size()).arg(o.text));
            tell(l, o);
            attempt(l);
        });
    }
}

// ---- Tests and what hosts show -------------------------------------------

void AlertDispatcher::sendTest(const QString& site, std::function<void(const QStringList&)> done)
{
    AlertEvent e;
    e.site = site;
    e.rule = QStringLiteral("test");
    e.state = AlertEvent::State::Firing;
    e.severity = AlertEvent::Severity::Warning;
    e.since = e.at = m_options.clock();
    e.text = QStringLiteral("A test message: this channel works");
    // Keeps the event apart from real conditions; an Alertmanager gets the short fixed span for
    // it.
    e.test = true;
    QList<AlertTarget> targets;
    for (const AlertTarget& t : std::as_const(m_plan.targets))
        targets << t;
    if (targets.isEmpty()) {
        const QStringList none{QStringLiteral("no channel is set in [Alerts]")};
        // Answered through the event loop, so that done comes after the return here as well.
        QTimer::singleShot(0, this, [this, none, done] {
            if (done)
                done(none);
            Q_EMIT testDone(none);
        });
        return;
    }
    // One place for each target, filled by index: the report keeps the order of the plan,
    // whichever channel answers first.
    auto lines = std::make_shared<QStringList>();
    for (qsizetype i = 0; i < targets.size(); ++i)
        lines->append(QString());
    // Set to the full number before the first delivery starts, so that a quick answer cannot be
    // taken for the last one.
    auto left = std::make_shared<int>(int(targets.size()));
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const AlertTarget t = targets[i];
        // Straight to the channel, past holds, outbox and lanes: a test goes out during a
        // maintenance too, and its failure does not mark the lane as failing.
        deliver(t, {e}, [this, t, e, i, lines, left, done](const Outcome& o) {
            (*lines)[i]
                = QStringLiteral("%1: %2").arg(t.name, o.delivered ? o.text : QStringLiteral("failed: ") + o.text);
            Q_EMIT delivery(t.name, e, o.delivered ? o.text : QStringLiteral("failed: ") + o.text);
            if (--*left > 0)
                return;
            if (done)
                done(*lines);
            Q_EMIT testDone(*lines);
        });
    }
}

QStringList AlertDispatcher::failingChannels() const
{
    QStringList names;
    for (const AlertTarget& t : m_plan.targets) {
        // Looked up without laneFor(), which would make a lane that is missing.
        const auto it = m_lanes.find(laneOf(t.key()));
        const bool laneFails = it != m_lanes.end() && it->second->failing;
        // The broker's link can be down before any message was tried, so its own flag counts
        // beside the lane's.
        if (laneFails || (t.kind == ChannelKind::Mqtt && m_mqttFailing))
            names << t.name;
    }
    return names;
}

QStringList AlertDispatcher::channelNames() const
{
    QStringList names;
    for (const AlertTarget& t : m_plan.targets)
        names << t.name;
    return names;
}

} // namespace kx53

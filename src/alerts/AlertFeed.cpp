// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertFeed.h"

#include "alerts/AlertDispatcher.h"
#include "site/WatchedSite.h"

#include <QTimer>

namespace kx53 {

namespace {

// The clock alarm allows 48 minutes after the time difference.
constexpr double kClockLimitHours = 0.8;
// Stands in as the event's limit only when the condition brings none of its own.
constexpr double kFailedReadsLimit = 6;

// Day 0 is 1899-12-30 and the fraction is the time of day: 1.5 gives 1899-12-31 12:00. The cast
// cuts towards zero, so half a millisecond is added away from zero first; otherwise a noon stored
// a hair low would print as 11:59:59.
QDateTime siteTimeOf(double dayCount)
{
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    return epoch.addMSecs(qint64(dayCount * 86400000.0 + (dayCount >= 0 ? 0.5 : -0.5)));
}

// Two events without a sensor match; one with and one without do not. Address, state and times are
// left out, because they may differ between two events of one condition.
bool sameCondition(const AlertEvent& a, const AlertEvent& b)
{
    return a.site == b.site && a.rule == b.rule && a.sensor == b.sensor;
}

} // namespace

QString conditionRule(const Condition& c)
{
    if (!c.rule.isEmpty())
        return c.rule;
    switch (c.kind) {
    case ConditionKind::Threshold: return QStringLiteral("threshold");
    case ConditionKind::Clock: return QStringLiteral("clock");
    case ConditionKind::FailedReads: return QStringLiteral("failed_reads");
    case ConditionKind::ReadsFailing: return QStringLiteral("reads_failing");
    case ConditionKind::PageWarnings: return QStringLiteral("page_warnings");
    default: return QStringLiteral("condition");
    }
}

// Fills the event in two passes: first from the condition, then from the last read. The read
// supplies a sensor or limit only where the condition left a gap, but its value, when it has one,
// replaces the condition's. With a null read the first pass is the whole result.
AlertEvent alertEventFor(const ConditionChange& change, const ReadOutcome* read, const QString& siteName,
                         const QDateTime& at)
{
    const Condition& c = change.condition;
    AlertEvent e;
    e.site = siteName;
    e.address = c.site;
    e.rule = conditionRule(c);
    switch (change.type) {
    case ConditionChange::Began: e.state = AlertEvent::State::Firing; break;
    // A condition whose figures changed (another threshold) goes on: a
    // reminder with the new ones.
    case ConditionChange::Reminder:
    case ConditionChange::Updated: e.state = AlertEvent::State::Reminder; break;
    case ConditionChange::Ended: e.state = AlertEvent::State::Resolved; break;
    case ConditionChange::Acknowledged: e.state = AlertEvent::State::Acknowledged; break;
    }
    e.severity = severityOf(c) == Severity::Alarm ? AlertEvent::Severity::Alarm : AlertEvent::Severity::Warning;
    e.since = c.since;
    e.at = at;
    // An end uses its own wording when there is one, else the text the condition had while it
    // held.
    e.text = change.type == ConditionChange::Ended && !c.clearDetail.isEmpty() ? c.clearDetail : c.detail;
    e.sensor = c.sensor;
    e.value = c.value;
    e.limit = c.limit;
    if (c.kind == ConditionKind::Threshold) {
        if (!e.sensor && c.watchChannel > 0)
            e.sensor = c.watchChannel;
        if (!e.limit && c.watchChannel > 0)
            e.limit = c.alarmBelow;
    }
    if (!read)
        return e;
    // Zero means no date-time was read; converted, it would show as a day in 1899.
    if (read->reading && read->reading->remoteDateTime != 0.0)
        e.siteTime = siteTimeOf(read->reading->remoteDateTime);
    switch (c.kind) {
    case ConditionKind::Threshold:
        // Has to come before the reading is looked up, which dereferences the sensor.
        if (!e.sensor)
            e.sensor = read->watchChannel;
        if (!e.limit)
            e.limit = read->alarmBelow;
        if (read->reading && Ttures::isSensor(*e.sensor)) {
            // Cast alone, 51.2 would become 51.2000007...; seven significant digits bring back
            // 51.2. Without a reading the condition's own value stays.
            const float v = read->reading->ttures[*e.sensor];
            // The decimal the page gave (51.2), not the float's nearest double.
            if (v != kNoReading)
                e.value = QString::number(double(v), 'g', 7).toDouble();
        }
        break;
    case ConditionKind::Clock:
        if (!e.limit)
            e.limit = kClockLimitHours;
        // Seconds to hours, the unit of the limit: 2880 s gives 0.8.
        if (read->clockOffsetSeconds)
            e.value = *read->clockOffsetSeconds / 3600.0;
        break;
    case ConditionKind::FailedReads:
        if (!e.limit)
            e.limit = kFailedReadsLimit;
        e.value = double(read->failCount);
        break;
    case ConditionKind::ReadsFailing: e.value = double(read->failCount); break;
    case ConditionKind::PageWarnings: e.value = double(read->warnings()); break;
    default: break;
    }
    return e;
}

AlertFeed::AlertFeed(WatchedSite& site, AlertDispatcher& dispatcher, const QString& siteName, Clock clock,
                     QObject* parent)
    : QObject(parent), m_dispatcher(dispatcher), m_siteName(siteName), m_clock(std::move(clock))
{
    // Taken once, here, so the dispatcher must already have loaded its outbox through configure();
    // a feed built earlier would find nothing to restore.
    for (const AlertEvent& e : dispatcher.rememberedOpen())
        if (e.site == siteName)
            m_remembered << e;
    // An outcome that does not count changes neither the last read nor the remembered list. A
    // failed read settles nothing either, as it cannot show that a condition is over.
    connect(&site, &WatchedSite::readDone, this, [this](const SiteOutcome& outcome) {
        if (!outcome.counted())
            return;
        m_last = outcome.read;
        // The read's changes are told right after it: settle once they are in.
        if (!m_remembered.isEmpty() && outcome.read.completed && outcome.read.reading)
            QTimer::singleShot(0, this, &AlertFeed::settleRemembered);
    });
    connect(&site, &WatchedSite::conditionChanged, this, &AlertFeed::changed);
}

void AlertFeed::changed(const ConditionChange& change)
{
    AlertEvent e = alertEventFor(change, m_last ? &*m_last : nullptr, m_siteName, m_clock());
    if (change.type == ConditionChange::Began) {
        // A condition that begins again after a restart claims its remembered event: it goes out
        // as a reminder with the old start time, and leaves the list so that settleRemembered does
        // not report it as resolved.
        const auto it = std::find_if(m_remembered.begin(), m_remembered.end(),
                                     [&e](const AlertEvent& r) { return sameCondition(r, e); });
        if (it != m_remembered.end()) {
            // Not news: it held before the restart and holds still.
            e.state = AlertEvent::State::Reminder;
            e.since = it->since;
            m_remembered.erase(it);
        }
    }
    if (change.toldByAlarm)
        m_dispatcher.forget(e);
    else
        m_dispatcher.send(e);
}

void AlertFeed::settleRemembered()
{
    // Emptied before anything is sent, so a second queued call finds nothing and no end is told
    // twice. What is left here was not raised again by the time a complete read was in.
    const QList<AlertEvent> settled = std::exchange(m_remembered, {});
    for (AlertEvent e : settled) {
        e.state = AlertEvent::State::Resolved;
        e.at = m_clock();
        e.text = QStringLiteral("Not raised any more after the Watcher's restart");
        m_dispatcher.send(e);
    }
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/AlarmConditions.h"

#include "core/RemoteText.h"
#include "rules/RuleEngine.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kx53 {

namespace {

// The timer looks at the clock at least this often, so that a clock set
// forward or a machine woken from sleep does not hold a reminder back.
constexpr qint64 kLongestWaitMs = 60'000;

// One decimal, so 61.04 reads "61.0".
QString temperature(float value) { return QString::number(static_cast<double>(value), 'f', 1); }

// The sign is dropped here; the caller puts it into words. 90 seconds give "2 min", 5400 seconds
// give "1.5 h".
QString amount(double seconds)
{
    const double minutes = std::fabs(seconds) / 60.0;
    if (minutes < 60.0)
        return QStringLiteral("%1 min").arg(std::lround(minutes));
    return QStringLiteral("%1 h").arg(minutes / 60.0, 0, 'f', 1);
}

// The read's first warning speaks for all of them: the logs keep the rest.
QString firstWarning(const QStringList& warnings, const QString& otherwise)
{
    if (warnings.isEmpty())
        return otherwise;
    QString text = quoteRemote(warnings.first());
    if (warnings.size() > 1)
        text += QStringLiteral(" (and %1 more)").arg(warnings.size() - 1);
    return text;
}

// Minutes from the given reminder to the next. With 60 minutes set, reminder 1 is followed by a
// gap of 120, reminder 2 and later ones by 240.
int gapMinutes(int remindMinutes, int reminder)
{
    // An interval set longer than the cap becomes its own cap: 300 minutes stay 300 instead of
    // shrinking to 240.
    const int cap = std::max(remindMinutes, kRemindCapMinutes);
    qint64 gap = remindMinutes;
    // Stopping at the cap keeps a long-lived condition's reminder count from overflowing the
    // doubling.
    for (int i = 0; i < reminder && gap < cap; ++i)
        gap *= 2;
    return static_cast<int>(std::min<qint64>(gap, cap));
}

} // namespace

Severity severityOf(const Condition& condition)
{
    if (condition.kind == ConditionKind::Rule)
        return condition.ruleAlarm ? Severity::Alarm : Severity::Warning;
    return severityOf(condition.kind);
}

Severity severityOf(ConditionKind kind)
{
    switch (kind) {
    case ConditionKind::Threshold:
    case ConditionKind::Clock:
    case ConditionKind::FailedReads:
    case ConditionKind::Rule: return Severity::Alarm;
    case ConditionKind::ReadsFailing:
    case ConditionKind::PageWarnings: return Severity::Warning;
    }
    return Severity::Alarm;
}

QString thresholdDetail(const ReadOutcome& outcome)
{
    const int channel = outcome.watchChannel;
    // The channel is checked before it indexes the temperatures below.
    if (!outcome.reading || !Ttures::isSensor(channel))
        return QStringLiteral("Tture %1 not read").arg(channel);
    const float value = outcome.reading->ttures[channel];
    QString text = value == kNoReading ? QStringLiteral("Tture %1 has no reading").arg(channel)
                                       : QStringLiteral("Tture %1 is %2").arg(channel).arg(temperature(value));
    // Only a raised alarm adds the threshold, so one text serves both as the detail of a condition
    // and as what cleared it.
    if (outcome.thresholdAlarm)
        text += QStringLiteral(", below %1").arg(outcome.alarmBelow);
    return text;
}

QString clockDetail(const ReadOutcome& outcome)
{
    if (!outcome.clockOffsetSeconds)
        return QStringLiteral("The site's date-time could not be read");
    const double seconds = *outcome.clockOffsetSeconds;
    // From 30 seconds on, the rounding gives at least "1 min", so the text below cannot say "0
    // min".
    if (std::fabs(seconds) < 30.0)
        return QStringLiteral("The site's clock agrees with ours");
    return QStringLiteral("The site's clock is %1 %2 ours")
        .arg(amount(seconds), seconds > 0 ? QStringLiteral("ahead of") : QStringLiteral("behind"));
}

QString conditionHeadline(const Condition& condition)
{
    switch (condition.kind) {
    case ConditionKind::ReadsFailing: return QStringLiteral("Reads fail");
    case ConditionKind::PageWarnings: return QStringLiteral("The page raises warnings");
    default: return condition.detail;
    }
}

AlarmConditions::AlarmConditions(const ConditionOptions& options, QObject* parent) : QObject(parent), m_options(options)
{
    qRegisterMetaType<kx53::ConditionChange>();
}

// Made at the first reminder to wait for: a site that never alarms, one of
// thousands in a fleet, keeps no timer.
QTimer* AlarmConditions::reminderTimer() const
{
    if (m_timer)
        return m_timer;
    auto* self = const_cast<AlarmConditions*>(this);
    m_timer = new QTimer(self);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, self, [self] {
        self->checkReminders();
        self->arm();
    });
    return m_timer;
}

void AlarmConditions::setRemindMinutes(int minutes) { m_remindMinutes = std::max(0, minutes); }

void AlarmConditions::judge(const ReadOutcome& o, const QString& site)
{
    const QStringList warnings = o.warningTexts();
    const QDateTime clockNow = look();
    const QDateTime at = o.endedAt.isValid() ? o.endedAt : clockNow;
    const bool interpreted = o.reading.has_value();
    const QString threshold = thresholdDetail(o);
    const QString clock = clockDetail(o);
    const QString readsWork = QStringLiteral("Reads work again");
    std::optional<double> watched;
    if (interpreted && Ttures::isSensor(o.watchChannel) && o.reading->ttures[o.watchChannel] != kNoReading)
        watched = o.reading->ttures[o.watchChannel];
    // A failed read tells nothing of the temperature or the site's clock.
    follow({ConditionKind::Threshold, QStringLiteral("threshold"), o.watchChannel, watched, double(o.alarmBelow)},
           {interpreted, o.thresholdAlarm, false}, threshold, threshold, site, at, o);
    std::optional<double> offsetHours;
    if (o.clockOffsetSeconds)
        offsetHours = *o.clockOffsetSeconds / 3600.0;
    follow({ConditionKind::Clock, QStringLiteral("clock"), std::nullopt, offsetHours, 0.8},
           {interpreted, o.clockAlarm, false}, clock, clock, site, at, o);
    // The alarm for failed reads in a row begins at the sixth, but any failed
    // read keeps it: it ends with the reads that arrive, as the warning does.
    const bool failedAlarmHeld = holdsKind(ConditionKind::FailedReads);
    follow({ConditionKind::FailedReads, QStringLiteral("failed_reads"), std::nullopt, double(o.failCount), 5.0},
           {true, o.failedReadsAlarm, !o.completed}, QStringLiteral("%1 reads in a row failed").arg(o.failCount),
           readsWork, site, at, o);
    const bool failedAlarmEnded = failedAlarmHeld && !holdsKind(ConditionKind::FailedReads);
    const QString failed = o.failCount > 1 ? QStringLiteral("%1 reads in a row failed: %2")
                                                 .arg(o.failCount)
                                                 .arg(firstWarning(warnings, QStringLiteral("no page")))
                                           : firstWarning(warnings, QStringLiteral("A read failed"));
    m_endTold = failedAlarmEnded;
    follow({ConditionKind::ReadsFailing, QStringLiteral("reads_failing"), std::nullopt, double(o.failCount), 0.0},
           {true, !o.completed, false}, failed, readsWork, site, at, o);
    m_endTold = false;
    follow({ConditionKind::PageWarnings, QStringLiteral("page_warnings"), std::nullopt, double(o.warnings()), 0.0},
           {o.completed, o.completed && o.warnings() > 0, false},
           firstWarning(warnings, QStringLiteral("The page raised a warning")),
           QStringLiteral("The page reads without warnings"), site, at, o);
    // The operator's rules keep their own deadband and duration: a condition
    // ends at the read whose rule says so.
    for (const RuleCondition& r : o.ruleConditions)
        follow({ConditionKind::Rule, ruleName(r.rule), r.sensor, r.value, r.limit, r.alarm, 1}, {true, r.holds, false},
               r.text, r.text, site, at, o);
    arm();
}

void AlarmConditions::follow(const Named& named, const Seen& seen, const QString& detail, const QString& clearDetail,
                             const QString& site, const QDateTime& at, const ReadOutcome& outcome)
{
    const ConditionKind kind = named.kind;
    auto it = std::find_if(m_holding.begin(), m_holding.end(), [&named](const Condition& c) {
        return c.kind == named.kind
            && (named.kind != ConditionKind::Rule || (c.rule == named.rule && c.sensor == named.sensor));
    });
    if (it == m_holding.end()) {
        if (!seen.raised)
            return;
        Condition c;
        c.kind = kind;
        c.rule = named.rule;
        c.sensor = named.sensor;
        c.value = named.value;
        c.limit = named.limit;
        c.ruleAlarm = named.ruleAlarm;
        c.site = site;
        c.since = at;
        c.detail = detail;
        c.watchChannel = outcome.watchChannel;
        c.alarmBelow = outcome.alarmBelow;
        if (severityOf(c) == Severity::Alarm && m_remindMinutes > 0)
            c.nextReminder = at.addSecs(qint64(m_remindMinutes) * 60);
        m_holding.append(c);
        emitChange(ConditionChange::Began, c);
        return;
    }
    if (seen.raised) {
        it->detail = detail;
        it->sensor = named.sensor;
        it->value = named.value;
        it->limit = named.limit;
        // The figures move at every read and the notice shows the first; a
        // threshold or a sensor other than the one it names is worth telling.
        const bool retold = kind == ConditionKind::Threshold
            && (it->watchChannel != outcome.watchChannel || it->alarmBelow != outcome.alarmBelow);
        it->watchChannel = outcome.watchChannel;
        it->alarmBelow = outcome.alarmBelow;
        if (retold)
            emitChange(ConditionChange::Updated, *it);
    }
    if (seen.raised || seen.keeps) {
        it->clearReads = 0;
        return;
    }
    if (!seen.looked)
        return;
    it->clearDetail = clearDetail;
    it->value = named.value;
    if (++it->clearReads < named.readsToEnd)
        return;
    const Condition ended = *it;
    m_holding.erase(it);
    emitChange(ConditionChange::Ended, ended);
}

void AlarmConditions::emitChange(ConditionChange::Type type, const Condition& condition)
{
    ConditionChange change{type, condition, false};
    change.toldByAlarm = type == ConditionChange::Ended && m_endTold;
    if (m_sink)
        m_sink(change);
    Q_EMIT changed(change);
}

void AlarmConditions::acknowledge(Severity severity)
{
    for (Condition& c : m_holding) {
        if (severityOf(c) != severity || c.acknowledged)
            continue;
        c.acknowledged = true;
        c.nextReminder = {};
        emitChange(ConditionChange::Acknowledged, c);
    }
    arm();
}

bool AlarmConditions::acknowledge(const QString& rule)
{
    if (!isConditionRule(rule))
        return false;
    for (Condition& c : m_holding) {
        if (c.rule != rule || c.acknowledged)
            continue;
        c.acknowledged = true;
        c.nextReminder = {};
        emitChange(ConditionChange::Acknowledged, c);
    }
    arm();
    return true;
}

bool isConditionRule(const QString& rule)
{
    static const QStringList builtIn{QStringLiteral("threshold"), QStringLiteral("clock"),
                                     QStringLiteral("failed_reads"), QStringLiteral("reads_failing"),
                                     QStringLiteral("page_warnings")};
    return builtIn.contains(rule)
        || std::any_of(kRuleKinds.begin(), kRuleKinds.end(), [&rule](RuleKind k) { return ruleName(k) == rule; });
}

QDateTime AlarmConditions::look()
{
    const QDateTime now = m_options.clock();
    if (m_lastLook.isValid() && now < m_lastLook) {
        // Set back: what was due in ten minutes is still due in ten minutes,
        // not in ten minutes and the hours the clock went back. The timer
        // looks at least once a minute, so little of the wait is lost.
        const qint64 back = now.msecsTo(m_lastLook);
        for (Condition& c : m_holding)
            if (c.nextReminder.isValid())
                c.nextReminder = c.nextReminder.addMSecs(-back);
    }
    m_lastLook = now;
    return now;
}

void AlarmConditions::checkReminders()
{
    const QDateTime now = look();
    for (Condition& c : m_holding) {
        if (!c.nextReminder.isValid() || c.nextReminder > now)
            continue;
        ++c.reminders;
        const qint64 gapSecs = qint64(gapMinutes(m_remindMinutes, c.reminders)) * 60;
        // On time, kept to the beginning's rhythm. Found later than the
        // timer's longest wait, the machine slept or the clock was set
        // forward: this one reminder now, and the next a whole gap from now,
        // however close the old rhythm's next one would have been.
        const bool onTime = c.nextReminder.msecsTo(now) <= kLongestWaitMs;
        QDateTime next = (onTime ? c.nextReminder : now).addSecs(gapSecs);
        if (next <= now)
            next = now.addSecs(gapSecs);
        c.nextReminder = next;
        emitChange(ConditionChange::Reminder, c);
    }
}

bool AlarmConditions::holdsKind(ConditionKind kind) const
{
    return std::any_of(m_holding.cbegin(), m_holding.cend(), [kind](const Condition& c) { return c.kind == kind; });
}

bool AlarmConditions::holds(Severity severity) const
{
    return std::any_of(m_holding.cbegin(), m_holding.cend(),
                       [severity](const Condition& c) { return severityOf(c) == severity; });
}

bool AlarmConditions::holdsUnacknowledged(Severity severity) const
{
    return std::any_of(m_holding.cbegin(), m_holding.cend(),
                       [severity](const Condition& c) { return severityOf(c) == severity && !c.acknowledged; });
}

void AlarmConditions::arm()
{
    const QDateTime now = look();
    QDateTime due;
    for (const Condition& c : m_holding)
        if (c.nextReminder.isValid() && (!due.isValid() || c.nextReminder < due))
            due = c.nextReminder;
    if (!due.isValid()) {
        if (m_timer)
            m_timer->stop();
        return;
    }
    const qint64 wait = std::clamp<qint64>(now.msecsTo(due), 0, kLongestWaitMs);
    reminderTimer()->start(static_cast<int>(wait / std::max(1, m_options.timerDivisor)));
}

} // namespace kx53

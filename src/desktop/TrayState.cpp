// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/TrayState.h"

#include "core/Clock.h"

#include <algorithm>

namespace kx53 {

namespace {

// Boils the tray's inputs down to one state and derives the click target and the tooltip from it,
// so that the icon, the click and the words agree. trayState() asks pending() about alarms first
// and warnings second, and trayClickTarget() and trayTooltip() both start from its answer. Nothing
// is kept between calls: the time comes in as an argument.
bool anyCondition(const TrayInputs& in, bool alarm, bool unacknowledgedOnly)
{
    return std::any_of(in.conditions.cbegin(), in.conditions.cend(), [&](const TrayCondition& c) {
        return c.alarm == alarm && (!unacknowledgedOnly || !c.acknowledged);
    });
}

// Not yet acknowledged: a condition of that kind, or entries in a log that no
// condition of that kind stands for.
bool pending(const TrayInputs& in, bool alarm)
{
    // With the alarms log flashing, one acknowledged alarm makes this false, since that condition
    // accounts for the log; with no alarm condition at all it is true.
    const bool logFlashes = alarm ? in.alarmPending : in.warnPending;
    return anyCondition(in, alarm, true) || (logFlashes && !anyCondition(in, alarm, false));
}

} // namespace

TrayState trayState(const TrayInputs& inputs)
{
    if (pending(inputs, true))
        return TrayState::AlarmPending;
    if (pending(inputs, false))
        return TrayState::WarningPending;
    // Nothing is pending here, so whatever conditions are left in the list are acknowledged ones.
    return inputs.conditions.isEmpty() ? TrayState::Quiet : TrayState::Acknowledged;
}

TrayTarget trayClickTarget(const TrayInputs& inputs)
{
    switch (trayState(inputs)) {
    case TrayState::AlarmPending: return TrayTarget::Alarms;
    case TrayState::WarningPending: return TrayTarget::Warnings;
    case TrayState::Acknowledged: return anyCondition(inputs, true, false) ? TrayTarget::Alarms : TrayTarget::Warnings;
    case TrayState::Quiet: break;
    }
    return TrayTarget::MainWindow;
}

QString agoText(const QDateTime& then, const QDateTime& now)
{
    // A negative span is clamped to zero before the division. 7,800 seconds give 130 minutes, told
    // as "2 h 10 min ago".
    const qint64 minutes = std::max<qint64>(0, then.secsTo(now)) / 60;
    if (minutes < 1)
        return QStringLiteral("just now");
    if (minutes < 60)
        return QStringLiteral("%1 min ago").arg(minutes);
    const qint64 hours = minutes / 60;
    // Days start at 48 hours and drop the remainder: 47 h 59 min is still told in full, 71 hours
    // become "2 days ago".
    if (hours < 48)
        return minutes % 60 ? QStringLiteral("%1 h %2 min ago").arg(hours).arg(minutes % 60)
                            : QStringLiteral("%1 h ago").arg(hours);
    return QStringLiteral("%1 days ago").arg(hours / 24);
}

QString trayTooltip(const TrayInputs& inputs, const std::optional<LastReading>& last, const QDateTime& now)
{
    QString text;
    switch (trayState(inputs)) {
    case TrayState::AlarmPending: text = QStringLiteral("Watcher: ALARM - not yet acknowledged"); break;
    case TrayState::WarningPending: text = QStringLiteral("Watcher: warning - not yet acknowledged"); break;
    case TrayState::Acknowledged: text = QStringLiteral("Watcher: acknowledged, not over yet"); break;
    case TrayState::Quiet: text = QStringLiteral("Watcher: quiet"); break;
    }
    // The strings go in through one arg() call, which fills the places in a single pass, so a "%1"
    // inside a condition's text stays as it is.
    for (const TrayCondition& c : inputs.conditions)
        text += QStringLiteral("\n%1 %2 since %3 (%4)%5")
                    .arg(c.alarm ? QStringLiteral("Alarm:") : QStringLiteral("Warning:"), c.text,
                         longTimeText(c.since.time()), agoText(c.since, now),
                         c.acknowledged ? QStringLiteral(", acknowledged") : QString());
    for (const QString& channel : inputs.failingChannels)
        text += QStringLiteral("\nAlerts do not reach %1").arg(channel);
    if (!last) {
        text += QStringLiteral("\nNo reading yet");
        return text;
    }
    text += QStringLiteral("\nLast reading %1, %2\nTture 1: %3   Tture 2: %4")
                .arg(longTimeText(last->takenAt.time()), agoText(last->takenAt, now))
                .arg(last->tture1, 0, 'f', 1)
                .arg(last->tture2, 0, 'f', 1);
    return text;
}

} // namespace kx53

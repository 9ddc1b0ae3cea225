// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/TrayState.h"

#include "core/Clock.h"

#include <algorithm>

namespace kx53 {

TrayState trayState(bool alarmPending, bool warnPending)
{
    if (alarmPending)
        return TrayState::AlarmPending;
    return warnPending ? TrayState::WarningPending : TrayState::Quiet;
}

TrayTarget trayClickTarget(bool alarmPending, bool warnPending)
{
    if (alarmPending)
        return TrayTarget::Alarms;
    return warnPending ? TrayTarget::Warnings : TrayTarget::MainWindow;
}

QString agoText(const QDateTime& then, const QDateTime& now)
{
    const qint64 minutes = std::max<qint64>(0, then.secsTo(now)) / 60;
    if (minutes < 1)
        return QStringLiteral("just now");
    if (minutes < 60)
        return QStringLiteral("%1 min ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 48)
        return minutes % 60 ? QStringLiteral("%1 h %2 min ago").arg(hours).arg(minutes % 60)
                            : QStringLiteral("%1 h ago").arg(hours);
    return QStringLiteral("%1 days ago").arg(hours / 24);
}

QString trayTooltip(TrayState state, const std::optional<LastReading>& last, const QDateTime& now)
{
    QString text;
    switch (state) {
    case TrayState::AlarmPending: text = QStringLiteral("Watcher: ALARM - not yet acknowledged"); break;
    case TrayState::WarningPending: text = QStringLiteral("Watcher: warning - not yet acknowledged"); break;
    case TrayState::Quiet: text = QStringLiteral("Watcher: quiet"); break;
    }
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

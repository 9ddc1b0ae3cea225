// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// From a watched site's conditions to its alert engine: each change of a
// condition becomes an AlertEvent, with the values of the read that made it.
//
// After a restart the engine remembers the conditions that were open; the
// feed settles them with what the site tells anew: one that begins again
// goes out as a reminder of the old one (with its beginning), and those the
// first whole reading no longer raises go out as resolved.
#include "alerts/AlertEvent.h"
#include "core/Clock.h"
#include "watch/AlarmConditions.h"
#include "watch/Reading.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace kx53 {

class AlertDispatcher;
class WatchedSite;

// The rule a condition is named by: its own ("sensor_above", ...) when it
// carries one, else its kind's ("threshold", "clock", "failed_reads",
// "reads_failing", "page_warnings").
QString conditionRule(const Condition& condition);

// The event of one change; lastRead is the read that made it or, for a
// reminder or an acknowledgement, the last one (none before the first).
// What the condition carries (its sensor, value and limit) comes first; the
// read fills in what it does not.
AlertEvent alertEventFor(const ConditionChange& change, const ReadOutcome* lastRead, const QString& siteName,
                         const QDateTime& at);

class AlertFeed : public QObject {
public:
    AlertFeed(WatchedSite& site, AlertDispatcher& dispatcher, const QString& siteName, Clock clock = systemNow,
              QObject* parent = nullptr);

private:
    void changed(const ConditionChange& change);
    void settleRemembered();

    AlertDispatcher& m_dispatcher;
    QString m_siteName;
    Clock m_clock;
    std::optional<ReadOutcome> m_last;
    QList<AlertEvent> m_remembered; // open before the restart, not yet settled
};

} // namespace kx53

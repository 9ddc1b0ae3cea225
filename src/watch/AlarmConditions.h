// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conditions behind the log entries. The alarm rules keep no memory: a
// site that stays cold adds its alarm on every reading, and the logs record
// that. An operator away from the window wants to hear when something starts,
// now and then while it lasts, and when it is over; this follows each
// condition across readings to tell exactly that.
//
// A condition begins at the first read that raises it and ends after
// kReadsToEnd reads in a row that look and do not raise it (a read that cannot
// tell, a failed read for the temperature, neither holds nor ends it), so a
// site that flaps between cold and warm stays one condition.
#include "core/Clock.h"
#include "watch/Reading.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <cstdint>

class QTimer;

namespace kx53 {

enum class ConditionKind {
    Threshold,    // the watched sensor below the threshold (alarm)
    Clock,        // the site's clock off ours, both clock alarms together (alarm)
    FailedReads,  // six or more failed reads in a row (alarm)
    ReadsFailing, // reads fail (warning)
    PageWarnings, // reads arrive but raise warnings: a date-time, a record not saved (warning)
    Rule,         // one of the operator's own rules, of one sensor or of the site (alarm, or warning)
};
enum class Severity { Alarm, Warning };

Severity severityOf(ConditionKind kind); // of the kinds that have one; a rule's is its own
struct Condition;
Severity severityOf(const Condition& condition);

inline constexpr int kReadsToEnd = 2;
inline constexpr int kRemindCapMinutes = 240;

struct Condition {
    ConditionKind kind = ConditionKind::Threshold;
    QString site;        // the address as the operator typed it
    QDateTime since;     // when the read that began it ended
    QString detail;      // what the last read that raised it showed: "Tture 1 is 51.2, below 58"
    QString clearDetail; // what the last read that did not raise it showed: "Tture 1 is 61.0"
    int clearReads = 0;  // reads in a row that looked and did not raise it
    bool acknowledged = false;
    int reminders = 0;      // reminders sent so far
    QDateTime nextReminder; // invalid when none is due (acknowledged, warnings, reminders off)
    // The watched sensor and threshold the last raising read was judged by:
    // the threshold's detail names both.
    int watchChannel = 0;
    std::int32_t alarmBelow = 0;
    // What a message names it by: the rule ("threshold", "clock",
    // "failed_reads", "reads_failing", "page_warnings", or one of the
    // operator's: "sensor_above", ...), the sensor it watches when it
    // watches one, and what the last read showed against which limit.
    QString rule;
    std::optional<int> sensor;
    std::optional<double> value;
    std::optional<double> limit;
    bool ruleAlarm = true; // for a Rule: an alarm, or a warning (a certificate's expiry)
};

struct ConditionChange {
    // Updated: a read that keeps the condition changed what its notice says
    // beyond the figures of the moment (the threshold or the watched sensor).
    enum Type { Began, Reminder, Ended, Acknowledged, Updated };
    Type type = Began;
    Condition condition;
    // Reads that fail end together with the alarm for failed reads in a row,
    // whose end says the same: set on the warning's end then.
    bool toldByAlarm = false;
};

struct ConditionOptions {
    Clock clock = systemNow;
    int timerDivisor = 1; // tests shorten the reminder timer by this factor
};

class AlarmConditions : public QObject {
    Q_OBJECT
public:
    explicit AlarmConditions(const ConditionOptions& options = {}, QObject* parent = nullptr);

    // Minutes from a condition's beginning to its first reminder; each later
    // one comes after twice the last gap, up to four hours. 0: no reminders.
    void setRemindMinutes(int minutes);
    int remindMinutes() const { return m_remindMinutes; }

    // Follows every condition through one read's outcome; a condition that
    // begins quotes the read's first warning.
    void judge(const ReadOutcome& outcome, const QString& site);
    // The operator has seen it: every condition of that severity that holds
    // is acknowledged and reminds no more until it ends.
    void acknowledge(Severity severity);
    // The same for every condition of one rule (of every sensor it holds
    // for), named as a message names it. False for a name no rule has;
    // true for a rule that holds nothing now, which there is nothing to do.
    bool acknowledge(const QString& rule);
    // Sends the reminders that are due by the clock; the timer calls it. A
    // reminder found long overdue (the machine slept, the clock was set
    // forward) is sent once and the next one is a whole gap after it; a clock
    // set back keeps the waits that were left.
    void checkReminders();

    // The conditions that hold, in the order they began.
    const QList<Condition>& holding() const { return m_holding; }
    bool holds(Severity severity) const;
    bool holdsUnacknowledged(Severity severity) const;

    QTimer* reminderTimer() const;

    // Told every change before changed() is: the one holder that must hear
    // them all (a watched site), without a connection of its own for each of
    // ten thousand sites.
    void setChangeSink(std::function<void(const ConditionChange&)> sink) { m_sink = std::move(sink); }

Q_SIGNALS:
    void changed(const kx53::ConditionChange& change);

private:
    // What one read told of one condition.
    struct Seen {
        bool looked = false; // the read could tell: without `raised` or `keeps`, it counts towards the end
        bool raised = false; // it raised the condition's entries: begins it, or keeps it with this detail
        bool keeps = false;  // it did not raise it but shows it goes on
    };
    // Which condition: its kind, and for a rule, which rule of which sensor;
    // with what the read showed of it.
    struct Named {
        ConditionKind kind = ConditionKind::Threshold;
        QString rule;
        std::optional<int> sensor;
        std::optional<double> value;
        std::optional<double> limit;
        bool ruleAlarm = true;
        int readsToEnd = kReadsToEnd;
    };
    void follow(const Named& named, const Seen& seen, const QString& detail, const QString& clearDetail,
                const QString& site, const QDateTime& at, const ReadOutcome& outcome);
    // The clock now; when it went back since the last look, the reminders due
    // are moved back with it.
    QDateTime look();
    void emitChange(ConditionChange::Type type, const Condition& condition);
    bool holdsKind(ConditionKind kind) const;
    void arm();

    ConditionOptions m_options;
    int m_remindMinutes = 60;
    QList<Condition> m_holding;
    bool m_endTold = false; // the end about to be told is told by an alarm's end
    QDateTime m_lastLook;   // the clock at the last look
    mutable QTimer* m_timer = nullptr;
    std::function<void(const ConditionChange&)> m_sink;
};

// Whether a condition can carry that rule name: the built-in ones
// ("threshold", ...) and the operator's ("sensor_above", ...).
bool isConditionRule(const QString& rule);

// The texts a notice or a tooltip quotes: what a reading showed, in a few words.
QString thresholdDetail(const ReadOutcome& outcome);
QString clockDetail(const ReadOutcome& outcome);
// The condition in our own words, for a notice's summary or a tooltip: an
// alarm's detail (numbers of ours), a warning's kind (its detail may quote the page).
QString conditionHeadline(const Condition& condition);

} // namespace kx53

Q_DECLARE_METATYPE(kx53::ConditionChange)

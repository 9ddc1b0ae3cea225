// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications: an operator who is not looking at the windows learns
// from the desktop's own notification service when an alarm or a warning
// begins, is still on, or is over. The logs record every reading; a notice is
// sent for a change of a condition (AlarmConditions), not for an entry, and a
// condition's notices replace each other on screen. What is sent is decided
// here without any widget or bus (noticeFor, noticesFor, NoticeCollector);
// DesktopNotifier only carries a notice to the session bus and never waits.
#include "settings/NotificationSettings.h"
#include "watch/AlarmConditions.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

namespace kx53 {

// The urgency levels of the freedesktop notification hints.
enum class NoticeUrgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };

struct DesktopNotice {
    QString summary; // plain text of our own
    QString body;    // escaped: servers may read it as markup
    NoticeUrgency urgency = NoticeUrgency::Normal;
    // Notices with one key replace each other on screen; the acknowledgement
    // offered on a notice is asked for by its key.
    QString key;
    bool acknowledgeable = false; // offers "Acknowledge" where the server has actions
    // Only in place of its key's notice still on screen: a text that follows
    // a change is no news once the operator has dismissed the notice.
    bool replaceOnly = false;
    bool operator==(const DesktopNotice&) const = default;
};

// At most this many entries are quoted in one notice, each cut to
// kNoticeLineLength characters; the rest are counted.
inline constexpr int kNoticeLines = 8;
inline constexpr int kNoticeLineLength = 200;

// The longest the notifier's end waits on the bus: for the ids of notices
// still on their way, then for the bus to have taken the closes.
inline constexpr int kEndFlushMs = 500;

// The key of a condition's notices, and the severity a key acknowledges.
QString noticeKey(ConditionKind kind);
QString noticeKey(const Condition& condition);
QString noticeKey(Severity severity); // entries that are no condition's: the test buttons, failures
std::optional<Severity> severityOfKey(const QString& key);

// The notice for a change of a condition, or none when its kind is turned
// off or the change is an acknowledgement (that closes the notice instead).
// `now` dates a reminder's "since". What came from the page or the site's
// address is quoted bounded (quoteRemote) and escaped in the body; the
// summary is in our own words.
std::optional<DesktopNotice> noticeFor(const ConditionChange& change, const NotificationSettings& settings,
                                       const QDateTime& now);

// The notices for entries that no condition follows (a test button, a
// failure logged while a box was open): one for the alarms, then one for the
// warnings, each only when there are entries of that kind and that kind is on.
QList<DesktopNotice> noticesFor(const QStringList& alarms, const QStringList& warnings,
                                const NotificationSettings& settings);

// Gathers such entries and hands over their notices once the loop runs
// again, so a burst of them makes one notice of each kind.
class NoticeCollector : public QObject {
public:
    using Sink = std::function<void(const DesktopNotice&)>;
    explicit NoticeCollector(Sink sink, QObject* parent = nullptr);

    NotificationSettings settings;

    void alarm(const QString& entry);
    void warning(const QString& entry);
    // Hands over what has been gathered now; done by itself when the loop runs.
    void flush();

private:
    void schedule();

    Sink m_sink;
    QStringList m_alarms;
    QStringList m_warnings;
    bool m_scheduled = false;
};

// Sends notices to org.freedesktop.Notifications on the session bus. The bus
// is connected at the first notice, not before: a Watcher that never
// notifies never touches it. Every call is asynchronous: without a bus or a
// server a notice is dropped and the caller never waits. The server's
// capabilities are asked once; notices made before the answer wait for it.
//
// Its end takes its notices off the screen: a notice left behind would tell
// of a condition nobody follows any more. That is the one wait on the bus,
// bounded by kEndFlushMs in all (see ~DesktopNotifier).
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows the notice, in place of the one shown for its key.
    void send(const DesktopNotice& notice);
    // Takes the notice shown for the key off the screen.
    void close(const QString& key);

    bool busTried() const { return m_busTried; }
    bool busConnected() const { return m_connected; }
    bool offersActions() const { return m_actions; }
    // A notice of the key is on screen or on its way there.
    bool showing(const QString& key) const;
    // Replies and failures of Notify so far, for tests and diagnostics.
    int answered() const { return m_answered; }
    int failed() const { return m_failed; }
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    // The operator chose "Acknowledge" on the notice of this key.
    void acknowledgeChosen(const QString& key);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        uint id = 0;                             // the server's id of the notice on screen; 0: none
        QDBusPendingCallWatcher* call = nullptr; // the Notify that waits for its id
        std::optional<DesktopNotice> held;       // the next notice, sent once the id is known
        bool closeHeld = false;                  // closed while its Notify was in flight
        bool inFlight() const { return call != nullptr; }
    };
    void connectBus();
    void capabilitiesAnswered(QDBusPendingCallWatcher* call);
    void notify(const DesktopNotice& notice);
    void notified(const QString& key, QDBusPendingCallWatcher* call);
    void closeId(uint id);
    void closeAllAtEnd();
    QString keyOf(uint id) const;

    bool m_busTried = false;
    bool m_connected = false;
    bool m_capabilitiesKnown = false;
    bool m_actions = false;
    QList<DesktopNotice> m_waiting; // made before the capabilities were known
    QHash<QString, Shown> m_shown;
    int m_answered = 0;
    int m_failed = 0;
    QString m_lastError;
};

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications: an operator who is not looking at the windows learns
// of an alarm from the desktop's own notification service. What is sent for a
// read is decided here without any widget or bus (noticesFor, NoticeCollector);
// DesktopNotifier only carries a notice to the session bus and never waits.
#include "settings/NotificationSettings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QDBusPendingCallWatcher;

namespace kx53 {

// The urgency levels of the freedesktop notification hints.
enum class NoticeUrgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };

struct DesktopNotice {
    QString summary;
    QString body;
    NoticeUrgency urgency = NoticeUrgency::Normal;
    bool operator==(const DesktopNotice&) const = default;
};

// At most this many entries are quoted in one notice, each cut to
// kNoticeLineLength characters; the rest are counted.
inline constexpr int kNoticeLines = 8;
inline constexpr int kNoticeLineLength = 200;

// The notices for the entries one read added: one for its alarms, then one for
// its warnings, each only when there are entries of that kind and that kind is on.
// Entry texts may quote a page, and notification servers may read the body as
// markup, so the body is escaped and every text is plain.
QList<DesktopNotice> noticesFor(const QStringList& alarms, const QStringList& warnings,
                                const NotificationSettings& settings);

// Gathers the entries a read adds and hands over their notices once the read
// is over: a read adds its entries without returning to the event loop, so
// everything added before the loop next runs belongs to one read (or to one
// click of a test button).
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

// Sends notices to org.freedesktop.Notifications on the session bus. The
// call is asynchronous: without a bus or a server the notice is dropped and
// the caller never waits. The bus is connected when the notifier is made.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    void send(const DesktopNotice& notice);

    bool busConnected() const { return m_connected; }
    // Replies and failures seen so far, for tests and diagnostics.
    int answered() const { return m_answered; }
    int failed() const { return m_failed; }
    QString lastError() const { return m_lastError; }

private:
    void finished(QDBusPendingCallWatcher* call);

    bool m_connected = false;
    int m_answered = 0;
    int m_failed = 0;
    QString m_lastError;
};

} // namespace kx53

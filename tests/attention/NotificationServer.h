// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A notification server for the tests on the private session bus: it keeps
// what it is sent, gives ids as a server does (a replaced notice keeps its
// id), and can invoke an action as a server does when the operator chooses it.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace kx53::test {

inline const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

class TestNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        int urgency = -1;
        uint id = 0; // the id it was given
    };
    QList<Call> calls;
    QList<uint> closed;          // ids asked to be closed
    bool holdReplies = false;    // a server that takes calls and answers only when released
    int answerFirst = 0;         // while holding, the first calls are answered all the same
    bool releaseOnClose = false; // the first CloseNotification releases what is held
    QStringList capabilities{QStringLiteral("body")};

    // What the server sends when the operator chooses an action of a notice.
    void invokeAction(QDBusConnection& bus, uint id, const QString& action)
    {
        QDBusMessage signal
            = QDBusMessage::createSignal(kNotificationsPath, kNotificationsService, QStringLiteral("ActionInvoked"));
        signal << id << action;
        bus.send(signal);
    }
    void notificationClosed(QDBusConnection& bus, uint id, uint reason)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kNotificationsPath, kNotificationsService,
                                                         QStringLiteral("NotificationClosed"));
        signal << id << reason;
        bus.send(signal);
    }
    // Answers the Notify calls held so far, as a slow server at last does.
    void releaseReplies(const QDBusConnection& bus)
    {
        for (const auto& [call, id] : std::exchange(m_held, {}))
            bus.send(call.createReply(id));
    }

public Q_SLOTS:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int)
    {
        const uint id = replaces ? replaces : ++m_lastId;
        calls.append(
            {app, replaces, icon, summary, body, actions, hints.value(QStringLiteral("urgency"), -1).toInt(), id});
        if (holdReplies && calls.size() > answerFirst) {
            setDelayedReply(true);
            m_held.append({message(), id});
        }
        return id;
    }
    void CloseNotification(uint id)
    {
        closed.append(id);
        if (std::exchange(releaseOnClose, false))
            releaseReplies(connection());
    }
    QStringList GetCapabilities() { return capabilities; }

private:
    uint m_lastId = 0;
    QList<std::pair<QDBusMessage, uint>> m_held;
};

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>

namespace kx53 {

namespace {

QString quoted(const QStringList& entries)
{
    QStringList lines;
    for (int i = 0; i < entries.size() && i < kNoticeLines; ++i) {
        QString line = entries[i];
        if (line.size() > kNoticeLineLength)
            line = line.left(kNoticeLineLength - 3) + QStringLiteral("...");
        lines << line.toHtmlEscaped();
    }
    if (entries.size() > kNoticeLines)
        lines << QStringLiteral("(and %1 more)").arg(entries.size() - kNoticeLines);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QList<DesktopNotice> noticesFor(const QStringList& alarms, const QStringList& warnings,
                                const NotificationSettings& settings)
{
    QList<DesktopNotice> notices;
    if (settings.alarms && !alarms.isEmpty())
        notices.append({QStringLiteral("Alarm"), quoted(alarms), NoticeUrgency::Critical});
    if (settings.warnings && !warnings.isEmpty())
        notices.append({QStringLiteral("Warning"), quoted(warnings), NoticeUrgency::Normal});
    return notices;
}

NoticeCollector::NoticeCollector(Sink sink, QObject* parent) : QObject(parent), m_sink(std::move(sink)) {}

void NoticeCollector::alarm(const QString& entry)
{
    if (!settings.alarms)
        return;
    m_alarms << entry;
    schedule();
}

void NoticeCollector::warning(const QString& entry)
{
    if (!settings.warnings)
        return;
    m_warnings << entry;
    schedule();
}

void NoticeCollector::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] { flush(); });
}

void NoticeCollector::flush()
{
    m_scheduled = false;
    const QList<DesktopNotice> notices = noticesFor(m_alarms, m_warnings, settings);
    m_alarms.clear();
    m_warnings.clear();
    if (m_sink)
        for (const DesktopNotice& n : notices)
            m_sink(n);
}

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent)
{
    m_connected = QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifier::send(const DesktopNotice& notice)
{
    if (!m_connected)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kx53"));
    call << QStringLiteral("Watcher") << 0u << QStringLiteral("kx53") << notice.summary << notice.body
         << QStringList() << hints << -1;
    // A bus without a server answers with an error, one that starts the
    // server or a server that hangs keeps the call pending: the caller goes
    // on in every case, and the answer is only counted.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::finished);
}

void DesktopNotifier::finished(QDBusPendingCallWatcher* call)
{
    if (call->isError()) {
        ++m_failed;
        m_lastError = call->error().name();
    } else {
        ++m_answered;
    }
    call->deleteLater();
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
// What the first desktop notice costs against the second, now that the
// session bus may wait for the first notice to send: in a fresh process, the
// notifier is made, then two notices are sent, each timed from the call to
// its return (wall and this process's CPU) and to the server's answer.
//
// Usage, on a session bus of its own:
//   kx53-noticeuse --serve   a notification server that answers every call
//   kx53-noticeuse           the measurement; prints "key value" lines:
//     make-us, send1-us, send1-cpu-us, answer1-us, send2-us, send2-cpu-us,
//     answer2-us, answered
#include "desktop/Notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "ProcStatus.h"
#include <chrono>
#include <cstdio>

#include <ctime>

namespace {

class NoticeServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public Q_SLOTS:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int)
    {
        return ++m_id;
    }

private:
    uint m_id = 0;
};

int serve()
{
    NoticeServer server;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "kx53-noticeuse: cannot serve on the session bus\n");
        return 1;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Timed {
    std::int64_t sendUs;
    std::int64_t sendCpuUs;
    std::int64_t answerUs; // -1: no answer within 10 s
};

Timed sendOne(kx53::DesktopNotifier& notifier, int seen)
{
    const kx53::DesktopNotice notice{QStringLiteral("Alarm"), QStringLiteral("Watched Tture is below 90"),
                                     kx53::NoticeUrgency::Critical, QString(), false};
    const std::int64_t w0 = kx53::bench::wallMicroseconds();
    const std::int64_t c0 = kx53::bench::cpuMicroseconds();
    notifier.send(notice);
    Timed t{kx53::bench::wallMicroseconds() - w0, kx53::bench::cpuMicroseconds() - c0, -1};
    const QDeadlineTimer deadline(10000);
    while (notifier.answered() + notifier.failed() <= seen && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (notifier.answered() + notifier.failed() > seen)
        t.answerUs = kx53::bench::wallMicroseconds() - w0;
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--serve")))
        return serve();
    const std::int64_t m0 = kx53::bench::wallMicroseconds();
    kx53::DesktopNotifier notifier;
    const std::int64_t made = kx53::bench::wallMicroseconds() - m0;
    const Timed first = sendOne(notifier, 0);
    const Timed second = sendOne(notifier, 1);
    std::printf("make-us %lld\nsend1-us %lld\nsend1-cpu-us %lld\nanswer1-us %lld\nsend2-us %lld\nsend2-cpu-us %lld\n"
                "answer2-us %lld\nanswered %d\n",
                static_cast<long long>(made), static_cast<long long>(first.sendUs),
                static_cast<long long>(first.sendCpuUs), static_cast<long long>(first.answerUs),
                static_cast<long long>(second.sendUs), static_cast<long long>(second.sendCpuUs),
                static_cast<long long>(second.answerUs), notifier.answered());
    return notifier.answered() == 2 ? 0 : 1;
}

#include "notice_use.moc"

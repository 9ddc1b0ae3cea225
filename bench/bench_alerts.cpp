// SPDX-License-Identifier: GPL-3.0-or-later
// kx53-bench-alerts: how long a condition's change takes to reach a loopback
// receiver, per channel (from send() to the receiver's acceptance: HTTP 2xx,
// SMTP 250, the command's exit), and what 10,000 messages waiting in an
// outbox cost the event loop: their loading at start, and the longest stall
// while they are delivered, and while a receiver that is away is retried.
// scripts/bench-alerts.sh starts the receivers and runs it.
//
//   kx53-bench-alerts [--runs N] [--smtp URL --ca PEM --user U --password-file F]
//                     [--alertmanager URL] [--command PATH] [--outbox N]
#include "alerts/AlertDispatcher.h"
#include "alerts/Outbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace kx53;

namespace {

// A webhook receiver on a thread of its own: reads each request whole and
// answers 200, as a real one would, apart from the loop being measured.
class Sink : public QObject {
public:
    // On the sink's thread: what it makes there lives there.
    quint16 start()
    {
        // Made here and not in a constructor, because the object is built on the main thread and
        // moved later; a server made earlier would belong to the wrong thread.
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is drained.
            while (QTcpSocket* s = m_server->nextPendingConnection()) {
                // Each connection has its own buffer, held by the lambda, so it lives as long as
                // the socket's connection to it.
                auto buffer = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [s, buffer] {
                    *buffer += s->readAll();
                    // One readyRead may bring part of a request or more than one. The loop answers
                    // each complete request and returns when the rest is still incomplete; those
                    // bytes wait in the buffer for the next signal.
                    for (;;) {
                        const qsizetype end = buffer->indexOf("\r\n\r\n");
                        if (end < 0)
                            return;
                        // Header names may come in any case. The lowered copy has the same
                        // offsets, so the position found is good for the original buffer too.
                        const qsizetype at = buffer->toLower().indexOf("content-length:");
                        // 15 is the length of "content-length:". From "Content-Length: 42" the
                        // text between the colon and the line's end is trimmed to 42. A match
                        // beyond the blank line belongs to the body and counts as no header,
                        // giving length 0.
                        const qsizetype length = at >= 0 && at < end
                            ? buffer->mid(at + 15, buffer->indexOf('\r', at) - at - 15).trimmed().toLongLong()
                            : 0;
                        // The 4 covers the blank line's own bytes: with the headers ending at 120
                        // and a body of 300, the request is whole at 424 bytes.
                        if (buffer->size() < end + 4 + length)
                            return;
                        buffer->remove(0, end + 4 + length);
                        // The stated length matches "ok", so the client knows where the answer
                        // ends while the connection stays open for its next request.
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free one; the caller learns it from the return value.
        m_server->listen(QHostAddress::LocalHost, 0);
        return m_server->serverPort();
    }

private:
    QTcpServer* m_server = nullptr;
};

// The event loop's longest gap between ticks of a 1 ms timer, minus the tick.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // The first tick after start() has no predecessor and only sets the mark. Time blocked
            // before that tick is therefore not part of the result.
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start(1);
    }
    // A gap of 6,000,000 ns gives 5.0 ms. Ticks that come early would give a negative figure and
    // are held at 0.
    double longestMs() const { return std::max<qint64>(0, m_longest - 1'000'000) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

// Even n fires and odd n resolves, while the value runs through 50 to 57, staying under the limit:
// n = 3 gives 53, Resolved.
AlertEvent benchEvent(int n)
{
    AlertEvent e;
    e.site = QStringLiteral("greenhouse");
    e.address = QStringLiteral("127.0.0.1/status.htm");
    e.rule = QStringLiteral("threshold");
    e.sensor = 1;
    e.value = 50 + n % 8;
    e.limit = 58;
    e.state = n % 2 ? AlertEvent::State::Resolved : AlertEvent::State::Firing;
    e.since = e.at = QDateTime::currentDateTime();
    e.text = QStringLiteral("Tture 1 is %1, below 58").arg(*e.value);
    return e;
}

struct Channel {
    QString name;
    AlertSettings settings;
};

// Runs its measurements one after another on the event loop: next() takes each channel in turn,
// then outbox(), then away(), which quits the loop. The public fields must be filled before run().
class Bench : public QObject {
public:
    QList<Channel> channels;
    QList<QSslCertificate> authorities;
    int runs = 20;
    int outboxSize = 10000;
    quint16 sinkPort = 0;

    void run() { next(0); }

private:
    // Builds a new dispatcher with an empty folder for channel i, then lets the delivery signal
    // drive the rest: each delivery triggers the next send, until `runs` times are in or one
    // fails.
    void next(qsizetype i)
    {
        if (i >= channels.size()) {
            outbox();
            return;
        }
        m_folder = std::make_unique<QTemporaryDir>();
        AlertOptions o;
        o.folder = m_folder->path();
        o.authorities = authorities;
        m_alerts = std::make_unique<AlertDispatcher>(o);
        const QStringList warnings = m_alerts->configure(channels[i].settings);
        // Warnings go to standard error, which keeps them out of the table on standard output.
        for (const QString& w : warnings)
            std::fprintf(stderr, "%s\n", qPrintable(w));
        m_times.clear();
        connect(m_alerts.get(), &AlertDispatcher::delivery, this,
                [this, i](const QString&, const AlertEvent&, const QString& outcome) {
                    if (outcome.startsWith(QLatin1String("failed")) || outcome.startsWith(QLatin1String("refused"))) {
                        row(channels[i].name, QStringLiteral("FAILED: ") + outcome);
                        // Calling next() directly would destroy the dispatcher while it is still
                        // emitting this signal, so the call waits for the event loop.
                        QTimer::singleShot(0, this, [this, i] { next(i + 1); });
                        return;
                    }
                    // Only one message is under way at a time, so the single clock belongs to the
                    // one just delivered.
                    m_times << m_clock.nsecsElapsed() / 1e6;
                    if (m_times.size() < runs) {
                        // The pause is not measured, since sendOne() restarts the clock.
                        QTimer::singleShot(20, this, [this] { sendOne(); });
                        return;
                    }
                    std::sort(m_times.begin(), m_times.end());
                    // With 20 runs the median is element 10, the upper of the two middle times.
                    // The verdict looks at the slowest run, not the median.
                    row(channels[i].name,
                        QStringLiteral("%1  %2  %3  %4")
                            .arg(m_times.size(), 5)
                            .arg(m_times[m_times.size() / 2], 9, 'f', 1)
                            .arg(m_times.last(), 7, 'f', 1)
                            .arg(m_times.last() <= 1000.0 ? QStringLiteral("ok") : QStringLiteral("OVER 1000")));
                    QTimer::singleShot(0, this, [this, i] { next(i + 1); });
                });
        sendOne();
    }
    void sendOne()
    {
        // Started before send(), so the work done inside that call counts towards the delivery
        // time.
        m_clock.start();
        m_alerts->send(benchEvent(int(m_times.size())));
    }
    static void row(const QString& name, const QString& rest)
    {
        std::printf("%-22s %s\n", qPrintable(name), qPrintable(rest));
        std::fflush(stdout);
    }

    void outbox()
    {
        // The dispatcher goes before its folder, which the next line removes.
        m_alerts.reset();
        m_folder = std::make_unique<QTemporaryDir>();
        const QString url = QStringLiteral("http://127.0.0.1:%1/hook").arg(sinkPort);
        AlertTarget target{
            ChannelKind::Webhook,
            url,
            WebhookFormat::Json,
            {},
        };
        {
            // The inner scope closes this outbox before the dispatcher opens the same folder.
            Outbox box(m_folder->path());
            QElapsedTimer written;
            written.start();
            for (int n = 0; n < outboxSize; ++n)
                box.add({ChannelKind::Webhook, url, benchEvent(n), QDateTime::currentDateTime()}, laneOf(target.key()));
            std::printf("outbox: %d messages written in %.0f ms (%.2f ms each, synced)\n", outboxSize,
                        written.nsecsElapsed() / 1e6, written.nsecsElapsed() / 1e6 / outboxSize);
        }
        AlertSettings s;
        s.given = true;
        s.webhooks = {url};
        AlertOptions o;
        o.folder = m_folder->path();
        m_alerts = std::make_unique<AlertDispatcher>(o);
        // No tick can come before configure() returns, as both run in one callback. Loading is
        // thus timed separately and stays out of the probe's longest stall.
        m_probe.start();
        QElapsedTimer loaded;
        loaded.start();
        m_alerts->configure(s);
        const double loadMs = loaded.nsecsElapsed() / 1e6;
        std::printf("outbox: %d waiting loaded at start in %.1f ms (the event loop's one stall for them)\n",
                    m_alerts->outboxMessages(), loadMs);
        auto* poll = new QTimer(this);
        // The lambda copies `loaded` already running, so the delivery time includes the loading
        // and up to one 5 ms poll interval.
        connect(poll, &QTimer::timeout, this, [this, poll, loaded] {
            if (m_alerts->outboxMessages() > 0)
                return;
            // Stopped first, or later ticks would look at the dispatcher that away() makes and
            // could start it again.
            poll->stop();
            std::printf("outbox: %d delivered in %.1f s; longest event-loop stall meanwhile %.1f ms\n", outboxSize,
                        loaded.nsecsElapsed() / 1e9, m_probe.longestMs());
            away();
        });
        poll->start(5);
    }

    // The same number waiting for a receiver that is away: retried with
    // back-off, each try one small connection.
    void away()
    {
        m_alerts.reset();
        m_folder = std::make_unique<QTemporaryDir>();
        // Listens just long enough to be given a free port, then closes, so that connecting there
        // is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const QString url = QStringLiteral("http://127.0.0.1:%1/hook").arg(probe.serverPort());
        probe.close();
        AlertTarget target{ChannelKind::Webhook, url, WebhookFormat::Json, {}};
        {
            Outbox box(m_folder->path());
            for (int n = 0; n < outboxSize; ++n)
                box.add({ChannelKind::Webhook, url, benchEvent(n), QDateTime::currentDateTime()}, laneOf(target.key()));
        }
        AlertSettings s;
        s.given = true;
        s.webhooks = {url};
        AlertOptions o;
        o.folder = m_folder->path();
        // Short waits let several tries fall within the 3 s watched below.
        o.retryFirstMs = 100;
        o.retryCapMs = 400;
        m_alerts = std::make_unique<AlertDispatcher>(o);
        // Shared because both lambdas using the count run after this function has returned. It
        // counts delivery reports whatever their outcome.
        auto tries = std::make_shared<int>(0);
        connect(m_alerts.get(), &AlertDispatcher::delivery, this, [tries] { ++*tries; });
        m_probe.start();
        m_alerts->configure(s);
        QTimer::singleShot(3000, this, [this, tries] {
            std::printf("outbox: %d waiting for a receiver away, %d tries in 3 s; longest stall %.1f ms\n",
                        m_alerts->outboxMessages(), *tries, m_probe.longestMs());
            QCoreApplication::quit();
        });
    }

    // Declared before the dispatcher, so it is destroyed after it.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<AlertDispatcher> m_alerts;
    QElapsedTimer m_clock;
    QList<double> m_times;
    StallProbe m_probe;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the argument after the name, or an empty string when the name is absent or comes last;
    // both leave the default or skip the channel.
    const auto option = [&args](const char* name) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 ? args.value(i + 1) : QString();
    };

    QThread sinkThread;
    // Has no parent, since an object with one cannot be moved to another thread.
    Sink* sink = new Sink;
    sink->moveToThread(&sinkThread);
    sinkThread.start();
    quint16 port = 0;
    // Blocks until start() has run, so `port` is set before it is read and the reference stays
    // valid. The thread must already be running, or this would wait forever.
    QMetaObject::invokeMethod(
        sink, [sink, &port] { port = sink->start(); }, Qt::BlockingQueuedConnection);

    Bench bench;
    bench.sinkPort = port;
    if (!option("--runs").isEmpty())
        bench.runs = option("--runs").toInt();
    if (!option("--outbox").isEmpty())
        bench.outboxSize = option("--outbox").toInt();
    const QString hook = QStringLiteral("http://127.0.0.1:%1/hook").arg(port);
    // One receiver serves all three formats, because it never looks at the body.
    for (const char* format : {"json", "ntfy", "slack"}) {
        AlertSettings s;
        s.given = true;
        s.webhooks = {hook};
        s.webhookFormat = QString::fromLatin1(format);
        bench.channels << Channel{QStringLiteral("webhook (%1)").arg(QLatin1String(format)), s};
    }
    if (!option("--smtp").isEmpty()) {
        AlertSettings s;
        s.given = true;
        s.email = {QStringLiteral("ops@example.org")};
        s.smtpServer = option("--smtp");
        s.smtpUser = option("--user");
        s.smtpPasswordFile = option("--password-file");
        s.smtpFrom = QStringLiteral("kx53@example.org");
        bench.channels << Channel{QStringLiteral("email (STARTTLS, AUTH)"), s};
        // Held by the bench, so next() hands these to the dispatcher of each channel, not just
        // this one.
        bench.authorities = QSslCertificate::fromPath(option("--ca"));
    }
    if (!option("--alertmanager").isEmpty()) {
        AlertSettings s;
        s.given = true;
        s.alertmanagers = {option("--alertmanager")};
        bench.channels << Channel{QStringLiteral("alertmanager"), s};
    }
    if (!option("--command").isEmpty()) {
        AlertSettings s;
        s.given = true;
        s.command = option("--command");
        bench.channels << Channel{QStringLiteral("command"), s};
    }
    // The column widths match those in the rows printed by next().
    std::printf("%-22s %5s  %9s  %7s  %s\n", "channel", "runs", "median ms", "max ms", "target 1000 ms");
    // Queued so that the first step runs inside exec(), where the later quit() takes effect.
    QTimer::singleShot(0, &bench, &Bench::run);
    const int status = QCoreApplication::exec();
    // The thread must have ended before its QThread object is destroyed on return.
    sinkThread.quit();
    sinkThread.wait();
    return status;
}

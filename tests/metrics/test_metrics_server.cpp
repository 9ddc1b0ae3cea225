// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics endpoint as a scraper, and as a careless or hostile client,
// meets it. The server runs on its own thread, so these tests talk to it with
// blocking sockets. Waits are QTest::qWaitFor under a gtest assertion: a
// QTRY_ macro outside a QTest run returns from the test without a failure.
#include "metrics/MetricsEndpoint.h"
#include "metrics/MetricsServer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using kx53::ListenAddress;
using kx53::MetricsDocument;
using kx53::MetricsQuery;
using kx53::MetricsServer;
using kx53::MetricsServerLimits;

namespace {

// Sends hand-written HTTP requests to a server on a loopback port and checks the status, head and
// body that come back. The fixture's start() publishes fixed bodies and listens; ask() uses a
// fresh connection per request, while readAnswer() takes one response from a socket that may stay
// open. The tests that stall, overfill or flood the server also run an ordinary scrape, and they
// poll its counters because those change on another thread.
constexpr int kWaitMs = 30000; // generous: the test machine is shared

// A status of 0 means that no complete head arrived or, from ask(), that the connection failed.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false; // the server ended the connection after it
};

// Reads one response from the socket: status line, header, Content-Length body.
Answer readAnswer(QTcpSocket& s)
{
    Answer a;
    QByteArray data;
    qsizetype headEnd = -1;
    qsizetype length = -1;
    while (true) {
        // Searches all the data gathered so far, so an end of head split across two reads is still
        // found; once found, the head is not parsed again.
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            a.head = data.left(headEnd);
            // "HTTP/1.1 " takes nine characters, so the three status digits start at offset 9.
            a.status = a.head.mid(9, 3).toInt();
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes from the number. "content-length:" is 15 characters long.
            for (const QByteArray& line : a.head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line that ends the head, and a missing length counts as 0. An answer
        // to HEAD announces 10 bytes that never come, so there the loop ends only when the server
        // closes or the wait runs out.
        if (headEnd >= 0 && data.size() >= headEnd + 4 + std::max<qsizetype>(length, 0))
            break;
        if (!s.waitForReadyRead(kWaitMs))
            break;
        data += s.readAll();
    }
    // Takes everything after the head, beyond the announced length too, so surplus bytes show up
    // in the comparison. On a connection that stays open, read one answer before sending the next
    // request.
    if (headEnd >= 0)
        a.body = data.mid(headEnd + 4);
    return a;
}

Answer ask(quint16 port, const QByteArray& request)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(kWaitMs))
        return {};
    s.write(request);
    s.waitForBytesWritten(kWaitMs);
    Answer a = readAnswer(s);
    // The state is tested first because waitForDisconnected() returns false on a socket that is
    // already disconnected. If the server keeps the connection open, this waits the full kWaitMs.
    a.closed = s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(kWaitMs);
    return a;
}

// Asks for the connection to be closed, so that ask() returns promptly.
QByteArray get(const char* path, const char* method = "GET")
{
    return QByteArray(method) + ' ' + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// Bodies the test sets; a site asked for by name is answered when it is one
// of the two below, with its name as the server handed it over.
class TestSource : public kx53::MetricsSource {
public:
    void set(QByteArray metrics, QByteArray status)
    {
        const std::lock_guard lock(m_lock);
        m_metrics = std::move(metrics);
        m_status = std::move(status);
    }
    std::optional<QByteArray> render(MetricsDocument document, const MetricsQuery& query) const override
    {
        const bool prometheus = document == MetricsDocument::Prometheus;
        if (query.site) {
            if (*query.site != u"green house" && *query.site != u"\u00e4=&")
                return std::nullopt;
            return (prometheus ? "metrics of " : "status of ") + query.site->toUtf8() + '\n';
        }
        const std::lock_guard lock(m_lock);
        return prometheus ? m_metrics : m_status;
    }

private:
    mutable std::mutex m_lock;
    QByteArray m_metrics;
    QByteArray m_status;
};

class MetricsServerTest : public ::testing::Test {
protected:
    void start(const MetricsServerLimits& limits = {})
    {
        source->set("kx53_up 1\n", "{\"up\":true}\n");
        server = std::make_unique<MetricsServer>(source, limits);
        ASSERT_EQ(server->listen({QStringLiteral("127.0.0.1"), 0}), QString());
        ASSERT_NE(server->port(), 0);
    }
    // A scrape that works is the proof the endpoint is still itself.
    void expectScrapeServed()
    {
        const Answer a = ask(server->port(), get("/metrics"));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "kx53_up 1\n");
    }
    std::shared_ptr<TestSource> source = std::make_shared<TestSource>();
    std::unique_ptr<MetricsServer> server;
};

} // namespace

// An empty return text means accepted; otherwise it is the reason, on one line. An IPv6 address
// needs its brackets, since in ::1:9100 the port could not be told from the address.
TEST(ListenAddress, TextsAcceptedAndRefused)
{
    struct Case {
        const char* text;
        const char* host; // nullptr: refused
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:9100", "127.0.0.1", 9100},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"[::1]:9100", "::1", 9100},
        {"localhost:65535", "localhost", 65535},
        {"9100", "127.0.0.1", 9100}, // no address: this machine only
        {":9100", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:+80", nullptr, 0},
        {"::1:9100", nullptr, 0},
        {"[::1]9100", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        ListenAddress a;
        const QString why = kx53::parseListenAddress(QString::fromLatin1(c.text), a);
        if (c.host) {
            EXPECT_EQ(why, QString()) << c.text;
            EXPECT_EQ(a.host, QString::fromLatin1(c.host)) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
        } else {
            EXPECT_NE(why, QString()) << c.text;
            EXPECT_FALSE(why.contains(u'\n')) << c.text;
        }
    }
}

TEST_F(MetricsServerTest, PathsAndMethods)
{
    start();
    struct Case {
        QByteArray request;
        int status;
        QByteArray body;
        const char* header; // must appear in the response's head
    };
    const Case cases[] = {
        {get("/metrics"), 200, "kx53_up 1\n", "Content-Type: text/plain; version=0.0.4; charset=utf-8"},
        {get("/metrics?name[]=kx53_up"), 200, "kx53_up 1\n", "Content-Length: 10"},
        {get("/status"), 200, "{\"up\":true}\n", "Content-Type: application/json"},
        {get("/metrics", "HEAD"), 200, "", "Content-Length: 10"},
        // The site asked for reaches the source decoded; one it does not know is 404.
        {get("/status?site=green%20house"), 200, "status of green house\n", "Content-Type: application/json"},
        {get("/metrics?name=x&site=%C3%A4%3D%26&site=other"), 200, "metrics of \xc3\xa4=&\n", "version=0.0.4"},
        {get("/status?site=elsewhere"), 404, {}, "Content-Type: text/plain"},
        {get("/metrics?site=elsewhere", "HEAD"), 404, "", ""},
        {get("/"), 404, {}, "Content-Type: text/plain"},
        {get("/metrics/"), 404, {}, ""},
        {get("/metrics", "POST"), 405, {}, "Allow: GET, HEAD"},
        {get("/status", "DELETE"), 405, {}, "Allow: GET, HEAD"},
        {"GET /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", 400, {}, ""},
        {"nonsense\r\n\r\n", 400, {}, ""},
    };
    for (const Case& c : cases) {
        const Answer a = ask(server->port(), c.request);
        EXPECT_EQ(a.status, c.status) << c.request.constData();
        if (!c.body.isNull()) {
            EXPECT_EQ(a.body, c.body) << c.request.constData();
        }
        EXPECT_TRUE(a.head.contains(c.header)) << c.request.constData() << "\n" << a.head.constData();
    }
}

TEST_F(MetricsServerTest, AKeptAliveConnectionServesScrapeAfterScrapeWithTheLatestBodies)
{
    start();
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    ASSERT_TRUE(s.waitForConnected(kWaitMs));
    s.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(readAnswer(s).body, "kx53_up 1\n");
    source->set("kx53_up 0\n", "{}");
    s.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(readAnswer(s).body, "kx53_up 0\n");
    EXPECT_EQ(s.state(), QAbstractSocket::ConnectedState);
}

TEST_F(MetricsServerTest, AnAddressThatCannotBeBoundIsOneLineWhy)
{
    start();
    struct Case {
        ListenAddress address;
        const char* says;
    };
    const Case cases[] = {
        {{QStringLiteral("127.0.0.1"), server->port()}, "in use"},
        {{QStringLiteral("192.0.2.1"), 0}, "assign"}, // not one of ours
        {{QStringLiteral("no-such-host.invalid"), 0}, ""},
    };
    for (const Case& c : cases) {
        MetricsServer other(source);
        const QString why = other.listen(c.address);
        EXPECT_TRUE(why.startsWith(QStringLiteral("cannot listen on ") + c.address.host)) << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String(c.says), Qt::CaseInsensitive)) << why.toStdString();
        EXPECT_FALSE(why.contains(u'\n'));
        EXPECT_EQ(other.port(), 0);
    }
}

TEST_F(MetricsServerTest, SilentClientsAreDroppedAtTheDeadlineAndDoNotHoldScrapes)
{
    start({.requestDeadlineMs = 300, .headLimitBytes = 8192, .maxConnections = 64});
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 10; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QStringLiteral("127.0.0.1"), server->port());
        ASSERT_TRUE(silent.back()->waitForConnected(kWaitMs));
    }
    // Half a request is as silent as none.
    silent.front()->write("GET /metr");
    expectScrapeServed();
    for (auto& s : silent)
        EXPECT_TRUE(s->state() == QAbstractSocket::UnconnectedState || s->waitForDisconnected(kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == 0; }, kWaitMs)) << server->openConnections();
    EXPECT_GE(server->counts().badRequests, 10u);
}

TEST_F(MetricsServerTest, ARequestLineWithoutEndIsRefusedAfterTheHeadLimit)
{
    start();
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    ASSERT_TRUE(s.waitForConnected(kWaitMs));
    s.write("GET /");
    // Far past the limit; the server stops reading long before the end, so
    // the rest may never be taken: what counts is that it answers and closes.
    const QByteArray chunk(1 << 20, 'A');
    // Offers at most 64 MiB, and since each wait is limited to 200 ms, a server that has stopped
    // reading cannot hold the loop for long.
    for (int i = 0; i < 64 && s.state() == QAbstractSocket::ConnectedState; ++i) {
        s.write(chunk);
        s.waitForBytesWritten(200);
    }
    const QByteArray answer = s.readAll() + (s.waitForReadyRead(kWaitMs) ? s.readAll() : QByteArray());
    // An empty answer is allowed because closing a socket with unread input can make TCP reset the
    // connection, and the reset may discard the response.
    EXPECT_TRUE(answer.isEmpty() || answer.startsWith("HTTP/1.1 431")) << answer.left(80).constData();
    EXPECT_TRUE(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(kWaitMs));
    EXPECT_EQ(server->counts().badRequests, 1u);
    expectScrapeServed();
}

TEST_F(MetricsServerTest, AHeadThatComesTooSlowlyIsClosedAtTheDeadlineAndNotBefore)
{
    constexpr int deadlineMs = 1000;
    start({.requestDeadlineMs = deadlineMs, .headLimitBytes = 8192, .maxConnections = 64});
    QElapsedTimer clock;
    clock.start(); // before the connections, so that their deadlines run from later
    // Half a head sent at once, and one that drips a byte every 50 ms: the
    // deadline is the whole head's, not each byte's.
    QTcpSocket half;
    QTcpSocket drip;
    std::optional<qint64> halfClosedAt;
    std::optional<qint64> dripClosedAt;
    QObject::connect(&half, &QTcpSocket::disconnected, [&] { halfClosedAt = clock.elapsed(); });
    QObject::connect(&drip, &QTcpSocket::disconnected, [&] { dripClosedAt = clock.elapsed(); });
    for (QTcpSocket* s : {&half, &drip}) {
        s->connectToHost(QStringLiteral("127.0.0.1"), server->port());
        ASSERT_TRUE(s->waitForConnected(kWaitMs));
    }
    half.write("GET /metrics HTTP/1.1\r\nHo");
    drip.write("GET /metrics HTTP/1.1\r\n");
    QTimer dripping;
    QObject::connect(&dripping, &QTimer::timeout, [&] {
        if (drip.state() == QAbstractSocket::ConnectedState)
            drip.write("x");
    });
    dripping.start(50);

    // Bounded here, well within CTest's time-out: the deadline and a margin
    // for a busy machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return halfClosedAt && dripClosedAt; }, deadlineMs + 20000));
    ASSERT_TRUE(halfClosedAt && dripClosedAt);
    EXPECT_GE(*halfClosedAt, deadlineMs);
    EXPECT_GE(*dripClosedAt, deadlineMs);
    EXPECT_EQ(server->counts().badRequests, 2u);
    EXPECT_EQ(server->counts().answered, 0u);
    expectScrapeServed();
}

TEST_F(MetricsServerTest, AtTheCapTheLongestWaitingConnectionMakesRoomForAScrape)
{
    const QByteArray whole = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray half = "GET /metr";
    struct Case {
        const char* name;
        int cap;
        QList<QByteArray> sent; // by each connection, after all are open; empty: nothing
        int evicted;            // the connection that must make room
    };
    const Case cases[] = {
        {"the cap's worth held idle: the oldest goes", 64, QList<QByteArray>(64), 0},
        {"an answered connection waits anew from its answer", 4, {whole, {}, {}, {}}, 1},
        {"between requests before the middle of a head", 4, {half, half, {}, {}}, 2},
        {"all in the middle of a head: the one waiting longest", 4, {half, half, half, half}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({.requestDeadlineMs = 60000, .headLimitBytes = 8192, .maxConnections = c.cap});
        std::vector<std::unique_ptr<QTcpSocket>> held;
        // One at a time, each accepted before the next: the server has them
        // in this order.
        for (int i = 0; i < c.cap; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->connectToHost(QStringLiteral("127.0.0.1"), server->port());
            ASSERT_TRUE(held.back()->waitForConnected(kWaitMs));
            ASSERT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == i + 1; }, kWaitMs));
        }
        // Sent from the last to the first, so that the order in which the
        // bytes came differs from the order in which the waits began.
        int halves = 0;
        for (int i = c.cap - 1; i >= 0; --i) {
            const QByteArray& bytes = c.sent[i];
            if (bytes.isEmpty())
                continue;
            held[i]->write(bytes);
            ASSERT_TRUE(held[i]->waitForBytesWritten(kWaitMs));
            if (bytes == whole) {
                EXPECT_EQ(readAnswer(*held[i]).status, 200);
            } else {
                ++halves;
                ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionsInRequest() == halves; }, kWaitMs));
            }
        }

        expectScrapeServed();
        QTcpSocket& gone = *held[c.evicted];
        EXPECT_TRUE(gone.state() == QAbstractSocket::UnconnectedState || gone.waitForDisconnected(kWaitMs));
        for (int i = 0; i < c.cap; ++i) {
            if (i == c.evicted)
                continue;
            held[i]->waitForReadyRead(0); // takes in a close, had there been one
            EXPECT_EQ(held[i]->state(), QAbstractSocket::ConnectedState) << "connection " << i;
        }
        EXPECT_EQ(server->counts().evicted, 1u);
        EXPECT_EQ(server->counts().refusedOverCap, 0u);
        held.clear();
        server.reset();
    }
}

TEST_F(MetricsServerTest, AThousandConnectionsAreCappedAndLeaveNothingBehind)
{
    start({.requestDeadlineMs = 60000, .headLimitBytes = 8192, .maxConnections = 64});
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 1000; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QStringLiteral("127.0.0.1"), server->port());
    }
    for (auto& s : flood)
        s->waitForConnected(kWaitMs);
    // Each past the cap took the place of one before it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->counts().evicted == 1000u - 64u; }, kWaitMs))
        << server->counts().evicted;
    EXPECT_EQ(server->counts().accepted, 1000u);
    EXPECT_EQ(server->openConnections(), 64);
    EXPECT_EQ(server->counts().refusedOverCap, 0u);
    flood.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == 0; }, kWaitMs)) << server->openConnections();
    expectScrapeServed();
}

TEST(MetricsEndpoint, AnAddressThatCannotBeBoundIsTriedAgainUntilItBinds)
{
    auto taken = std::make_unique<QTcpServer>();
    ASSERT_TRUE(taken->listen(QHostAddress::LocalHost));
    const quint16 port = taken->serverPort();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    kx53::MetricsEndpoint endpoint;
    endpoint.setListenRetryInterval(std::chrono::milliseconds(10));
    QSignalSpy refused(&endpoint, &kx53::MetricsEndpoint::notListening);
    QSignalSpy bound(&endpoint, &kx53::MetricsEndpoint::listening);
    EXPECT_EQ(endpoint.listen(address), QString());
    // Told at once, within the call, so that a start can say it first.
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused[0][0].toString(),
              QStringLiteral("cannot listen on %1: Address already in use; trying again every 0.01 s").arg(address));
    EXPECT_FALSE(endpoint.isListening());

    taken.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bound.count() == 1; }, kWaitMs)) << bound.count();
    EXPECT_EQ(bound[0][0].toString(), address);
    EXPECT_EQ(refused.count(), 1); // the same reason at every try, told once
    EXPECT_TRUE(endpoint.isListening());
    const Answer a = ask(port, get("/metrics"));
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.body.contains("\nkx53_reads_total 0\n")) << a.body.constData();

    // A text that is not an address is refused for good.
    kx53::MetricsEndpoint other;
    EXPECT_TRUE(other.listen(QStringLiteral("localhost:http")).startsWith(u"cannot listen for metrics: "));
    EXPECT_FALSE(other.isListening());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Failure.h"
#include "net/HttpClient.h"
#include "support/LoopbackServer.h"

#include <QBuffer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// GoogleTest finds this printer by argument-dependent lookup, so it stands in the global namespace
// beside QByteArray. Only the first 200 bytes are shown, since some bodies compared here are ten
// megabytes long; the size after the text tells a cut value from a whole one. A value of 201 bytes
// ends in ..." (201 bytes).
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.left(200).toStdString() << (b.size() > 200 ? "...\"" : "\"") << " (" << b.size() << " bytes)";
}

using namespace kx53;
using kx53::test::LoopbackServer;
using kx53::test::Reply;

namespace {

// Starts a read and waits for its end, as the read cycle would hear it.
HttpResult fetch(HttpClient& client, const HttpRequest& request, QIODevice* output)
{
    // Empty means that finished has not been heard yet, which no value of HttpResult itself would
    // have to stand for.
    std::optional<HttpResult> result;
    // Connected before start(), so that an end reported from within start() would be caught as
    // well.
    const auto connection
        = QObject::connect(&client, &HttpClient::finished, [&result](const HttpResult& r) { result = r; });
    client.start(request, output);
    // qWaitFor processes events between its checks. A plain blocking wait would hold up the
    // sockets and timers of this thread, and the read could not end. The limit is two minutes.
    const bool inTime = QTest::qWaitFor([&result] { return result.has_value(); }, 120000);
    // The lambda refers to a local of this function. Left connected, it would write to a dead
    // variable at the next read of the same client.
    QObject::disconnect(connection);
    // The ASSERT macros need a function that returns void, so a timeout leaves as an exception. It
    // also keeps the empty optional from being dereferenced below.
    if (!inTime)
        throw std::runtime_error("the read did not end");
    return *result;
}

HttpRequest requestFor(const QString& url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

// This and kAgent are what the tests expect on the wire. No request in these tests sets either
// value, so they must stay equal to what the client sends by default; a change on one side alone
// breaks each comparison of request bytes.
const QString kAccept = QStringLiteral("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
const QString kAgent = QStringLiteral("Mozilla/4.0 (compatible; ICS)");

// What one read left behind, as the read cycle would see it.
struct Outcome {
    // get() fills this and the status, reason, body and rcvdCount once the read is over. The
    // commands, headerLines and docBytes grow during the read, from the client's signals.
    HttpResult result;
    int status = -1;
    QString reason;
    QByteArray body;
    // Starts at -1 because 0 is a real result: a read that ended before any body byte.
    qint64 rcvdCount = -1;
    // The lines of all requests of one read, one after another. A redirected read therefore holds
    // one block of lines for each address it asked.
    QStringList commands;
    // Counts over all replies of one read, redirections included.
    int headerLines = 0;
    // The last running total heard from bodyReceived. It stays 0 when no body arrives, so it can
    // be compared with the body size in either case.
    qint64 docBytes = 0;
};

// GoogleTest builds a new fixture for each test, so queued replies and connection counts do not
// leak from one test to the next. Within a test the usual order is fresh(), enqueue the replies,
// read through get() or fetch(), then compare. The loops over cases reuse one client and one
// server, which also shows that a client can read again after a failed read.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers reach outcome through this, so fresh() can give it a new value between
        // reads without connecting again.
        QObject::connect(&client, &HttpClient::requestLine, [this](const QString& line) { outcome.commands << line; });
        QObject::connect(&client, &HttpClient::headerLine, [this] { ++outcome.headerLines; });
        QObject::connect(&client, &HttpClient::bodyReceived, [this](qint64 received) {
            // The signal carries a running total, not the size of a piece, and each report must
            // bring something new. Reports of 7 and then 13 pass; a second 7, or a first report of
            // 0, fails. The total starts over with each read, so fresh() has to come between two
            // reads that deliver a body.
            EXPECT_GT(received, outcome.docBytes);
            outcome.docBytes = received;
        });
        // Opens the output, so a test with a single read can start at once.
        fresh();
    }

    // A clean output and record for the next read.
    void fresh()
    {
        // Assigned in place, since the signal handlers go on writing to this same member.
        outcome = Outcome();
        // The order matters: QBuffer ignores setData() while it is open, so without the close the
        // bytes of the previous read would stay in front of the next ones. Closing a buffer that
        // was not open does nothing.
        output.close();
        output.setData(QByteArray());
        output.open(QIODevice::WriteOnly);
    }

    Outcome get(const QString& address, HttpRequest request = {})
    {
        request.url = QStringLiteral("http://") + address;
        // During this call the signal handlers fill their part of outcome; the lines below add
        // what is known only at the end.
        outcome.result = fetch(client, request, &output);
        outcome.status = outcome.result.statusCode;
        outcome.reason = outcome.result.reasonPhrase;
        outcome.body = output.data();
        outcome.rcvdCount = outcome.result.bytesReceived;
        return outcome;
    }

    // The lines the client must report for one request, in the order they are sent. The empty
    // string at the end is the blank line that closes the header, so each request counts five
    // entries.
    QStringList commandsFor(const QString& target) const
    {
        return {QStringLiteral("GET ") + target + QStringLiteral(" HTTP/1.0"), QStringLiteral("Accept: ") + kAccept,
                QStringLiteral("User-Agent: ") + kAgent,
                QStringLiteral("Host: 127.0.0.1:") + QString::number(server.port()), QString()};
    }

    QByteArray requestBytesFor(const QString& target) const
    {
        // The join puts CR LF between the entries, and since the last entry is empty the text
        // already ends with the line end of the Host field. The CR LF added here makes the blank
        // line.
        return commandsFor(target).join("\r\n").toUtf8() + "\r\n";
    }

    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    LoopbackServer server;
    HttpClient client;
    // The client gets a pointer to this buffer, so it must not be closed or replaced before the
    // read has ended. fetch() returns only then, or throws.
    QBuffer output;
    Outcome outcome;
};

} // namespace

// Works on the lines alone, without a connection. The port is dropped when it is the scheme's own,
// even if it was typed: 80 for http, 443 for https. The other scheme's port is kept, so http with
// 443 gives example.org:443.
TEST(HttpRequestLines, HostFieldCarriesThePortOnlyWhenItIsNotTheSchemesOwn)
{
    struct Case {
        const char* url;
        const char* firstLine;
        const char* hostLine;
    };
    // The host keeps its letter case, and a query without a path gets the slash it lacks, so ?q
    // becomes /?q. A name outside ASCII goes out in its xn-- form. That URL is written as two
    // literals because the c after \xbc is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"http://example.org", "GET / HTTP/1.0", "Host: example.org"},
        {"http://example.org:80/status.htm", "GET /status.htm HTTP/1.0", "Host: example.org"},
        {"http://example.org:443/", "GET / HTTP/1.0", "Host: example.org:443"},
        {"https://example.org/s.htm", "GET /s.htm HTTP/1.0", "Host: example.org"},
        {"HTTPS://example.org:443/", "GET / HTTP/1.0", "Host: example.org"},
        {"https://example.org:80/", "GET / HTTP/1.0", "Host: example.org:80"},
        {"https://Example.ORG:8443?q", "GET /?q HTTP/1.0", "Host: Example.ORG:8443"},
        {"http://[::1]:81/", "GET / HTTP/1.0", "Host: [::1]:81"},
        {"http://b\xc3\xbc"
         "cher.example/",
         "GET / HTTP/1.0", "Host: xn--bcher-kva.example"},
    };
    for (const Case& c : cases) {
        // Four lines come back here. The empty line that commandsFor() expects as a fifth belongs
        // to what the client reports while sending.
        const QStringList lines
            = httpRequestLines(HttpAddress::parse(QByteArray(c.url)), QStringLiteral("1.0"), kAccept, kAgent);
        // The whole list is compared, so an extra field or another order fails too.
        EXPECT_EQ(lines,
                  (QStringList{QString::fromUtf8(c.firstLine), QStringLiteral("Accept: ") + kAccept,
                               QStringLiteral("User-Agent: ") + kAgent, QString::fromUtf8(c.hostLine)}))
            << c.url;
    }
}

// Where a Location leads: http and https both ways, relative to where the
// read is, with the port following the scheme only when none is named.
TEST(HttpAddress, RedirectionsResolveBetweenHttpAndHttps)
{
    struct Case {
        const char* from;
        const char* location;
        const char* to;
    };
    const Case cases[] = {
        {"http://Dev:8080/a/b.htm", "https://Dev/s.htm", "https://Dev/s.htm"},
        {"https://dev/a/b.htm", "http://dev:81/x", "http://dev:81/x"},
        {"https://dev:8443/a/b.htm", "//other/x", "https://other/x"},
        {"https://dev:8443/a/b.htm", "c.htm?q", "https://dev:8443/a/c.htm?q"},
        {"https://dev:8443/a/b.htm", "/../x", "https://dev:8443/x"},
        {"http://dev/a/b.htm?q=1", "?r=2", "http://dev/a/b.htm?r=2"},
        {"http://dev/a/b.htm", "HTTPS://dev/", "https://dev/"},
        {"https://dev/a/b.htm", "http:x", "http://dev/a/x"},
    };
    for (const Case& c : cases) {
        // Filled only when the scheme is refused, so an empty string means that the Location can
        // be followed.
        QString refused;
        const HttpAddress to = HttpAddress::parse(QByteArray(c.from)).resolved(QByteArray(c.location), refused);
        EXPECT_EQ(refused, QString()) << c.location;
        // The address is put together again from its parts. hostField() leaves out a port that is
        // the scheme's own, so a port carried over by mistake from the old address would show up
        // here.
        EXPECT_EQ(to.schemeText() + "://" + QString::fromLatin1(to.hostField() + to.target), QString::fromLatin1(c.to))
            << c.from << " + " << c.location;
    }
    QString refused;
    // The refused scheme comes back with its colon, the form in which the client's failure text
    // shows it, as in "Redirection to ftp: refused".
    HttpAddress::parse(QByteArray("https://dev/")).resolved("javascript:alert(1)", refused);
    EXPECT_EQ(refused, "javascript:");
}

// What the operator types into the address box against the bytes the
// server receives, through the same conversion the read cycle makes.
TEST_F(HttpClientTest, TheAddressGoesOnTheWireAsTyped)
{
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(server.port());
    struct Case {
        const char* name;
        QString typed;
        QByteArray target;
        QByteArray host;
    };
    const QByteArray ip = hostPort.toLatin1();
    // Blanks, control characters, DEL and bytes above 127 are encoded; percent signs stay, even in
    // %zz. White space around the text goes first: "/x\r\nX-Injected: 1\r\n" loses its last CR LF,
    // and the inner one becomes %0D%0A. Credentials end at the last @, so "user:p@ss@" is dropped
    // whole.
    const Case cases[] = {
        {"escapes left alone", hostPort + "/%41%7e%7E%zz%2F", "/%41%7e%7E%zz%2F", ip},
        {"fragment kept", hostPort + "/page.htm#frag", "/page.htm#frag", ip},
        {"dot segments kept", hostPort + "/a/./../b", "/a/./../b", ip},
        {"blanks encoded", hostPort + "/a b.htm?x=1 2", "/a%20b.htm?x=1%202", ip},
        {"CR LF cannot split the request", hostPort + "/x\r\nX-Injected: 1\r\n", "/x%0D%0AX-Injected:%201", ip},
        {"control characters and DEL encoded",
         hostPort
             + QString::fromUtf8("/a\x01\x7f"
                                 "b\tc"),
         "/a%01%7Fb%09c", ip},
        {"bytes above 127 encoded", hostPort + QString::fromUtf8("/caf\xc3\xa9.htm"), "/caf%C3%A9.htm", ip},
        {"host case kept", QStringLiteral("LocalHost:%1/").arg(server.port()), "/",
         QStringLiteral("LocalHost:%1").arg(server.port()).toLatin1()},
        {"no path", hostPort, "/", ip},
        {"query without a path", hostPort + "?q=1", "/?q=1", ip},
        {"http:// in front", "http://" + hostPort + "/x", "/x", ip},
        {"HTTP:// in front", "HTTP://" + hostPort + "/x", "/x", ip},
        {"blanks around it, as pasted", " \thttp://" + hostPort + "/x \r\n", "/x", ip},
        {"credentials never sent", "user:secret@" + hostPort + "/x", "/x", ip},
        {"credentials with @ in them", "user:p@ss@" + hostPort + "/x", "/x", ip},
        {"a fragment straight after the port", hostPort + "#top", "/#top", ip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // The server keeps its requests for the whole test, so the count from before the read is
        // also the index of this case's request.
        const int before = server.connectionCount();
        server.enqueue(Reply::http(200, "OK", "page"));
        EXPECT_FALSE(fetch(client, requestFor(urlForTypedAddress(c.typed)), &output).failed());
        // Ends the test if no request came, since at(before) would then be out of range.
        ASSERT_EQ(server.connectionCount(), before + 1);
        // Comparing the request as a whole also proves what is absent: an injected field or the
        // typed credentials would be extra bytes.
        EXPECT_EQ(server.requests().at(before),
                  "GET " + c.target + " HTTP/1.0\r\nAccept: " + kAccept.toLatin1()
                      + "\r\nUser-Agent: " + kAgent.toLatin1() + "\r\nHost: " + c.host + "\r\n\r\n");
        EXPECT_EQ(output.data(), "page");
    }

    // A host that no name can have is never looked up, nor written anywhere.
    for (const QString& typed :
         {QStringLiteral("127.0.0.1\r\nX-Injected: 1/"), QStringLiteral("a b/x"), QStringLiteral("http:///x")}) {
        SCOPED_TRACE(typed.toStdString());
        fresh();
        const int before = server.connectionCount();
        const HttpResult result = fetch(client, requestFor(urlForTypedAddress(typed)), &output);
        EXPECT_EQ(result.failure, HttpFailureKind::BelowHttp);
        EXPECT_EQ(result.failureText, "can't resolve hostname to IP address");
        // No request line was reported and, below, no connection was counted: the read ended
        // before anything was sent.
        EXPECT_TRUE(outcome.commands.isEmpty());
        EXPECT_EQ(server.connectionCount(), before);
    }
}

// Header bytes are Latin-1, like the page; a Location is followed as its
// bytes stand, relative to where the read is.
TEST_F(HttpClientTest, ReasonAndLocationAreLatin1)
{
    // One read consumes these three replies in order. From /dir/sub/page.htm the first Location
    // leads to /dir/sub/caf%E9%20%01x: the single byte E9 is encoded as it came, not turned into
    // the UTF-8 pair C3 A9. From there "../up/./y" leads to /dir/up/y.
    server.enqueue(Reply::raw("HTTP/1.0 302 D\xe9plac\xe9\r\nLocation: caf\xe9 \x01x\r\n\r\n"));
    server.enqueue(Reply::raw("HTTP/1.0 301 Moved\r\nLocation: ../up/./y?a=\xff\r\n\r\n"));
    server.enqueue(Reply::raw("HTTP/1.0 503 Service \xe9t\xe9 indisponible\r\n\r\nlater"));
    const int before = server.connectionCount();
    const Outcome o = get(server.address(QStringLiteral("/dir/sub/page.htm")));
    EXPECT_EQ(o.result.failure, HttpFailureKind::Http);
    EXPECT_EQ(o.status, 503);
    // Each byte E9 must become one character. Read as UTF-8 it would be an invalid sequence.
    EXPECT_EQ(o.reason, QStringLiteral("Service \u00e9t\u00e9 indisponible"));
    // Each redirection is asked over a connection of its own, hence three.
    ASSERT_EQ(server.connectionCount(), before + 3);
    EXPECT_TRUE(server.requests().at(before + 1).startsWith("GET /dir/sub/caf%E9%20%01x HTTP/1.0\r\n"));
    EXPECT_TRUE(server.requests().at(before + 2).startsWith("GET /dir/up/y?a=%FF HTTP/1.0\r\n"));

    fresh();
    server.enqueue(Reply::redirect("gopher://h\xe9/"));
    const Outcome refused = get(server.address());
    // The server did answer with a redirection, but one that cannot be followed counts as a
    // failure below HTTP, not as an HTTP error.
    EXPECT_EQ(refused.result.failure, HttpFailureKind::BelowHttp);
    EXPECT_EQ(refused.reason, "Redirection to gopher: refused");
}

TEST_F(HttpClientTest, ReadOutcomes)
{
    // The address without a path. It has no slash at its end, so the cases can append "/x" or "?q"
    // themselves; read as it is, it asks for "/".
    const QString base = server.address(QString());
    const QString absolute = QStringLiteral("http://") + base;
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        QString address;
        QStringList targets; // request targets the server must see, in order
        // An HTTP error does not decide this alone: in the cases below 400 and 404 fail, while 401
        // counts as a completed read.
        bool fails;
        // In this table, 404 is also the status of the reads that fail below HTTP. Only the reason
        // tells a real 404 from, say, a refused connection.
        int status;
        // For a read that fails, the same text is also expected as failureText.
        QString reason;
        QByteArray body;
        // The status line and each field count as one, the blank line does not. A redirection from
        // the server helper makes three lines and a plain reply two, so five redirections and a
        // page make 5 * 3 + 2 = 17. A negative value leaves the count unchecked.
        int headerLines;
        int idleTimeoutMs = kReadIdleTimeoutMs;
        // Negative means that the read is not aborted.
        int abortAfterMs = -1;
    };
    // In the chunked case the server stays silent afterwards, so only the chunk of size 0 can end
    // the read. The timeout texts follow from the values at the end of each case: 200 ms gives
    // "0.2 seconds", 150 ms "0.15 seconds". Errors 111 and 22 are the Linux numbers for a refused
    // connection and an invalid argument. Body bytes that came before a failure are still
    // delivered, as "some" and "abc" show.
    const Case cases[] = {
        {"200 with Content-Length",
         {Reply::http(200, "OK", "<p>page</p>", "Server: loop\r\n")},
         base + "/page.htm?a=1&b=2",
         {"/page.htm?a=1&b=2"},
         false,
         200,
         "OK",
         "<p>page</p>",
         3},
        {"body ended by close",
         {Reply::raw("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nfirst, ").pause(20).send("second")},
         base,
         {"/"},
         false,
         200,
         "OK",
         "first, second",
         2},
        {"chunked body split across packets, connection left open by the server",
         {Reply::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
              .pause(20)
              .send("lo\r\n6\r\n world\r\n0\r\n\r\n")
              .thenStall()},
         base + "/c",
         {"/c"},
         false,
         200,
         "OK",
         "hello world",
         2},
        {"404 from the server",
         {Reply::http(404, "Not Found", "no such page")},
         base + "/x",
         {"/x"},
         true,
         404,
         "Not Found",
         "no such page",
         2},
        {"401 completes",
         {Reply::http(401, "Unauthorized", "who are you")},
         base,
         {"/"},
         false,
         401,
         "Unauthorized",
         "who are you",
         2},
        {"closed before anything arrived",
         {Reply()},
         base,
         {"/"},
         true,
         404,
         "the site closed the connection without answering",
         "",
         0},
        {"closed within the status line",
         {Reply::raw("HTTP/1.0 20")},
         base,
         {"/"},
         true,
         404,
         "the site closed the connection without answering",
         "",
         0},
        {"reset before anything arrived",
         {Reply().thenReset()},
         base,
         {"/"},
         true,
         404,
         "the site closed the connection without answering",
         "",
         0},
        {"400 from the server, a reason of its own",
         {Reply::http(400, "Bad Request: no such sensor", "<p>what?</p>")},
         base + "/s?sensor=9",
         {"/s?sensor=9"},
         true,
         400,
         "Bad Request: no such sensor",
         "<p>what?</p>",
         2},
        {"five redirections followed",
         {Reply::redirect("/r1", 301), Reply::redirect("r2", 302), Reply::redirect((absolute + "/r3").toUtf8(), 303),
          Reply::redirect("/r4?k=v", 307), Reply::redirect("/r5", 308), Reply::http(200, "OK", "final")},
         base,
         {"/", "/r1", "/r2", "/r3", "/r4?k=v", "/r5"},
         false,
         200,
         "OK",
         "final",
         5 * 3 + 2},
        {"a sixth redirection is not followed, and its body is not the page",
         {Reply::redirect("/r1"), Reply::redirect("/r2"), Reply::redirect("/r3"), Reply::redirect("/r4"),
          Reply::redirect("/r5"), Reply::redirect("/r6")},
         base,
         {"/", "/r1", "/r2", "/r3", "/r4", "/r5"},
         true,
         404,
         "too many redirections (more than 5); the last Location: \"/r6\"",
         "",
         6 * 3},
        {"redirection to ftp refused",
         {Reply::redirect("ftp://127.0.0.1/file")},
         base,
         {"/"},
         true,
         404,
         "Redirection to ftp: refused",
         "",
         3},
        {"refused connection",
         {},
         QStringLiteral("127.0.0.1:%1/").arg(test::unusedLoopbackPort()),
         {},
         true,
         404,
         "Connection refused (Error #111)",
         "",
         0},
        {"unresolvable host",
         {},
         "nosuch.invalid/page.htm",
         {},
         true,
         404,
         "can't resolve hostname to IP address",
         "",
         0},
        {"empty address", {}, "", {}, true, 404, "can't resolve hostname to IP address", "", 0},
        {"port out of range",
         {},
         "127.0.0.1:99999/",
         {},
         true,
         404,
         "can't connect: Invalid argument (Error #22)",
         "",
         0},
        {"port just past the range",
         {},
         "127.0.0.1:65536/",
         {},
         true,
         404,
         "can't connect: Invalid argument (Error #22)",
         "",
         0},
        {"server never answers",
         {Reply().thenStall()},
         base,
         {"/"},
         true,
         404,
         "Timeout: no data received for 0.2 seconds",
         "",
         0,
         200},
        {"silence after the header",
         {Reply::raw("HTTP/1.0 200 OK\r\n\r\nsome").thenStall()},
         base,
         {"/"},
         true,
         404,
         "Timeout: no data received for 0.15 seconds",
         "some",
         1,
         150},
        {"aborted while waiting",
         {Reply().thenStall()},
         base,
         {"/"},
         true,
         404,
         "Connection aborted on request",
         "",
         0,
         kReadIdleTimeoutMs,
         50},
        {"not an HTTP reply", {Reply::raw("SSH-2.0-Server\r\n\r\n")}, base, {"/"}, true, 404, "bad version", "", 0},
        {"closed short of Content-Length",
         {Reply::raw("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc")},
         base,
         {"/"},
         true,
         404,
         "partial message",
         "abc",
         2},
        {"reset short of Content-Length",
         {Reply::raw("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc").pause(50).thenReset()},
         base,
         {"/"},
         true,
         404,
         "partial message",
         "abc",
         2},
        {"header too long",
         {Reply::raw("HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(70000, 'a') + "\r\n\r\nbody")},
         base,
         {"/"},
         true,
         404,
         "header limit exceeded",
         "",
         -1},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const int connectionsBefore = server.connectionCount();
        for (const Reply& r : c.replies)
            server.enqueue(r);
        HttpRequest request;
        // Survives the call below, since get() replaces only the url.
        request.idleTimeoutMs = c.idleTimeoutMs;
        // Armed before the read because get() returns only at its end. The timer fires inside the
        // event processing of fetch(), while the read is waiting.
        if (c.abortAfterMs >= 0)
            QTimer::singleShot(c.abortAfterMs, &client, [this] { client.abort(); });

        const Outcome o = get(c.address, request);

        EXPECT_EQ(o.result.failed(), c.fails);
        if (o.result.failed()) {
            // The buffer accepts writes and no listener throws here, so a failure has to come from
            // the network or the server.
            EXPECT_NE(o.result.failure, HttpFailureKind::Output);
            EXPECT_EQ(o.result.failureText, c.reason);
        }
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.reason, c.reason);
        EXPECT_EQ(o.body, c.body);
        // Only bytes of the page count, not the header or the chunk sizes: the chunked "hello
        // world" makes 11.
        EXPECT_EQ(o.rcvdCount, c.body.size());
        EXPECT_EQ(o.docBytes, c.body.size());
        if (c.headerLines >= 0) {
            EXPECT_EQ(o.headerLines, c.headerLines);
        }
        // The client must be free as soon as it has reported the end, since the next case starts
        // on it at once.
        EXPECT_FALSE(client.busy());

        // Five lines for each address asked, in order. With no targets the list stays empty: a
        // read that never connected must not report a request either.
        QStringList expectedCommands;
        for (const QString& target : c.targets)
            expectedCommands += commandsFor(target);
        EXPECT_EQ(o.commands, expectedCommands);
        // Must hold before the loop below indexes the requests. For the cases without targets it
        // proves that this server was not contacted.
        ASSERT_EQ(server.connectionCount() - connectionsBefore, c.targets.size());
        for (qsizetype i = 0; i < c.targets.size(); ++i)
            EXPECT_EQ(server.requests().at(connectionsBefore + i), requestBytesFor(c.targets.at(i)));
    }
}

TEST_F(HttpClientTest, ClientClosesTheConnectionOnceTheReplyIsComplete)
{
    // The server would keep the connection open for ever.
    server.enqueue(Reply::http(200, "OK", "done").thenStall());
    const Outcome o = get(server.address());
    EXPECT_FALSE(o.result.failed());
    EXPECT_EQ(o.body, "done");
    // The server learns of the close only when its own socket reports it, which can be after the
    // read has ended; so this waits up to five seconds instead of checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedByPeer() == 1; }, 5000));
}

TEST_F(HttpClientTest, TenMegabytesArriveWholeWhileTheEventLoopRuns)
{
    // One MiB, left unset because the loop below writes every byte. The pattern moves on by one
    // letter every 4096 bytes: byte 4096 is 'v' where 7 * i alone would give 'u'. A piece that is
    // lost or out of place therefore tends to show.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    // Content-Length is 10 * 1048576. The pause of 40 ms falls in the middle of the body, while
    // the ticker below fires every 5 ms.
    server.enqueue(Reply::raw("HTTP/1.0 200 OK\r\nContent-Length: 10485760\r\n\r\n")
                       .sendRepeated(block, 5)
                       .pause(40)
                       .sendRepeated(block, 5));
    int ticksWhileBusy = 0;
    QTimer ticker;
    // The ticker lives on this thread and gets its turn only if the client returns to the event
    // loop between pieces. A client that blocked until the end would leave the count at 0.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileBusy += client.busy() ? 1 : 0; });
    ticker.start(5);

    const Outcome o = get(server.address());

    EXPECT_FALSE(o.result.failed());
    EXPECT_EQ(o.status, 200);
    // A wrong size ends the test here, before the contents are compared.
    ASSERT_EQ(o.body.size(), 10 * block.size());
    EXPECT_EQ(o.body, block.repeated(10));
    EXPECT_EQ(o.rcvdCount, o.body.size());
    EXPECT_EQ(o.docBytes, o.body.size());
    EXPECT_GT(ticksWhileBusy, 0);
}

namespace {

// Keeps only the count and a checksum of what it is given: a body far larger
// than memory should hold still passes through whole.
class CountingDevice : public QIODevice {
public:
    qint64 count = 0;
    // Each byte enters as sum * 31 + byte, so order counts: "ab" gives 3105 and "ba" 3135. The
    // unsigned type makes the overflow of a long body a defined wrap.
    quint64 sum = 0;

protected:
    // QIODevice requires this method. The device is opened for writing only, so it has nothing to
    // give.
    qint64 readData(char*, qint64) override { return -1; }
    // Returning len tells QIODevice that everything was taken; a smaller number would mean a
    // partial write.
    qint64 writeData(const char* data, qint64 len) override
    {
        // The cast keeps bytes above 127 positive where char is signed.
        for (qint64 i = 0; i < len; ++i)
            sum = sum * 31 + static_cast<unsigned char>(data[i]);
        count += len;
        return len;
    }
};

} // namespace

TEST_F(HttpClientTest, HundredMegabyteBodyStreamsToTheOutput)
{
    // 65536 bytes times 1600 blocks make 104857600. The reply has no Content-Length, so the body
    // ends when the server closes the connection.
    const QByteArray block(64 * 1024, 'x');
    constexpr qint64 kBlocks = 1600; // 100 MiB
    server.enqueue(Reply::raw("HTTP/1.0 200 OK\r\n\r\n").sendRepeated(block, kBlocks));
    CountingDevice sink;
    sink.open(QIODevice::WriteOnly);

    const HttpResult result = fetch(client, requestFor(QStringLiteral("http://") + server.address()), &sink);

    EXPECT_FALSE(result.failed());
    EXPECT_EQ(sink.count, kBlocks * block.size());
    EXPECT_EQ(result.bytesReceived, kBlocks * block.size());
    // The checksum goes byte by byte, so it does not depend on how the data is cut into writes.
    // Writing the blocks directly gives the value that the client's differently sized pieces must
    // reach.
    CountingDevice expected;
    expected.open(QIODevice::WriteOnly);
    for (qint64 i = 0; i < kBlocks; ++i)
        expected.write(block);
    EXPECT_EQ(sink.sum, expected.sum);
}

TEST_F(HttpClientTest, ListenerExceptionEndsTheReadAndBecomesItsFailure)
{
    struct Case {
        // Connecting is put off into a function, so that only the case being run has its throwing
        // listener attached.
        const char* where;
        std::function<QMetaObject::Connection()> arm;
    };
    // Takes no arguments, and Qt lets a listener take fewer than the signal sends. One lambda
    // therefore fits all three signals.
    const auto boom = [] { throw std::runtime_error("handler failed"); };
    const Case cases[] = {
        {"requestLine", [&] { return QObject::connect(&client, &HttpClient::requestLine, boom); }},
        {"headerLine", [&] { return QObject::connect(&client, &HttpClient::headerLine, boom); }},
        {"bodyReceived", [&] { return QObject::connect(&client, &HttpClient::bodyReceived, boom); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        fresh();
        // Qt calls listeners in the order they were connected, so the fixture's own handler for
        // the signal runs before this one throws.
        const QMetaObject::Connection armed = c.arm();
        // The server would keep the connection open: only the client ends it.
        server.enqueue(Reply::http(200, "OK", "body").thenStall());
        // Closed connections add up over the cases, so each case waits for exactly one more.
        const int closedBefore = server.closedByPeer();
        const HttpResult result = fetch(client, requestFor(QStringLiteral("http://") + server.address()), &output);
        // Must be undone before the next read, which would otherwise fail at this listener again.
        QObject::disconnect(armed);
        EXPECT_EQ(result.failure, HttpFailureKind::Output);
        EXPECT_EQ(result.failureText, "handler failed");
        // Rethrowing a null exception pointer is undefined, so the test stops here if none was
        // kept.
        ASSERT_TRUE(result.thrown);
        EXPECT_THROW(std::rethrow_exception(result.thrown), std::runtime_error);
        EXPECT_FALSE(client.busy());
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedByPeer() == closedBefore + 1; }, 5000));
    }

    // The client is usable again afterwards.
    fresh();
    // The throwing listeners are gone by now, so this read shows that nothing of the earlier
    // failures remains in the client.
    server.enqueue(Reply::http(200, "OK", "again"));
    const Outcome o = get(server.address());
    EXPECT_FALSE(o.result.failed());
    EXPECT_EQ(o.body, "again");
}

TEST_F(HttpClientTest, OutputThatCannotBeWrittenIsAFailureOfItsOwn)
{
    QBuffer readOnly;
    // A QBuffer opened for reading refuses every write, so the first body bytes cannot be stored.
    readOnly.open(QIODevice::ReadOnly);
    server.enqueue(Reply::http(200, "OK", "page"));
    const HttpResult result = fetch(client, requestFor(QStringLiteral("http://") + server.address()), &readOnly);
    EXPECT_EQ(result.failure, HttpFailureKind::Output);
    // Only the beginning is fixed here; whatever follows it is shown if the check fails.
    EXPECT_TRUE(result.failureText.startsWith(QStringLiteral("Cannot write the received data")))
        << result.failureText.toStdString();
    ASSERT_TRUE(result.thrown);
    // The failure made by the client itself is a Failure, while an exception from a listener keeps
    // its own type, as the test above checks.
    EXPECT_THROW(std::rethrow_exception(result.thrown), Failure);
    EXPECT_FALSE(client.busy());
}

TEST_F(HttpClientTest, StartWhileBusyIsRefusedAndTheRunningReadGoesOn)
{
    // The server pauses for 100 ms between the halves and the timer below fires after 20 ms, so
    // the second start() meets a read in progress.
    server.enqueue(Reply::raw("HTTP/1.0 200 OK\r\n\r\nfirst half, ").pause(100).send("second half"));
    bool refused = false;
    QBuffer other;
    // The timer fires while get() waits, so the locals it refers to are still alive. The exception
    // is caught inside the lambda because it must not travel through Qt's event loop.
    QTimer::singleShot(20, &client, [&] {
        try {
            client.start(requestFor(QStringLiteral("http://") + server.address()), &other);
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    const Outcome o = get(server.address());
    EXPECT_TRUE(refused);
    EXPECT_FALSE(o.result.failed());
    EXPECT_EQ(o.body, "first half, second half");
    // The refused start() must not have opened a connection of its own.
    EXPECT_EQ(server.connectionCount(), 1);
}

// What the result tells besides the status, for each way a read ends: the
// kind of failure, the redirections, the peer, and no certificate for http
// (making even an empty one would load the TLS library).
TEST_F(HttpClientTest, TheResultSaysHowTheReadEnded)
{
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        QString address;
        HttpFailureKind kind;
        int redirections;
        bool tooMany;
        bool closedWithoutAnswer;
        int abortAfterMs = -1;
    };
    const QString base = server.address(QString());
    // Expected in every case, even when the site closed or the read was aborted before any answer:
    // the peer is known from the connection, not from the reply.
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(server.port());
    // The count holds the redirections that were followed: with six offered it is 5, and tooMany
    // tells that there was one more. closedWithoutAnswer speaks of the last connection, so it is
    // true after a redirection as well, although an earlier server reply did arrive.
    const Case cases[] = {
        {"a page", {Reply::http(200, "OK", "page")}, base, HttpFailureKind::None, 0, false, false},
        {"a page after two redirections",
         {Reply::redirect("/a"), Reply::redirect("/b"), Reply::http(200, "OK", "page")},
         base,
         HttpFailureKind::None,
         2,
         false,
         false},
        {"an error from the server", {Reply::http(500, "Oops")}, base, HttpFailureKind::Http, 0, false, false},
        {"a sixth redirection",
         {Reply::redirect("/1"), Reply::redirect("/2"), Reply::redirect("/3"), Reply::redirect("/4"),
          Reply::redirect("/5"), Reply::redirect("/6")},
         base,
         HttpFailureKind::BelowHttp,
         5,
         true,
         false},
        {"closed without an answer", {Reply()}, base, HttpFailureKind::BelowHttp, 0, false, true},
        {"closed without an answer after a redirection",
         {Reply::redirect("/a"), Reply()},
         base,
         HttpFailureKind::BelowHttp,
         1,
         false,
         true},
        {"aborted", {Reply().thenStall()}, base, HttpFailureKind::Aborted, 0, false, false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        for (const Reply& r : c.replies)
            server.enqueue(r);
        if (c.abortAfterMs >= 0)
            QTimer::singleShot(c.abortAfterMs, &client, [this] { client.abort(); });
        const HttpResult r = get(c.address).result;
        EXPECT_EQ(r.failure, c.kind);
        EXPECT_EQ(r.redirections, c.redirections);
        EXPECT_EQ(r.tooManyRedirections, c.tooMany);
        EXPECT_EQ(r.closedWithoutAnswer, c.closedWithoutAnswer);
        EXPECT_EQ(r.peer, peer);
        EXPECT_FALSE(r.peerCertificate.has_value());
        EXPECT_FALSE(r.certificateRefused);
    }
}

// An IPv6 literal without its brackets cannot be told from a host and a
// port: the read fails at once and says how to write it; with the brackets
// it reads.
TEST_F(HttpClientTest, AnIpv6AddressIsReadOnlyInBrackets)
{
    // In fe80::1:8080 the last group could be a port or part of the address. Typed text with and
    // without a scheme must end the same way.
    for (const char* typed : {"http://::1/x", "::1/x", "http://fe80::1:8080/status.htm"}) {
        SCOPED_TRACE(typed);
        fresh();
        const HttpResult r = fetch(client, requestFor(urlForTypedAddress(QString::fromLatin1(typed))), &output);
        EXPECT_EQ(r.failure, HttpFailureKind::BelowHttp);
        EXPECT_TRUE(r.unbracketedIpv6);
        EXPECT_EQ(r.statusCode, 404);
        // The read fails before a request is made, so nothing was reported as sent.
        EXPECT_TRUE(outcome.commands.isEmpty());
    }
    fresh();
    // The hint repeats the given address with the brackets in place, path included.
    EXPECT_EQ(fetch(client, requestFor(QStringLiteral("http://::1/x")), &output).failureText,
              "IPv6 address without brackets: write it as http://[::1]/x");

    // A second server, because the fixture's own listens on 127.0.0.1.
    LoopbackServer v6(QHostAddress(QHostAddress::LocalHostIPv6));
    // GTEST_SKIP leaves the test here. The checks above need no IPv6 and have already run.
    if (!v6.listening())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1) to listen on";
    v6.enqueue(Reply::http(200, "OK", "over IPv6"));
    fresh();
    const HttpResult r = fetch(client, requestFor(QStringLiteral("http://[::1]:%1/x").arg(v6.port())), &output);
    EXPECT_FALSE(r.failed()) << r.failureText.toStdString();
    EXPECT_EQ(output.data(), "over IPv6");
    // The brackets stay in the peer and in the Host field, where they keep the address apart from
    // the port.
    EXPECT_EQ(r.peer, QStringLiteral("[::1]:%1").arg(v6.port()));
    ASSERT_EQ(v6.connectionCount(), 1);
    EXPECT_TRUE(v6.requests().first().contains(QStringLiteral("\r\nHost: [::1]:%1\r\n").arg(v6.port()).toLatin1()));
}

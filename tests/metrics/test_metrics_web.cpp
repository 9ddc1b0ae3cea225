// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics listener guarded by a web configuration, as a scraper, a
// client without the right papers and a hostile one meet it: TLS and client
// certificates, users and their passwords, a handshake never finished, the
// acknowledgement of a condition from outside, and a socket systemd passed.
#include "WebTestSupport.h"
#include "core/Failure.h"
#include "metrics/MetricsEndpoint.h"
#include "metrics/MetricsServer.h"
#include "metrics/WebConfig.h"
#include "metrics/WebFiles.h"
#include "support/TestCertificates.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

using kx53::AcknowledgeAnswer;
using kx53::MetricsServer;
using kx53::MetricsServerLimits;
using kx53::WebSecurity;
using kx53::test::askServer;
using kx53::test::basicAuthorization;
using kx53::test::TlsClient;
using kx53::test::webRequest;

namespace {

// Upper bound for each wait on a socket or a counter. The waits return as soon as their condition
// holds, so a passing run doesn't spend it; only a failing one does.
constexpr int kWaitMs = 30000;

// systemd passes its socket as descriptor 3. Held from before main, while
// nothing else has taken it, so that the test that plays systemd can put a
// socket there without closing anyone's descriptor.
const int kSystemdDescriptorHeld = [] {
    // open gives the lowest free number, which is 3 when just the three standard streams are open,
    // and lower when one of those was closed at start.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder < 0)
        return -1;
    // Has to return before the dup2 and close below: with the placeholder already at 3, dup2 onto
    // itself changes nothing and the close would give the descriptor up again.
    if (placeholder == 3)
        return 3;
    const int held = ::dup2(placeholder, 3);
    ::close(placeholder);
    return held;
}();

// Constant bodies, whatever the query, let the tests compare answers byte for byte. A status other
// than 200 then comes from the server or its guard, not from the source.
class FixedSource : public kx53::MetricsSource {
public:
    std::optional<QByteArray> render(kx53::MetricsDocument document, const kx53::MetricsQuery&) const override
    {
        return document == kx53::MetricsDocument::Prometheus ? QByteArray("kx53_up 1\n") : QByteArray("{}\n");
    }
};

// Fixture that gives each test its own directory, certificates and server. The usual path is tls()
// and clientChecks() for the YAML, security() to have it read as a real configuration, start() to
// listen with it, and client() for the matching TLS settings.
class WebServerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take the certificate
    // files as present.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(certs.error(), QString());
        ASSERT_TRUE(certs.makeClientCertificate()) << certs.error().toStdString();
        ASSERT_TRUE(certs.makeSelfSigned()) << certs.error().toStdString();
    }

    // Goes through a file and readWebConfig, so that the YAML is parsed as a user's would be. Each
    // call overwrites the same web.yml. A file that can't be written gives nullptr, which start()
    // turns into a test failure.
    std::shared_ptr<const WebSecurity> security(const QByteArray& yaml)
    {
        QFile f(dir.filePath(QStringLiteral("web.yml")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(yaml) < 0)
            return nullptr;
        // QFile buffers what is written; without the close, readWebConfig could find the file
        // empty or cut short.
        f.close();
        return std::make_shared<const kx53::FileWebSecurity>(kx53::readWebConfig(f.fileName()));
    }
    // The extra text lands directly after key_file, still inside tls_server_config, so its lines
    // need two spaces of indentation, as in "  min_version: TLS13\n". Text without indentation
    // would begin a new top-level key.
    QByteArray tls(const QByteArray& more = {}) const
    {
        return "tls_server_config:\n  cert_file: " + certs.serverCertificateFile().toUtf8()
            + "\n  key_file: " + certs.serverKeyFile().toUtf8() + "\n" + more;
    }
    // Lines for the argument of tls(), indented to stay within its block. The CA named here is the
    // one that signed the client certificate of Papers::SignedByTheCa.
    QByteArray clientChecks(const char* authType) const
    {
        return "  client_ca_file: " + certs.caFile().toUtf8() + "\n  client_auth_type: " + authType + "\n";
    }

    // The security is set before listen, so no connection is taken without it. Port 0 lets the
    // system choose a free one, which the tests then read from server->port(). The return type is
    // void because the ASSERT macros return from the function they stand in.
    void start(std::shared_ptr<const WebSecurity> s, const MetricsServerLimits& limits = {},
               const QString& host = QStringLiteral("127.0.0.1"))
    {
        ASSERT_TRUE(s);
        // The assignment destroys the server of an earlier start(), so a test that calls start()
        // again reads counts that begin at zero.
        server = std::make_unique<MetricsServer>(std::make_shared<FixedSource>(), limits);
        server->setSecurity(std::move(s));
        ASSERT_EQ(server->listen({host, 0}), QString());
    }

    enum class Papers { None, SignedByTheCa, SelfSigned };
    // The CA file is given in each case, so the client can check the server's certificate. The
    // papers change only what the client shows of itself: without any, certificate and key stay
    // empty.
    TlsClient client(Papers papers = Papers::None) const
    {
        TlsClient c{certs.caFile(), {}, {}};
        if (papers == Papers::SignedByTheCa) {
            c.certificateFile = certs.clientCertificateFile();
            c.keyFile = certs.clientKeyFile();
        } else if (papers == Papers::SelfSigned) {
            c.certificateFile = certs.selfSignedFile();
            c.keyFile = certs.selfSignedKeyFile();
        }
        return c;
    }

    // Members are destroyed in reverse order: the server goes first, then the certificates, then
    // the directory, so the files outlast the server that was configured from them.
    QTemporaryDir dir;
    kx53::test::TestCertificates certs;
    std::unique_ptr<MetricsServer> server;
};

} // namespace

// Two servers in turn: one with TLS at its default versions, asked over TLS and then over plain
// HTTP, and one with TLS 1.3 as its minimum, asked by a client of each version. A status of 0
// stands for no HTTP answer at all.
TEST_F(WebServerTest, TlsServesTheSameBodiesAndNothingToPlainHttpOrAnOldVersion)
{
    start(security(tls()));
    const kx53::test::WebAnswer a = askServer(server->port(), webRequest("GET", "/metrics"), client());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "kx53_up 1\n");
    EXPECT_TRUE(a.head.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8")) << a.head.constData();
    EXPECT_EQ(askServer(server->port(), webRequest("GET", "/status"), client()).body, "{}\n");

    // Plain HTTP is not a handshake: no answer, and the connection is closed.
    EXPECT_EQ(askServer(server->port(), webRequest("GET", "/metrics")).status, 0);
    // Polled, not read once: the client can see the connection close before the server has counted
    // the failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->counts().failedHandshakes == 1u; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == 0; }, kWaitMs));

    start(security(tls("  min_version: TLS13\n")));
    TlsClient old = client();
    // Pins the client to exactly TLS 1.2, one below the server's minimum, so the two share no
    // version and the handshake can't succeed.
    old.protocol = QSsl::TlsV1_2;
    EXPECT_EQ(askServer(server->port(), webRequest("GET", "/metrics"), old).status, 0);
    TlsClient current = client();
    current.protocol = QSsl::TlsV1_3;
    EXPECT_EQ(askServer(server->port(), webRequest("GET", "/metrics"), current).status, 200);
    // Counted by the second server alone: 1 from the TLS 1.2 client, none from the TLS 1.3 one.
    // The plain HTTP failure above belonged to the server already replaced.
    EXPECT_EQ(server->counts().failedHandshakes, 1u);
}

TEST_F(WebServerTest, ClientCertificatesAreAskedForRequiredAndCheckedAsEachPolicySays)
{
    struct Case {
        const char* authType;
        // Whether a client with no certificate, one signed by the CA, or a self-signed one is
        // served. For VerifyClientCertIfGiven that is true, true, false: giving nothing is
        // allowed, giving something that doesn't verify is not.
        bool none, signedByCa, selfSigned; // served with each client's papers
    };
    const Case cases[] = {
        {"NoClientCert", true, true, true},
        {"RequestClientCert", true, true, true},
        {"RequireAnyClientCert", false, true, true},
        {"VerifyClientCertIfGiven", true, true, false},
        {"RequireAndVerifyClientCert", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authType);
        // In this case neither client_ca_file nor client_auth_type is written, so the row covers a
        // configuration that says nothing about client certificates.
        const bool noClientCa = std::string_view(c.authType) == "NoClientCert";
        start(security(tls(noClientCa ? QByteArray() : clientChecks(c.authType))));
        const std::pair<Papers, bool> clients[]
            = {{Papers::None, c.none}, {Papers::SignedByTheCa, c.signedByCa}, {Papers::SelfSigned, c.selfSigned}};
        // Counts the refusals expected from this policy's server. RequireAndVerifyClientCert, for
        // example, ends at 2: the client without a certificate and the self-signed one.
        std::uint64_t refused = 0;
        for (const auto& [papers, served] : clients) {
            SCOPED_TRACE(static_cast<int>(papers));
            const int status = askServer(server->port(), webRequest("GET", "/metrics"), client(papers)).status;
            EXPECT_EQ(status, served ? 200 : 0);
            refused += served ? 0 : 1;
        }
        // Refused in the handshake, where a client with the wrong papers
        // never gets to send a request.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->counts().failedHandshakes == refused; }, kWaitMs))
            << server->counts().failedHandshakes;
        // Three clients send one request each, so what wasn't refused was answered: 3 - 2 = 1 for
        // RequireAndVerifyClientCert. A refused client must not show up in both counts.
        EXPECT_EQ(server->counts().answered, 3u - refused);
    }
}

TEST_F(WebServerTest, OnlyAUserOfTheConfigurationWithItsPasswordIsAnswered)
{
    // The password holds a colon and a space, so the user name has to end at the first colon of
    // the decoded credential and the rest be taken whole. Cost 4 is the lowest bcrypt allows and
    // keeps the many cases quick.
    const QByteArray hash = kx53::test::bcryptHash("s3cret:with colon", 4);
    start(security("basic_auth_users:\n  scraper: " + hash + "\n"));
    // A whole header line with its line end. "Authorization: Basic " is 21 characters long, so
    // right.mid(21) in the last case leaves the base64 text and the line end to put behind a name
    // and scheme in capitals.
    const QByteArray right = basicAuthorization("scraper", "s3cret:with colon");
    // The cases run in order against one server. /nothing gives 404 with the right credential and
    // 401 without, which shows that the credential is judged before the path. In the NUL case the
    // length 19 is given because the password is 17 bytes, followed by the NUL and an x; a length
    // found by strlen would stop at 17 and send the right password.
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    // The right one first: a credential that passed once must not let a
    // wrong one through after it.
    const Case cases[] = {
        {"the right user and password", webRequest("GET", "/metrics", right), 200},
        {"the same again", webRequest("GET", "/metrics", right), 200},
        {"HEAD", webRequest("HEAD", "/metrics", right), 200},
        {"/status", webRequest("GET", "/status", right), 200},
        {"a path not served", webRequest("GET", "/nothing", right), 404},
        {"no credential", webRequest("GET", "/metrics"), 401},
        {"nor for a path not served", webRequest("GET", "/nothing"), 401},
        {"a wrong password", webRequest("GET", "/metrics", basicAuthorization("scraper", "s3cret")), 401},
        {"the password and more", webRequest("GET", "/metrics", basicAuthorization("scraper", "s3cret:with colonX")),
         401},
        {"the password, a NUL and more",
         webRequest("GET", "/metrics", basicAuthorization("scraper", QByteArray("s3cret:with colon\0x", 19))), 401},
        {"a name that differs in case",
         webRequest("GET", "/metrics", basicAuthorization("Scraper", "s3cret:with colon")), 401},
        {"a user not known", webRequest("GET", "/metrics", basicAuthorization("nobody", "s3cret:with colon")), 401},
        {"not base64", webRequest("GET", "/metrics", "Authorization: Basic !!!\r\n"), 401},
        {"no colon", webRequest("GET", "/metrics", "Authorization: Basic " + QByteArray("scraper").toBase64() + "\r\n"),
         401},
        {"another scheme", webRequest("GET", "/metrics", "Authorization: Bearer abc\r\n"), 401},
        {"the scheme in capitals", webRequest("GET", "/metrics", "AUTHORIZATION: BASIC " + right.mid(21)), 200},
    };
    std::uint64_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kx53::test::WebAnswer a = askServer(server->port(), c.request);
        EXPECT_EQ(a.status, c.status);
        // HTTP requires a 401 to name the scheme it wants in WWW-Authenticate. The body is the
        // same for each reason, so it doesn't tell an unknown user from a wrong password.
        if (c.status == 401) {
            ++refused;
            EXPECT_TRUE(a.head.contains("\r\nWWW-Authenticate: Basic")) << a.head.constData();
            EXPECT_EQ(a.body, "Unauthorized\n");
        }
    }
    // Ten of the sixteen cases expect 401. The 404 for a path not served came with a right
    // credential and must not be counted here.
    EXPECT_EQ(server->counts().unauthorized, refused);
}

// The answer to a wrong password or an unknown name comes after the work a
// right one costs, so that its time tells an attacker nothing. Each is the
// least of three, all at cost 10 (tens of milliseconds): a busy machine
// makes some slower, never one faster than its work.
TEST_F(WebServerTest, AWrongPasswordOrAnUnknownUserCostsWhatARightOneDoes)
{
    // Three users, because each right password can be timed only once: the least of three right
    // answers needs three credentials not seen before.
    QByteArray users = "basic_auth_users:\n";
    for (const char* name : {"u0", "u1", "u2"})
        users += QByteArray("  ") + name + ": " + kx53::test::bcryptHash(QByteArray("pw-") + name, 10) + "\n";
    start(security(users));
    // Returns the shortest time of the given credentials, having checked that each got the
    // expected status. Starting from the largest qint64 makes the first answer replace it.
    const auto least = [this](const std::vector<QByteArray>& authorizations, int status) {
        qint64 ms = std::numeric_limits<qint64>::max();
        for (const QByteArray& authorization : authorizations) {
            const kx53::test::WebAnswer a = askServer(server->port(), webRequest("GET", "/metrics", authorization));
            EXPECT_EQ(a.status, status);
            ms = std::min(ms, a.elapsedMs);
        }
        return ms;
    };
    // Each right one once: a credential that passed is not checked again.
    const qint64 right = least(
        {basicAuthorization("u0", "pw-u0"), basicAuthorization("u1", "pw-u1"), basicAuthorization("u2", "pw-u2")}, 200);
    // Another user's password, a plainly wrong one, and the right one with a space after it.
    const qint64 wrong = least(
        {basicAuthorization("u0", "pw-u1"), basicAuthorization("u1", "x"), basicAuthorization("u2", "pw-u2 ")}, 401);
    const qint64 unknown = least(
        {basicAuthorization("u3", "pw-u0"), basicAuthorization("root", "x"), basicAuthorization("admin", "admin")},
        401);
    // Keeps the two comparisons below meaningful: with a right answer near 0 ms they would hold
    // for nearly any time.
    EXPECT_GE(right, 5) << "cost 10 is tens of milliseconds of work";
    // Half the time of a right answer is enough, which leaves room for noise. With right at 60 ms,
    // 30 ms passes and 29 ms fails. Skipping the hash would bring the time far below that.
    EXPECT_GE(wrong * 2, right) << "wrong " << wrong << " ms, right " << right << " ms";
    EXPECT_GE(unknown * 2, right) << "unknown " << unknown << " ms, right " << right << " ms";
}

// Runs two servers: one with a cap of two places and a deadline too long to matter, so that only
// the cap can end a handshake, and one with a short deadline and places to spare, so that only the
// deadline can.
TEST_F(WebServerTest, AHandshakeNeverFinishedHoldsOnePlaceUntilTheCapOrTheDeadline)
{
    // Two held in their handshakes, one silent and one halfway: at the cap,
    // the one waiting longest makes room, as an idle connection would.
    start(security(tls()), {.requestDeadlineMs = 60000, .headLimitBytes = 8192, .maxConnections = 2});
    QTcpSocket first;
    QTcpSocket second;
    // Connects one after the other, waiting until the server has counted each. That fixes the
    // order in which they wait: first is the older one and therefore the one to be dropped.
    for (QTcpSocket* s : {&first, &second}) {
        s->connectToHost(QStringLiteral("127.0.0.1"), server->port());
        ASSERT_TRUE(s->waitForConnected(kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == (s == &first ? 1 : 2); }, kWaitMs));
    }
    // The length is spelled out because the fourth byte is zero; taken as a C string, the text
    // would end after three bytes.
    second.write(QByteArray("\x16\x03\x01\x00\xff", 5)); // the start of a ClientHello, and no more
    ASSERT_TRUE(second.waitForBytesWritten(kWaitMs));
    // The third connection goes over the cap of 2. It is served only because the server drops one
    // of the two held ones for it.
    EXPECT_EQ(askServer(server->port(), webRequest("GET", "/metrics"), client()).status, 200);
    // The state is looked at first because waitForDisconnected returns false on a socket that is
    // already unconnected, which would fail the test when the drop came early.
    EXPECT_TRUE(first.state() == QAbstractSocket::UnconnectedState || first.waitForDisconnected(kWaitMs));
    EXPECT_EQ(second.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->counts().evicted, 1u);

    // Alone, it is dropped at the request deadline.
    constexpr int deadlineMs = 500;
    start(security(tls()), {.requestDeadlineMs = deadlineMs, .headLimitBytes = 8192, .maxConnections = 64});
    QTcpSocket stalled;
    QElapsedTimer clock;
    // Started before the connection exists, so the measured time can't be shorter than the
    // server's own wait.
    clock.start();
    stalled.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    ASSERT_TRUE(stalled.waitForConnected(kWaitMs));
    stalled.write(QByteArray("\x16\x03\x01\x00\xff", 5));
    EXPECT_TRUE(stalled.waitForDisconnected(deadlineMs + kWaitMs));
    EXPECT_GE(clock.elapsed(), deadlineMs);
    // A handshake cut off by the deadline counts as failed, the same as one that went wrong.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->counts().failedHandshakes == 1u; }, kWaitMs));
    EXPECT_EQ(server->openConnections(), 0);
}

// Sends each request to an endpoint whose handler records what it was asked, then checks both the
// answer and whether the handler was called at all. Malformed requests have to be turned away
// before they reach it.
TEST(MetricsEndpointAcknowledge, TheHostDecidesOnItsOwnThreadAndTheAnswerSaysWhat)
{
    kx53::MetricsEndpoint endpoint;
    std::vector<std::pair<QString, QString>> asked;
    bool onThisThread = true;
    endpoint.setAcknowledgeHandler([&](const QString& site, const QString& rule) {
        // Once false it stays false, so a single call on another thread is still seen at the end.
        // The handler writes to the test's own variables without a lock, which holds only while it
        // runs on the endpoint's thread.
        onThisThread = onThisThread && QThread::currentThread() == endpoint.thread();
        // Recorded before the rule is looked at, so that the call that throws counts as having
        // reached the host too.
        asked.emplace_back(site, rule);
        if (rule == u"explodes")
            throw kx53::Failure(QStringLiteral("no"));
        if (site != u"greenhouse" && site != u"green house")
            return AcknowledgeAnswer::UnknownSite;
        return rule == u"threshold" || rule == u"clock" ? AcknowledgeAnswer::Accepted : AcknowledgeAnswer::UnknownRule;
    });
    ASSERT_EQ(endpoint.listen(QStringLiteral("127.0.0.1:0")), QString());
    const quint16 port = endpoint.server().port();
    // 800 is hexadecimal for the 2048 bytes that follow. No Content-Length announces the size, so
    // the limit has to be applied to the body as it is decoded.
    const QByteArray chunked = "POST /acknowledge?site=greenhouse&rule=clock HTTP/1.1\r\nHost: x\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n800\r\n"
        + QByteArray(2048, 'x') + "\r\n0\r\n\r\n";
    struct Case {
        QByteArray request;
        int status;
        // Null where the text isn't checked; the loop compares the body only when one is given
        // here.
        QByteArray body;
        bool reachesTheHost;
    };
    // Both parameters must be there exactly once, with a value and nothing beside them. Among the
    // 400s, %2h is not a valid escape, %0A decodes to a line break, %FF is not UTF-8, and 257
    // characters are too long a name. The 500 stands in the middle, so the later cases also show
    // that the endpoint goes on serving after an exception in the handler.
    const Case cases[] = {
        {webRequest("POST", "/acknowledge?site=greenhouse&rule=threshold"), 202, "Accepted\n", true},
        {webRequest("POST", "/acknowledge?rule=clock&site=green%20house"), 202, "Accepted\n", true},
        {webRequest("POST", "/acknowledge?site=greenhouse&rule=clock", {}, "rule=ignored"), 202, "Accepted\n", true},
        {webRequest("POST", "/acknowledge?site=cellar&rule=threshold"), 404, "Not found: no site of that name\n", true},
        {webRequest("POST", "/acknowledge?site=greenhouse&rule=nosuch"), 404, "Not found: no rule of that name\n",
         true},
        {webRequest("POST", "/acknowledge?site=greenhouse&rule=explodes"), 500, {}, true},
        {webRequest("POST", "/acknowledge"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=greenhouse"), 400, {}, false},
        {webRequest("POST", "/acknowledge?rule=clock"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=a&site=b&rule=clock"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=greenhouse&rule=clock&also=1"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=&rule=clock"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=greenhouse&rule"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=green%2house&rule=clock"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=green%0Ahouse&rule=clock"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=%FF&rule=clock"), 400, {}, false},
        {webRequest("POST", "/acknowledge?site=" + QByteArray(257, 'a') + "&rule=clock"), 400, {}, false},
        {webRequest("GET", "/acknowledge?site=greenhouse&rule=clock"), 405, {}, false},
        {webRequest("POST", "/acknowledge?site=greenhouse&rule=clock", {}, QByteArray(1025, 'x')), 413, {}, false},
        {chunked, 413, {}, false},
        // The other paths are as they were.
        {webRequest("POST", "/metrics"), 405, {}, false},
    };
    std::size_t reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.left(100).constData());
        const kx53::test::WebAnswer a = askServer(port, c.request);
        EXPECT_EQ(a.status, c.status);
        if (!c.body.isNull()) {
            EXPECT_EQ(a.body, c.body);
        }
        if (c.status == 405) {
            // The only GET that expects 405 is the one to /acknowledge, which takes POST; the
            // other 405 is a POST to /metrics. The method of the request is therefore enough to
            // tell which Allow header is due.
            EXPECT_TRUE(a.head.contains(c.request.startsWith("GET") ? "Allow: POST" : "Allow: GET, HEAD"));
        }
        reached += c.reachesTheHost ? 1 : 0;
        // Compared after each request and not just at the end, so that a call too many or too few
        // is reported with the request that caused it.
        EXPECT_EQ(asked.size(), reached);
    }
    // Stops the test here if the list is too short, since the next line reads its second entry.
    ASSERT_GE(asked.size(), 2u);
    // The second request named the rule first and wrote the space as %20: the parameters are found
    // by name, and the handler gets them decoded.
    EXPECT_EQ(asked[1], std::pair(QStringLiteral("green house"), QStringLiteral("clock")));
    EXPECT_TRUE(onThisThread);
}

// Asks each listener twice with the same papers, once for the metrics and once to acknowledge.
// Reading can be open to a client that may not acknowledge: that takes a loopback listener, a
// user, or a certificate checked against the CA.
TEST_F(WebServerTest, AcknowledgingNeedsAUserOrACheckedCertificateUnlessTheListenerIsLoopback)
{
    const auto acknowledgeOnly = [](const kx53::AcknowledgeRequest&, std::function<void(AcknowledgeAnswer)> reply) {
        reply(AcknowledgeAnswer::Accepted);
    };
    const QByteArray ack = "/acknowledge?site=greenhouse&rule=threshold";
    const QString everywhere = QStringLiteral("0.0.0.0");
    struct Case {
        const char* name;
        QByteArray yaml;
        QString host;
        // An empty optional means no TLS at all, while Papers::None means TLS without a client
        // certificate.
        std::optional<Papers> papers; // none: plain HTTP
        QByteArray authorization;
        int metrics; // GET /metrics
        int acknowledge;
    };
    const QByteArray users = "basic_auth_users:\n  ops: " + kx53::test::bcryptHash("pw") + "\n";
    // The last two rows differ from the accepted ones only in the certificate: none was given, or
    // one was given that RequireAnyClientCert doesn't verify. Both clients still read the metrics
    // with 200 and get 403 for acknowledging. With users configured and none given, both requests
    // stop at 401 before that question arises.
    const Case cases[] = {
        {"loopback, nothing asked", "", QStringLiteral("127.0.0.1"), {}, {}, 200, 202},
        {"every address, nothing asked", "", everywhere, {}, {}, 200, 403},
        {"every address, no user given", users, everywhere, {}, {}, 401, 401},
        {"every address, a user", users, everywhere, {}, basicAuthorization("ops", "pw"), 200, 202},
        {"every address, a checked certificate",
         tls(clientChecks("RequireAndVerifyClientCert")),
         everywhere,
         Papers::SignedByTheCa,
         {},
         200,
         202},
        {"every address, a certificate given and checked",
         tls(clientChecks("VerifyClientCertIfGiven")),
         everywhere,
         Papers::SignedByTheCa,
         {},
         200,
         202},
        {"every address, no certificate where one is checked if given",
         tls(clientChecks("VerifyClientCertIfGiven")),
         everywhere,
         Papers::None,
         {},
         200,
         403},
        {"every address, a certificate no one checked",
         tls(clientChecks("RequireAnyClientCert")),
         everywhere,
         Papers::SelfSigned,
         {},
         200,
         403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand and not with start(), because the acknowledge handler has to be set before
        // listen. A new server for each row also starts its counts at zero.
        server = std::make_unique<MetricsServer>(std::make_shared<FixedSource>());
        server->setSecurity(security(c.yaml));
        server->setAcknowledgeHandler(acknowledgeOnly);
        ASSERT_EQ(server->listen({c.host, 0}), QString());
        const std::optional<TlsClient> tlsClient = c.papers ? std::optional(client(*c.papers)) : std::nullopt;
        EXPECT_EQ(askServer(server->port(), webRequest("GET", "/metrics", c.authorization), tlsClient).status,
                  c.metrics);
        const kx53::test::WebAnswer a = askServer(server->port(), webRequest("POST", ack, c.authorization), tlsClient);
        EXPECT_EQ(a.status, c.acknowledge);
        if (c.acknowledge == 403) {
            EXPECT_TRUE(a.body.startsWith("Forbidden: acknowledging needs a user")) << a.body.constData();
            // One, because the metrics request before it was answered with 200 and only the
            // acknowledgement was forbidden.
            EXPECT_EQ(server->counts().forbidden, 1u);
        }
    }
}

// Covers a server with no handler, which answers 404 at once, and one whose handler takes the
// request but doesn't reply, where the request deadline has to produce the answer.
TEST(MetricsServerAcknowledge, WithoutAHandlerNothingIsKnownAndAnAnswerThatNeverComesIsA503)
{
    MetricsServer alone(std::make_shared<FixedSource>());
    ASSERT_EQ(alone.listen({QStringLiteral("127.0.0.1"), 0}), QString());
    const QByteArray ack = webRequest("POST", "/acknowledge?site=greenhouse&rule=threshold");
    const kx53::test::WebAnswer nothing = askServer(alone.port(), ack);
    EXPECT_EQ(nothing.status, 404);
    EXPECT_EQ(nothing.body, "Not found: nothing is acknowledged here\n");

    constexpr int deadlineMs = 300;
    MetricsServer silent(std::make_shared<FixedSource>(),
                         {.requestDeadlineMs = deadlineMs, .headLimitBytes = 8192, .maxConnections = 64});
    std::vector<std::function<void(AcknowledgeAnswer)>> kept; // never called until the end
    // Guards kept, which the handler fills and the test reads.
    std::mutex keptLock;
    silent.setAcknowledgeHandler([&](const kx53::AcknowledgeRequest&, std::function<void(AcknowledgeAnswer)> reply) {
        const std::lock_guard lock(keptLock);
        // Storing the reply and returning leaves the request open: the server has neither an
        // answer nor a refusal until the deadline passes.
        kept.push_back(std::move(reply));
    });
    ASSERT_EQ(silent.listen({QStringLiteral("127.0.0.1"), 0}), QString());
    const kx53::test::WebAnswer late = askServer(silent.port(), ack);
    EXPECT_EQ(late.status, 503);
    EXPECT_GE(late.elapsedMs, deadlineMs);
    // An answer after the deadline changes nothing.
    const std::lock_guard lock(keptLock);
    ASSERT_EQ(kept.size(), 1u);
    // The request was already answered with 503 and its reply is called only now. The two checks
    // below show that the connection still goes away and that the server still answers.
    kept.front()(AcknowledgeAnswer::Accepted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent.openConnections() == 0; }, kWaitMs));
    // The test still holds keptLock here. A GET of /metrics doesn't go through the acknowledge
    // handler, so it doesn't wait for that lock.
    EXPECT_EQ(askServer(silent.port(), webRequest("GET", "/metrics")).status, 200);
}

// Played as systemd does it: a listening socket at descriptor 3, LISTEN_FDS
// and LISTEN_PID naming it for this process.
TEST(SystemdSocket, TheSocketSystemdPassedIsServedAndNoneOrAWrongOneRefused)
{
    // Checked before anything is put at 3: without the placeholder there, the dup2 further down
    // could close a descriptor that belongs to something else.
    ASSERT_EQ(kSystemdDescriptorHeld, 3) << "descriptor 3 could not be held before main";
    // Gives the message of the failure, or an empty string when a socket was accepted, so that
    // each refusal can be compared as text.
    const auto refusal = [] {
        try {
            kx53::systemdSocket();
        } catch (const kx53::Failure& e) {
            return e.message();
        }
        return QString();
    };
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    EXPECT_TRUE(refusal().startsWith(u"--web.systemd-socket: systemd passed no socket")) << refusal().toStdString();
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", QByteArray::number(::getpid() + 1).constData(), 1); // another process's
    EXPECT_TRUE(refusal().startsWith(u"--web.systemd-socket: systemd passed no socket")) << refusal().toStdString();
    ::setenv("LISTEN_PID", QByteArray::number(::getpid()).constData(), 1);
    // Descriptor 3 is /dev/null for now.
    EXPECT_EQ(refusal(),
              QStringLiteral("--web.systemd-socket: what systemd passed is not a listening TCP socket: "
                             "ListenStream= takes HOST:PORT"));

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname below finds out which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    // Read and written by getsockname: it goes in as the room available and comes back as the size
    // of the address.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    // Replaces /dev/null at 3 with the listening socket. Both descriptors then refer to the same
    // socket, so closing the first one leaves it listening.
    ASSERT_EQ(::dup2(listener, 3), 3);
    ::close(listener);

    kx53::CommandLine line;
    line.webSystemdSocket = true;
    // Reads LISTEN_FDS and LISTEN_PID, so it has to run while they still name this process; they
    // are unset only at the end.
    const kx53::WebListenOptions web = kx53::webListenOptions(line);
    ASSERT_EQ(web.systemdSocket, 3);
    {
        kx53::MetricsEndpoint endpoint;
        // No address is given: the passed socket is the only thing to listen on, and the bound
        // address must be the one chosen by bind above.
        ASSERT_EQ(endpoint.listen(std::nullopt, web), QString());
        EXPECT_EQ(endpoint.server().boundAddress(), QStringLiteral("127.0.0.1:%1").arg(port));
        const kx53::test::WebAnswer a = askServer(port, webRequest("GET", "/metrics"));
        EXPECT_EQ(a.status, 200);
        // The line break in front ties the match to the start of a line, so the name inside a
        // comment line of the metrics text doesn't count.
        EXPECT_TRUE(a.body.contains("\nkx53_reads_total 0\n")) << a.body.constData();
    }
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
}

// A reload's users hold from the next request on, on connections already
// open too; a configuration that cannot be used leaves the one in force.
TEST_F(WebServerTest, AReloadedConfigurationHoldsFromTheNextRequestAndABrokenOneIsNotTaken)
{
    const QString file = dir.filePath(QStringLiteral("web.yml"));
    // Overwrites the file that the endpoint was given and reports whether all bytes were taken.
    // The QFile is closed, and so flushed, when the lambda returns, before the reload reads the
    // file.
    const auto write = [&file](const QByteArray& yaml) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(yaml) == yaml.size();
    };
    ASSERT_TRUE(write("basic_auth_users:\n  old: " + kx53::test::bcryptHash("old-pw") + "\n"));
    kx53::CommandLine line;
    line.webConfigFile = file;
    kx53::MetricsEndpoint endpoint;
    ASSERT_EQ(endpoint.listen(QStringLiteral("127.0.0.1:0"), kx53::webListenOptions(line)), QString());
    // One connection for all the requests below, opened before the first reload, so that each
    // change of users is seen on a connection that is older than it.
    QTcpSocket kept;
    kept.connectToHost(QStringLiteral("127.0.0.1"), endpoint.server().port());
    ASSERT_TRUE(kept.waitForConnected(kWaitMs));
    const auto scrape = [&kept](const QByteArray& user, const QByteArray& password) {
        return kx53::test::askOn(kept, webRequest("GET", "/metrics", basicAuthorization(user, password), {}, true))
            .status;
    };
    EXPECT_EQ(scrape("old", "old-pw"), 200);

    ASSERT_TRUE(write("basic_auth_users:\n  new: " + kx53::test::bcryptHash("new-pw") + "\n"));
    const kx53::WebReload reloaded = endpoint.reloadWebConfig();
    EXPECT_TRUE(reloaded.reloaded);
    EXPECT_EQ(reloaded.text, QStringLiteral("Web configuration read again: ") + file);
    // This credential passed a moment ago on the same connection. Its 401 shows that an earlier
    // success is not carried over into the new configuration.
    EXPECT_EQ(scrape("old", "old-pw"), 401);
    EXPECT_EQ(scrape("new", "new-pw"), 200);
    EXPECT_EQ(kept.state(), QAbstractSocket::ConnectedState);

    // A plain password where a hash belongs: valid YAML, but not a usable configuration.
    ASSERT_TRUE(write("basic_auth_users:\n  new: new-pw\n"));
    const kx53::WebReload refused = endpoint.reloadWebConfig();
    EXPECT_FALSE(refused.reloaded);
    EXPECT_EQ(refused.text,
              QStringLiteral("Warning: %1: basic_auth_users.\"new\": not a bcrypt hash ($2a$, $2b$ or "
                             "$2y$, a cost of 04 to 31, 53 more characters): htpasswd -nBC 10 USER "
                             "makes one; the web configuration in force is kept")
                  .arg(file));
    // The user of the second configuration still passes, so the refused file changed nothing, not
    // even for the name it contains itself.
    EXPECT_EQ(scrape("new", "new-pw"), 200);
    EXPECT_EQ(endpoint.scheme(), QStringLiteral("http"));
}

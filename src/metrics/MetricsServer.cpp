// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsServer.h"

#include "metrics/TlsStream.h"
#include "metrics/WebSecurity.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace kx53 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Serves metrics, status and acknowledgements over HTTP, plain or in TLS, from one thread running
// an io_context, with a second thread for password checks. An accept loop makes a Session for a
// connection, which reads a request head, checks the user, routes, answers, and then reads the
// next request or closes. The sessions stand in a shared list, from which the accept loop picks
// one to close at the cap. The first bind runs on the caller's thread and later tries on the
// server's. The acknowledgement handler must be set before that thread starts; the security may be
// replaced while it runs.
QString parseListenAddress(const QString& text, ListenAddress& out)
{
    const QString t = text.trimmed();
    QString host;
    QString portText;
    if (t.startsWith(u'[')) {
        // In "[::1]:9100" the bracket closes at index 4, so the host is the 3 characters from
        // index 1 and the port starts at index 6. The size test comes before the look at the
        // character after the bracket, which may not exist.
        const qsizetype close = t.indexOf(u']');
        if (close < 0 || close + 1 >= t.size() || t[close + 1] != u':')
            return QStringLiteral("\"%1\" is not [IPv6-ADDRESS]:PORT").arg(text.left(80));
        host = t.mid(1, close - 1);
        portText = t.mid(close + 2);
    } else if (const qsizetype colon = t.lastIndexOf(u':'); colon >= 0) {
        // Split at the last colon: "::1:9100" leaves "::1" as host, which still holds a colon and
        // is refused, since an address without brackets could end anywhere.
        host = t.left(colon);
        portText = t.mid(colon + 1);
        if (host.contains(u':'))
            return QStringLiteral("\"%1\": write an IPv6 address in brackets, [::1]:PORT").arg(text.left(80));
    } else {
        // A port alone, such as "9100", listens on loopback. An empty text comes here too and
        // fails at the port check.
        host = QStringLiteral("127.0.0.1");
        portText = t;
    }
    if (host.isEmpty())
        return QStringLiteral("\"%1\" names no address: write 127.0.0.1:PORT for this machine only, "
                              "0.0.0.0:PORT for every address")
            .arg(text.left(80));
    bool ok = false;
    // Asking for a digit in front refuses a sign or a blank before the number, which the
    // conversion by itself may accept. Port 0 passes and lets the system choose one.
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535 || portText.isEmpty() || !portText.front().isDigit())
        return QStringLiteral("\"%1\" is not HOST:PORT with a port from 0 to 65535").arg(text.left(80));
    // Written only on success, so a refused text leaves the caller's address as it was.
    out.host = host;
    out.port = static_cast<std::uint16_t>(port);
    return {};
}

namespace {

// Gives the form parseListenAddress() reads, with an IPv6 address in brackets: "[::1]:9100".
QString endpointText(const tcp::endpoint& e)
{
    const QString host = QString::fromStdString(e.address().to_string());
    return (e.address().is_v6() ? u'[' + host + u']' : host) + u':' + QString::number(e.port());
}

class Session;

} // namespace

// What the server's thread works on. Once that thread runs, others reach this through the atomics,
// the security lock, `bound` after `listening` is true, and work posted to `io`. The order of the
// members matters: they are destroyed from the last to the first, the checker before `io` and `io`
// before the list of sessions.
struct MetricsServer::Impl {
    Impl(std::shared_ptr<const MetricsSource> s, const MetricsServerLimits& l)
        : source(std::move(s)), limits(l), acceptor(io), retry(io), again(io)
    {
        // 32 words of 4 bytes, 128 random bytes for each server object, so a digest means nothing
        // outside it.
        passedSalt.resize(32);
        QRandomGenerator::system()->generate(passedSalt.begin(), passedSalt.end());
    }

    std::shared_ptr<const MetricsSource> source;
    MetricsServerLimits limits;
    // The open connections, in the order they came; only the server's thread
    // touches it. Before the io_context, so that it outlives the connections
    // the io_context's end destroys.
    std::list<Session*> sessions;
    asio::io_context io;
    // Keeps io.run() going while a bind is tried again and nothing else waits.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor;
    asio::steady_timer retry; // an accept that failed for want of descriptors tries again later
    asio::steady_timer again; // a bind that failed is tried again
    std::thread thread;
    // Set once the acceptor is bound; `bound` is written before and not after.
    std::atomic<bool> listening{false};
    tcp::endpoint bound;

    // Where bcrypt runs: a password checked on the server's thread would
    // hold every other connection for its tens of milliseconds. After the
    // io_context, so that the checks waiting here, which hold connections,
    // end before it.
    asio::io_context checker;
    // Keeps checker.run() from returning while no check is waiting; made with the thread and
    // dropped in the destructor.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> checkerWork;
    std::thread checkerThread;

    mutable std::mutex securityLock;
    std::shared_ptr<const WebSecurity> security;
    // Read on the server's thread without a lock, hence to be set before that thread starts.
    AcknowledgeHandler acknowledge;

    // Credentials that passed lately, as salted digests, so that a scraper
    // sending the same ones at every scrape pays bcrypt once, not each time.
    // Only the server's thread touches them; they hold for the security
    // they passed under and no other.
    std::shared_ptr<const WebSecurity> passedUnder;
    std::vector<QByteArray> passed;
    std::vector<quint32> passedSalt;

    // Atomic because counts() reads them from other threads while the server's thread adds to
    // them.
    std::atomic<std::uint64_t> accepted{0}, evicted{0}, refusedOverCap{0}, answered{0}, badRequests{0};
    std::atomic<std::uint64_t> failedHandshakes{0}, unauthorized{0}, forbidden{0};
    // Sessions in the list: raised in a Session's constructor and lowered once in unlist().
    std::atomic<int> open{0};
    // Sessions whose phase is ReadingHead, kept in step by setPhase().
    std::atomic<int> inHead{0};

    // The lock covers the pointer alone. The caller gets a share of its own, so a replaced
    // configuration lives on until the last connection using it lets go, and no lock is held
    // during a handshake or a password check.
    std::shared_ptr<const WebSecurity> currentSecurity() const
    {
        const std::lock_guard lock(securityLock);
        return security;
    }
    // The colon keeps user and password apart. A user from basicCredentials() holds no colon, so
    // "a" with "b:c" cannot give the same bytes as another pair.
    QByteArray digestOf(const QByteArray& user, const QByteArray& password) const
    {
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(QByteArrayView(reinterpret_cast<const char*>(passedSalt.data()),
                                 static_cast<qsizetype>(passedSalt.size() * sizeof(quint32))));
        h.addData(user);
        h.addData(":");
        h.addData(password);
        return h.result();
    }
    // Compares the pointer, not the content: a reload brings a new object and so voids every
    // earlier pass, even if the file did not change. As passedUnder keeps the old object alive, a
    // new one cannot turn up at the same address.
    bool passedBefore(const std::shared_ptr<const WebSecurity>& under, const QByteArray& digest) const
    {
        return under == passedUnder && std::find(passed.begin(), passed.end(), digest) != passed.end();
    }
    void rememberPassed(const std::shared_ptr<const WebSecurity>& under, const QByteArray& digest)
    {
        if (under != passedUnder) {
            passed.clear();
            passedUnder = under;
        }
        if (std::find(passed.begin(), passed.end(), digest) != passed.end())
            return;
        // At most 16 are kept. The one added first goes first, and being used again does not renew
        // its place.
        if (passed.size() >= 16)
            passed.erase(passed.begin());
        passed.push_back(digest);
    }
    // Called on the server's thread at each check that needs bcrypt; the thread is made at the
    // first, so a server whose users never have to be checked runs without it.
    void startChecker()
    {
        if (checkerThread.joinable())
            return;
        checkerWork.emplace(checker.get_executor());
        checkerThread = std::thread([this] { checker.run(); });
    }

    // Resolves, binds and starts accepting; empty, or why not.
    QString bind(const ListenAddress& address);
    void tryAgain(const ListenAddress& address, std::chrono::milliseconds interval,
                  const std::function<void(const QString&)>& failed, const std::function<void(const QString&)>& done);
    void accept();
    Session* longestWaiting() const;
};

namespace {

using Clock = std::chrono::steady_clock;
using PlainStream = beast::tcp_stream;

// What a connection is doing, in the order a connection is given up at the
// cap: one between requests (or still in its TLS handshake) first, then one
// in the middle of a request head, then one whose password is being checked;
// one being answered never.
enum class Phase { Waiting, ReadingHead, Checking, Answering, Closed };

// A POST body is not used; a little is read so that a client that sends an
// empty form or a line of text is answered.
constexpr std::uint64_t kBodyLimitBytes = 1024;
// Of a site's or a rule's name in an acknowledgement.
constexpr qsizetype kAcknowledgeNameLimit = 256;

// Lenient, unlike acknowledgeQuery(): other keys are passed over and the first site wins, so
// "a=1&site=x%20y&site=z" gives "x y". Without a site key, q.site stays unset, which differs from
// an empty name.
MetricsQuery queryOf(beast::string_view query)
{
    MetricsQuery q;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const beast::string_view item = query.substr(0, amp);
        // The last item has no '&' after it. npos + 1 wraps round to 0, which would give the whole
        // query back and never end the loop.
        query = amp == beast::string_view::npos ? beast::string_view() : query.substr(amp + 1);
        if (item.substr(0, 5) == "site=" && !q.site) {
            const QByteArray raw(item.data() + 5, static_cast<qsizetype>(item.size() - 5));
            q.site = QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
        }
    }
    return q;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One value of an acknowledgement's query, decoded; none when it is not
// well-formed UTF-8 text of a name's length, without control characters.
std::optional<QString> nameOf(beast::string_view raw)
{
    // Checked before decoding, which does not report a broken escape. "ab%4" is refused because i
    // + 2 = 4 reaches the size.
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == '%' && (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2])))
            return std::nullopt;
    const QByteArray bytes
        = QByteArray::fromPercentEncoding(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
    // Bytes that are not UTF-8 become replacement characters here, so encoding the text again
    // gives other bytes, and the comparison below refuses it.
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty() || text.size() > kAcknowledgeNameLimit || text.toUtf8() != bytes)
        return std::nullopt;
    // Looks at the decoded text, so a newline sent as %0A is caught too.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    return text;
}

// site=NAME&rule=RULE, each once and nothing else.
std::optional<AcknowledgeRequest> acknowledgeQuery(beast::string_view query)
{
    std::optional<QString> site;
    std::optional<QString> rule;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const beast::string_view item = query.substr(0, amp);
        // One '&' at the end leaves an empty rest and passes; "&&" in the middle gives an item
        // without '=' and is refused.
        query = amp == beast::string_view::npos ? beast::string_view() : query.substr(amp + 1);
        const auto eq = item.find('=');
        if (eq == beast::string_view::npos)
            return std::nullopt;
        const beast::string_view key = item.substr(0, eq);
        // The two keys may come in either order. An unknown key has no slot, and a slot already
        // filled means the key came twice.
        std::optional<QString>* slot = key == "site" ? &site : key == "rule" ? &rule : nullptr;
        if (!slot || *slot)
            return std::nullopt;
        *slot = nameOf(item.substr(eq + 1));
        if (!*slot)
            return std::nullopt;
    }
    // Reached with an empty query, or with one of the two keys absent.
    if (!site || !rule)
        return std::nullopt;
    return AcknowledgeRequest{*site, *rule};
}

// Kept as the bytes the client sent, without turning them into text; either may be empty.
struct Credentials {
    QByteArray user;
    QByteArray password;
};

// "Basic <base64 of user:password>"; none for anything else.
std::optional<Credentials> basicCredentials(beast::string_view header)
{
    QByteArray h = QByteArray(header.data(), static_cast<qsizetype>(header.size())).trimmed();
    // "basic " is 6 characters and at least one must follow. The scheme's name is taken in upper
    // or lower case.
    if (h.size() < 7 || h.left(6).toLower() != "basic ")
        return std::nullopt;
    // A character outside the base64 alphabet fails the whole header; by default Qt would skip it
    // and decode the rest.
    const auto decoded = QByteArray::fromBase64Encoding(h.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // The first colon divides: "ann:a:b" is user "ann" with password "a:b".
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return Credentials{decoded.decoded.left(colon), decoded.decoded.mid(colon + 1)};
}

// One connection. The handler of its pending operation holds a shared pointer to it, so it lives
// as long as something is under way and goes with the last handler. Its members belong to the
// server's thread; a password check on the other thread only reads m_closed and m_users.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, MetricsServer::Impl& server, std::shared_ptr<const WebSecurity> security)
        : m_security(std::move(security)), m_stream(makeStream(std::move(socket), m_security.get())), m_server(server),
          m_buffer(server.limits.headLimitBytes + 1024), m_wait(server.io)
    {
        // The list holds a plain pointer, so unlist() has to run before the object ends.
        m_place = m_server.sessions.insert(m_server.sessions.end(), this);
        ++m_server.open;
    }
    // For a session that ends without close(), as when the io_context is destroyed with its
    // handlers. After a close() this does nothing.
    ~Session() { unlist(); }

    // Apart from the constructor because shared_from_this() works only once a shared pointer owns
    // the object.
    void start()
    {
        auto* tls = std::get_if<TlsStream>(&m_stream);
        if (!tls)
            return readHead();
        // Bounded as a request is: a client that never finishes its
        // handshake holds its place only as long as one that sends nothing.
        lowest().expires_after(std::chrono::milliseconds(m_server.limits.requestDeadlineMs));
        tls->connection().handshake(
            TlsConnection::Done([self = shared_from_this()](beast::error_code ec) { self->onHandshake(ec); }));
    }

    Phase phase() const { return m_phase; }
    Clock::time_point waitingSince() const { return m_waitingSince; }

    // Closed to make room: whatever it was waiting for ends as aborted.
    void evict()
    {
        ++m_server.evicted;
        close();
    }

private:
    // Settled for the life of the connection: a reload that adds or drops TLS changes only the
    // connections accepted after it.
    static std::variant<PlainStream, TlsStream> makeStream(tcp::socket socket, const WebSecurity* security)
    {
        if (security && security->tls())
            return std::variant<PlainStream, TlsStream>(std::in_place_type<TlsStream>,
                                                        security->tlsConnection(std::move(socket)));
        return std::variant<PlainStream, TlsStream>(std::in_place_type<PlainStream>, std::move(socket));
    }

    // The TCP stream under either kind. It holds the deadline and the socket, so both kinds share
    // the code for time limits and closing.
    beast::tcp_stream& lowest()
    {
        return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, m_stream);
    }

    // Every later change of m_phase goes through here, or inHead would drift. From ReadingHead to
    // ReadingHead takes one off and adds one, which leaves the count as it was.
    void setPhase(Phase next)
    {
        if (m_phase == Phase::ReadingHead)
            --m_server.inHead;
        if (next == Phase::ReadingHead)
            ++m_server.inHead;
        m_phase = next;
    }

    // May be called again: end() marks a session already taken off, so `open` falls once for the
    // one time it rose.
    void unlist()
    {
        if (m_place == m_server.sessions.end())
            return;
        setPhase(Phase::Closed);
        m_server.sessions.erase(m_place);
        m_place = m_server.sessions.end();
        --m_server.open;
    }

    void onHandshake(beast::error_code ec)
    {
        if (ec) {
            // An abort comes from a close on this side, as when the session is evicted, and is not
            // counted against the client.
            if (ec != asio::error::operation_aborted)
                ++m_server.failedHandshakes;
            return close();
        }
        // m_security is set here, since makeStream() makes a TLS stream only from a configuration.
        if (m_security->verifiesClients())
            m_clientVerified = std::get<TlsStream>(m_stream).connection().clientVerified();
        readHead();
    }

    void readHead()
    {
        // A parser takes one message, so each request gets a new one with its limits set again.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.limits.headLimitBytes));
        m_parser->body_limit(kBodyLimitBytes);
        // One deadline for the whole request, however slowly it comes.
        lowest().expires_after(std::chrono::milliseconds(m_server.limits.requestDeadlineMs));
        // Where longestWaiting() counts from; it stays the same while the head arrives, so sending
        // slowly does not make a connection look newer.
        m_waitingSince = Clock::now();
        if (m_buffer.size() > 0)
            return readRestOfHead(); // the next request came with the last one
        // The first bytes are read apart, so that the cap can tell a
        // connection between requests from one in the middle of a head.
        setPhase(Phase::Waiting);
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            // Makes the bytes read part of the buffer, where the parser finds them before it reads
            // more from the stream.
            self->m_buffer.commit(n);
            if (ec)
                return self->ended(ec);
            self->readRestOfHead();
        };
        std::visit(
            [&](auto& s) {
                // The buffer is empty on this path, so a piece no larger than its limit always
                // fits; prepare() throws when asked for more.
                s.async_read_some(m_buffer.prepare(std::min<std::size_t>(1024, m_buffer.max_size())), std::move(done));
            },
            m_stream);
    }

    void readRestOfHead()
    {
        setPhase(Phase::ReadingHead);
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); };
        std::visit([&](auto& s) { http::async_read_header(s, m_buffer, *m_parser, std::move(done)); }, m_stream);
    }

    // A read that ended without a request.
    void ended(beast::error_code ec)
    {
        // Only a deadline that ran out is counted, also between two requests. A client that hangs
        // up or a session closed here is not.
        if (ec == beast::error::timeout)
            ++m_server.badRequests;
        close();
    }

    // Errors after which there is nobody, or no request, to answer. On TLS the connection itself
    // tells whether the error is a stream cut short.
    bool endedWithoutRequest(beast::error_code ec)
    {
        auto* tls = std::get_if<TlsStream>(&m_stream);
        return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset
            || ec == asio::error::operation_aborted || ec == beast::error::timeout
            || (tls && tls->connection().isTruncation(ec));
    }

    void onHead(beast::error_code ec)
    {
        // From here the cap leaves this session alone, unless authenticate() moves it to Checking.
        setPhase(Phase::Answering);
        if (endedWithoutRequest(ec))
            return ended(ec);
        if (ec) {
            ++m_server.badRequests;
            const bool tooLarge = ec == http::error::header_limit || ec == http::error::buffer_overflow;
            // A declared body over 1024 bytes fails already here, while the head is read. After an
            // error at this point the connection is closed, since where the next request would
            // begin is not known.
            if (ec == http::error::body_limit && m_parser->get().method() == http::verb::post)
                return answer(http::status::payload_too_large, "Request body too large\n", false, true);
            return answer(tooLarge ? http::status::request_header_fields_too_large : http::status::bad_request,
                          tooLarge ? "Request head too large\n" : "Bad request\n", false, true);
        }
        // The users are those in force now, not when the connection came:
        // one removed at a reload is refused at its next request.
        m_users = m_server.currentSecurity();
        if (m_users && m_users->asksForUsers())
            return authenticate();
        route(false);
    }

    // Whether the connection can take another request after this answer: a
    // body left unread would be read as the next request.
    bool keepsAlive() const { return m_parser->get().keep_alive() && m_parser->is_done(); }
    bool headOnly() const { return m_parser->get().method() == http::verb::head; }

    void authenticate()
    {
        const auto credentials = basicCredentials(m_parser->get()[http::field::authorization]);
        if (!credentials)
            return unauthorized();
        QByteArray digest = m_server.digestOf(credentials->user, credentials->password);
        // Known credentials go on at once, without leaving the server's thread.
        if (m_server.passedBefore(m_users, digest))
            return route(true);
        // Lets the cap close the session again while it waits for bcrypt.
        setPhase(Phase::Checking);
        m_server.startChecker();
        // The handler's shared pointer keeps the session and m_users alive during the check.
        // m_users cannot change meanwhile, because no further head is read before this request is
        // answered.
        asio::post(m_server.checker, [self = shared_from_this(), c = *credentials, digest = std::move(digest)] {
            // One given up at the cap meanwhile costs no check.
            const bool passed = !self->m_closed.load() && self->m_users->checkPassword(c.user, c.password);
            // The outcome goes back to the server's thread, where the phase, the cache and the
            // stream are used.
            asio::post(self->m_server.io, [self, passed, digest] { self->onChecked(passed, digest); });
        });
    }

    void onChecked(bool passed, const QByteArray& digest)
    {
        // Closed while the check ran: there is no connection left to answer on.
        if (m_phase == Phase::Closed)
            return;
        setPhase(Phase::Answering);
        if (!passed)
            return unauthorized();
        // Filed under the configuration that checked it. If a reload came during the check, the
        // next request carries another pointer and is checked anew.
        m_server.rememberPassed(m_users, digest);
        route(true);
    }

    void unauthorized()
    {
        ++m_server.unauthorized;
        // Without an unread body the connection may stay open, so the client can send the request
        // again with credentials.
        answer(http::status::unauthorized, "Unauthorized\n", headOnly(), !keepsAlive(), http::field::www_authenticate,
               "Basic");
    }

    void route(bool authenticated)
    {
        const auto& request = m_parser->get();
        const bool head = headOnly();
        beast::string_view target = request.target();
        beast::string_view query;
        // "/metrics?site=a" becomes the target "/metrics" and the query "site=a"; both stay views
        // into the parser's request.
        if (const auto q = target.find('?'); q != beast::string_view::npos) {
            query = target.substr(q + 1);
            target = target.substr(0, q);
        }
        // Taken out before the method check below, which would refuse its POST.
        if (target == "/acknowledge")
            return acknowledgeRoute(authenticated, query);
        const bool keepAlive = request.keep_alive();
        // Closes after the answer, as such a request may carry a body that nobody reads.
        if (request.method() != http::verb::get && !head)
            return answer(http::status::method_not_allowed, "Only GET and HEAD\n", false, true, http::field::allow,
                          "GET, HEAD");
        if (!m_parser->is_done()) {
            // A GET with a body: nothing here reads one.
            ++m_server.badRequests;
            return answer(http::status::bad_request, "A request body is not taken\n", false, true);
        }
        std::optional<MetricsDocument> document;
        if (target == "/metrics")
            document = MetricsDocument::Prometheus;
        else if (target == "/status")
            document = MetricsDocument::Status;
        if (!document)
            return answer(http::status::not_found, "Not found: /metrics and /status are served\n", head, !keepAlive);
        std::optional<QByteArray> body;
        try {
            // Without a source the body stays empty and the answer is 404, the same as when
            // render() gives none for the site asked for.
            if (m_server.source)
                body = m_server.source->render(*document, queryOf(query));
        } catch (...) {
            return answer(http::status::internal_server_error, "The metrics could not be rendered\n", head, true);
        }
        if (!body)
            return answer(http::status::not_found, "Not found: no site of that name\n", head, !keepAlive);
        answer(http::status::ok, body->toStdString(), head, !keepAlive, http::field::unknown, {},
               *document == MetricsDocument::Prometheus ? "text/plain; version=0.0.4; charset=utf-8"
                                                        : "application/json");
    }

    void acknowledgeRoute(bool authenticated, beast::string_view query)
    {
        if (m_parser->get().method() != http::verb::post)
            return answer(http::status::method_not_allowed, "Only POST\n", false, true, http::field::allow, "POST");
        // A listener on loopback is reached only from this machine, whose
        // users can end the Watcher anyway; any other must know who asks.
        if (!authenticated && !m_clientVerified && !m_server.bound.address().is_loopback()) {
            ++m_server.forbidden;
            return answer(http::status::forbidden,
                          "Forbidden: acknowledging needs a user of the web configuration, a client certificate "
                          "it checks, or a listener on loopback\n",
                          false, !keepsAlive());
        }
        // Copied, because the query is needed again after the body has been read, when this call
        // has long returned.
        m_query.assign(query.data(), query.size());
        if (m_parser->is_done())
            return acknowledge();
        // Read, within the same deadline, and dropped.
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // A chunked body declares no length, so it can pass the limit only here and not at the
            // head.
            if (ec == http::error::body_limit) {
                ++self->m_server.badRequests;
                return self->answer(http::status::payload_too_large, "Request body too large\n", false, true);
            }
            if (ec)
                return self->ended(ec);
            self->acknowledge();
        };
        std::visit([&](auto& s) { http::async_read(s, m_buffer, *m_parser, std::move(done)); }, m_stream);
    }

    void acknowledge()
    {
        const bool keepAlive = m_parser->get().keep_alive();
        const auto request = acknowledgeQuery(m_query);
        if (!request) {
            ++m_server.badRequests;
            return answer(http::status::bad_request, "Bad request: POST /acknowledge?site=NAME&rule=RULE\n", false,
                          !keepAlive);
        }
        // Comes after the query check, so a malformed request is answered 400 even where no
        // handler is set.
        if (!m_server.acknowledge)
            return answer(http::status::not_found, "Not found: nothing is acknowledged here\n", false, !keepAlive);
        // The host answers from its own thread; until then nothing reads
        // from the connection, so the deadline is kept by a timer.
        m_awaiting = true;
        m_wait.expires_after(std::chrono::milliseconds(m_server.limits.requestDeadlineMs));
        // Cancelling the timer also runs this handler, with an error, which is then ignored. Until
        // it runs, its shared pointer is what keeps the session alive.
        m_wait.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->onAcknowledged(std::nullopt);
        });
        // The host may keep the reply longer than the connection or the server lasts. A weak
        // pointer lets it do so without holding the session, and a reply that comes after the
        // session's end does nothing.
        std::weak_ptr<Session> weak = shared_from_this();
        try {
            m_server.acknowledge(*request, [weak](AcknowledgeAnswer a) {
                if (const auto self = weak.lock())
                    asio::post(self->m_server.io, [self, a] { self->onAcknowledged(a); });
            });
        } catch (...) {
            // Cleared so that a reply already given before the exception finds nothing waiting.
            m_awaiting = false;
            m_wait.cancel();
            answer(http::status::internal_server_error, "The acknowledgement could not be handed over\n", false, true);
        }
    }

    void onAcknowledged(std::optional<AcknowledgeAnswer> a)
    {
        // The reply and the timer both end here, and the first of them to come clears m_awaiting
        // and answers. A session evicted or closed meanwhile is left alone.
        if (!m_awaiting || m_phase == Phase::Closed)
            return;
        m_awaiting = false;
        m_wait.cancel();
        const bool closeAfter = !m_parser->get().keep_alive();
        // No value means that the timer ran out. The host may still carry the acknowledgement out,
        // as nothing here takes it back.
        if (!a)
            return answer(http::status::service_unavailable, "The acknowledgement was not answered in time\n", false,
                          true);
        switch (*a) {
        case AcknowledgeAnswer::Accepted: return answer(http::status::accepted, "Accepted\n", false, closeAfter);
        case AcknowledgeAnswer::UnknownSite:
            return answer(http::status::not_found, "Not found: no site of that name\n", false, closeAfter);
        case AcknowledgeAnswer::UnknownRule:
            return answer(http::status::not_found, "Not found: no rule of that name\n", false, closeAfter);
        // Leaves the switch for the 500 below.
        case AcknowledgeAnswer::Failed: break;
        }
        answer(http::status::internal_server_error, "The acknowledgement could not be taken\n", false, true);
    }

    void answer(http::status status, std::string body, bool headOnly, bool closeAfter,
                http::field extra = http::field::unknown, beast::string_view extraValue = {},
                const char* type = "text/plain; charset=utf-8")
    {
        // 11 stands for HTTP/1.1. The write refers to the response until it ends, so its handler
        // holds a share of it.
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::server, "kx53");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        if (extra != http::field::unknown)
            response->set(extra, extraValue);
        response->keep_alive(!closeAfter);
        // Taken before the body is moved or left out: a HEAD gets the Content-Length its GET would
        // have, with no body after it.
        const std::size_t length = body.size();
        if (!headOnly)
            response->body() = std::move(body);
        response->content_length(length);
        // A new deadline for the write, so time spent on reading or checking does not shorten it.
        lowest().expires_after(std::chrono::milliseconds(m_server.limits.requestDeadlineMs));
        auto done = [self = shared_from_this(), response, closeAfter](beast::error_code ec, std::size_t) {
            // Counts a finished write whether it worked or not.
            ++self->m_server.answered;
            if (ec || closeAfter)
                return self->close();
            // Starts the next round on the same connection, beginning with what the buffer already
            // holds.
            self->readHead();
        };
        std::visit([&](auto& s) { http::async_write(s, *response, std::move(done)); }, m_stream);
    }

    // Can run twice: closing the socket ends the pending operation as aborted, and its handler may
    // call this again. By then the session is off the list and the socket calls have no effect.
    void close()
    {
        // Set first, so that a check still waiting for its turn sees it and skips bcrypt.
        m_closed = true;
        unlist();
        beast::error_code ignored;
        // The client may be gone already, so an error here changes nothing.
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    // The one in force when the connection came, whose TLS it speaks;
    // before the stream, which is made with its context.
    std::shared_ptr<const WebSecurity> m_security;
    std::shared_ptr<const WebSecurity> m_users; // in force at the request's head
    std::variant<PlainStream, TlsStream> m_stream;
    MetricsServer::Impl& m_server;
    // This session's node in the list, end() once it is taken off. Removing other sessions leaves
    // a list's iterators valid.
    std::list<Session*>::iterator m_place;
    Phase m_phase = Phase::Waiting;
    Clock::time_point m_waitingSince = Clock::now();
    // Kept from one request to the next, as a read can bring in the start of the following one. It
    // holds the head limit and 1024 bytes more.
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    bool m_clientVerified = false; // a client certificate checked against the client CA
    std::string m_query;           // of the acknowledgement waiting for its body
    asio::steady_timer m_wait;     // the host's answer to an acknowledgement
    // True from handing an acknowledgement over until the reply, the timer or an exception settles
    // it.
    bool m_awaiting = false;
    std::atomic<bool> m_closed{false}; // read by the password check's thread
};

} // namespace

// The phase counts before the time: a session Waiting for 1 s is given up before one ReadingHead
// for 20 s, and within a phase the one that began first goes. Returns null when every session is
// being answered, and the new connection is then refused.
Session* MetricsServer::Impl::longestWaiting() const
{
    Session* found = nullptr;
    for (Session* s : sessions) {
        if (s->phase() >= Phase::Answering)
            continue;
        if (!found || s->phase() < found->phase()
            || (s->phase() == found->phase() && s->waitingSince() < found->waitingSince()))
            found = s;
    }
    return found;
}

void MetricsServer::Impl::accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // The acceptor was closed, and with this return the loop of accepts ends.
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors, most likely: waiting lets connections end.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code e) {
                if (!e)
                    accept();
            });
            // The timer starts the next accept. Going on here would fail again at once and keep
            // the thread busy.
            return;
        }
        ++accepted;
        bool room = open.load() < limits.maxConnections;
        if (!room) {
            if (Session* victim = longestWaiting()) {
                // Takes the session off the list and lowers `open` at once, before its aborted
                // handler has run, so the count is right for the one that comes in.
                victim->evict();
                room = true;
            }
        }
        if (room) {
            // The temporary pointer ends with this line; the first pending operation holds the
            // session from then on.
            std::make_shared<Session>(std::move(socket), *this, currentSecurity())->start();
        } else {
            // Closed without an HTTP answer.
            ++refusedOverCap;
            beast::error_code ignored;
            socket.close(ignored);
        }
        // One accept is pending at a time, and the next starts only after this connection is
        // placed, so `open` is up to date when it is compared.
        accept();
    });
}

MetricsServer::MetricsServer(std::shared_ptr<const MetricsSource> source, const MetricsServerLimits& limits)
    : m_impl(std::make_unique<Impl>(std::move(source), limits))
{
}

MetricsServer::~MetricsServer()
{
    // Lets the handler now running finish and starts no other. Those left over are destroyed with
    // the io_context, and the sessions they hold with them.
    m_impl->io.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    // The server's thread has ended, so it starts no checker now.
    m_impl->checkerWork.reset();
    // Checks still in the queue are not run. One already in bcrypt ends first, and the join waits
    // for it; the io_context it posts to still exists then.
    m_impl->checker.stop();
    if (m_impl->checkerThread.joinable())
        m_impl->checkerThread.join();
}

void MetricsServer::setSecurity(std::shared_ptr<const WebSecurity> security)
{
    // May be called while the server runs. An open connection keeps its TLS but meets the new
    // users at its next request.
    const std::lock_guard lock(m_impl->securityLock);
    m_impl->security = std::move(security);
}

void MetricsServer::setAcknowledgeHandler(AcknowledgeHandler handler) { m_impl->acknowledge = std::move(handler); }

QString MetricsServer::adopt(int descriptor)
{
    const auto failure
        = [](const QString& why) { return QStringLiteral("cannot serve on the socket systemd passed: ") + why; };
    // Either one shows that the acceptor is in use or being retried on the server's thread.
    if (m_impl->thread.joinable() || m_impl->listening.load())
        return failure(QStringLiteral("already listening"));
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // The acceptor has to be told the address family when it takes a descriptor over, and only the
    // socket itself knows it.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failure(QString::fromLocal8Bit(std::strerror(errno)));
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6)
        return failure(QStringLiteral("not a TCP socket (ListenStream= takes HOST:PORT)"));
    beast::error_code ec;
    m_impl->acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), descriptor, ec);
    if (!ec)
        m_impl->bound = m_impl->acceptor.local_endpoint(ec);
    if (ec) {
        // Not closed: the descriptor is still the caller's.
        if (m_impl->acceptor.is_open())
            m_impl->acceptor.release(ec);
        return failure(QString::fromStdString(ec.message()));
    }
    // Set after `bound` is written, because other threads read `bound` once they see this true.
    m_impl->listening.store(true);
    // Queued before the thread starts, so that io.run() finds work and does not return at once.
    m_impl->accept();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
    return {};
}

// Runs on the caller's thread for the first try and on the server's for the later ones, never on
// both at once. Resolving blocks whichever it is.
QString MetricsServer::Impl::bind(const ListenAddress& address)
{
    // Shortened for the messages only; the name is resolved in full.
    const QString host = address.host.left(80);
    const QString named = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(address.port);
    auto failure = [&named](const std::string& why) {
        return QStringLiteral("cannot listen on %1: %2").arg(named, QString::fromStdString(why));
    };
    if (listening.load())
        return failure("already listening");
    beast::error_code ec;
    tcp::resolver resolver(io);
    const auto found = resolver.resolve(address.host.toStdString(), std::to_string(address.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec)
        return failure(ec.message());
    // A name can have several addresses. The first that can be opened, bound and listened on is
    // kept, and when none can, the last one's error is told.
    for (const auto& entry : found) {
        // Left open by the address before, which failed at a later step.
        if (acceptor.is_open())
            acceptor.close(ec);
        acceptor.open(entry.endpoint().protocol(), ec);
        // Lets the port be bound while connections of an earlier run still linger in TIME_WAIT.
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            break;
    }
    // With no address in the result the loop does not run and ec stays clear, so the closed
    // acceptor is what tells. Closing it readies it for another try.
    if (ec || !acceptor.is_open()) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return failure(ec ? ec.message() : std::string("no address found"));
    }
    // Asked of the socket, because for port 0 this is the port the system chose.
    bound = acceptor.local_endpoint(ec);
    listening.store(true);
    accept();
    return {};
}

void MetricsServer::Impl::tryAgain(const ListenAddress& address, std::chrono::milliseconds interval,
                                   const std::function<void(const QString&)>& failed,
                                   const std::function<void(const QString&)>& done)
{
    again.expires_after(interval);
    // Copies the address and the callbacks, which the caller's references may not outlive.
    again.async_wait([=, this](beast::error_code ec) {
        if (ec)
            return;
        if (const QString why = bind(address); !why.isEmpty()) {
            failed(why);
            // Sets the timer again for the same interval, and so on until a bind succeeds.
            return tryAgain(address, interval, failed, done);
        }
        // The pending accept now keeps io.run() going.
        work.reset();
        // Called on the server's thread, as `failed` is.
        done(endpointText(bound));
    });
}

QString MetricsServer::listen(const ListenAddress& address)
{
    // The retries own the acceptor on the server's thread, so a bind from here would touch it at
    // the same time.
    if (m_impl->thread.joinable() && !m_impl->listening.load())
        return QStringLiteral("cannot listen: already trying again");
    const QString why = m_impl->bind(address);
    // After a failed bind no thread is started, which leaves the way open for keepTrying().
    if (why.isEmpty())
        m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
    return why;
}

void MetricsServer::keepTrying(const ListenAddress& address, std::chrono::milliseconds interval,
                               std::function<void(const QString&)> failed, std::function<void(const QString&)> bound)
{
    // Does nothing when the server already listens or tries; neither callback is called then.
    if (m_impl->thread.joinable())
        return;
    m_impl->work.emplace(m_impl->io.get_executor());
    // The timer is set before the thread exists, so the two do not touch it together.
    m_impl->tryAgain(address, interval, failed, bound);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

// `bound` is read only after `listening` is seen true; until then the port is 0 and boundAddress()
// is empty.
std::uint16_t MetricsServer::port() const { return m_impl->listening.load() ? m_impl->bound.port() : 0; }

QString MetricsServer::boundAddress() const
{
    return m_impl->listening.load() ? endpointText(m_impl->bound) : QString();
}

MetricsServer::Counts MetricsServer::counts() const
{
    // In the order of the fields of Counts. Each is read by itself, so under load the numbers can
    // be from slightly different moments.
    return {m_impl->accepted.load(),     m_impl->evicted.load(),     m_impl->refusedOverCap.load(),
            m_impl->answered.load(),     m_impl->badRequests.load(), m_impl->failedHandshakes.load(),
            m_impl->unauthorized.load(), m_impl->forbidden.load()};
}

int MetricsServer::openConnections() const { return m_impl->open.load(); }

int MetricsServer::connectionsInRequest() const { return m_impl->inHead.load(); }

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <optional>
#include <thread>

namespace kx53 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

QString parseListenAddress(const QString& text, ListenAddress& out)
{
    const QString t = text.trimmed();
    QString host;
    QString portText;
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close < 0 || close + 1 >= t.size() || t[close + 1] != u':')
            return QStringLiteral("\"%1\" is not [IPv6-ADDRESS]:PORT").arg(text.left(80));
        host = t.mid(1, close - 1);
        portText = t.mid(close + 2);
    } else if (const qsizetype colon = t.lastIndexOf(u':'); colon >= 0) {
        host = t.left(colon);
        portText = t.mid(colon + 1);
        if (host.contains(u':'))
            return QStringLiteral("\"%1\": write an IPv6 address in brackets, [::1]:PORT").arg(text.left(80));
    } else {
        host = QStringLiteral("127.0.0.1");
        portText = t;
    }
    if (host.isEmpty())
        return QStringLiteral("\"%1\" names no address: write 127.0.0.1:PORT for this machine only, "
                              "0.0.0.0:PORT for every address")
            .arg(text.left(80));
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535 || portText.isEmpty() || !portText.front().isDigit())
        return QStringLiteral("\"%1\" is not HOST:PORT with a port from 0 to 65535").arg(text.left(80));
    out.host = host;
    out.port = static_cast<std::uint16_t>(port);
    return {};
}

namespace {

QString endpointText(const tcp::endpoint& e)
{
    const QString host = QString::fromStdString(e.address().to_string());
    return (e.address().is_v6() ? u'[' + host + u']' : host) + u':' + QString::number(e.port());
}

class Session;

} // namespace

struct MetricsServer::Impl {
    Impl(std::shared_ptr<const MetricsSource> s, const MetricsServerLimits& l)
        : source(std::move(s)), limits(l), acceptor(io), retry(io), again(io)
    {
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

    std::atomic<std::uint64_t> accepted{0}, evicted{0}, refusedOverCap{0}, answered{0}, badRequests{0};
    std::atomic<int> open{0};
    std::atomic<int> inHead{0};

    // Resolves, binds and starts accepting; empty, or why not.
    QString bind(const ListenAddress& address);
    void tryAgain(const ListenAddress& address, std::chrono::milliseconds interval,
                  const std::function<void(const QString&)>& failed, const std::function<void(const QString&)>& done);
    void accept();
    Session* longestWaiting() const;
};

namespace {

using Clock = std::chrono::steady_clock;

// What a connection is doing, in the order a connection is given up at the
// cap: one between requests first, then one in the middle of a request head;
// one being answered never.
enum class Phase { Waiting, ReadingHead, Answering, Closed };

MetricsQuery queryOf(beast::string_view query)
{
    MetricsQuery q;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const beast::string_view item = query.substr(0, amp);
        query = amp == beast::string_view::npos ? beast::string_view() : query.substr(amp + 1);
        if (item.substr(0, 5) == "site=" && !q.site) {
            const QByteArray raw(item.data() + 5, static_cast<qsizetype>(item.size() - 5));
            q.site = QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
        }
    }
    return q;
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, MetricsServer::Impl& server)
        : m_stream(std::move(socket)), m_server(server), m_buffer(server.limits.headLimitBytes + 1024)
    {
        m_place = m_server.sessions.insert(m_server.sessions.end(), this);
        ++m_server.open;
    }
    ~Session() { unlist(); }

    void start() { readHead(); }

    Phase phase() const { return m_phase; }
    Clock::time_point waitingSince() const { return m_waitingSince; }

    // Closed to make room: whatever it was waiting for ends as aborted.
    void evict()
    {
        ++m_server.evicted;
        close();
    }

private:
    void setPhase(Phase next)
    {
        if (m_phase == Phase::ReadingHead)
            --m_server.inHead;
        if (next == Phase::ReadingHead)
            ++m_server.inHead;
        m_phase = next;
    }

    void unlist()
    {
        if (m_place == m_server.sessions.end())
            return;
        setPhase(Phase::Closed);
        m_server.sessions.erase(m_place);
        m_place = m_server.sessions.end();
        --m_server.open;
    }

    void readHead()
    {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.limits.headLimitBytes));
        m_parser->body_limit(0);
        // One deadline for the whole head, however slowly it comes.
        m_stream.expires_after(std::chrono::milliseconds(m_server.limits.requestDeadlineMs));
        m_waitingSince = Clock::now();
        if (m_buffer.size() > 0)
            return readRestOfHead(); // the next request came with the last one
        // The first bytes are read apart, so that the cap can tell a
        // connection between requests from one in the middle of a head.
        setPhase(Phase::Waiting);
        m_stream.async_read_some(m_buffer.prepare(std::min<std::size_t>(1024, m_buffer.max_size())),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     self->m_buffer.commit(n);
                                     if (ec)
                                         return self->ended(ec);
                                     self->readRestOfHead();
                                 });
    }

    void readRestOfHead()
    {
        setPhase(Phase::ReadingHead);
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    // A read that ended without a request.
    void ended(beast::error_code ec)
    {
        if (ec == beast::error::timeout)
            ++m_server.badRequests;
        close();
    }

    void onHead(beast::error_code ec)
    {
        setPhase(Phase::Answering);
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset
            || ec == asio::error::operation_aborted || ec == beast::error::timeout)
            return ended(ec);
        if (ec) {
            ++m_server.badRequests;
            const bool tooLarge = ec == http::error::header_limit || ec == http::error::buffer_overflow;
            return answer(tooLarge ? http::status::request_header_fields_too_large : http::status::bad_request,
                          "text/plain; charset=utf-8", tooLarge ? "Request head too large\n" : "Bad request\n", false,
                          true, {});
        }
        const auto& request = m_parser->get();
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head)
            return answer(http::status::method_not_allowed, "text/plain; charset=utf-8", "Only GET and HEAD\n", false,
                          true, "GET, HEAD");
        if (!m_parser->is_done()) {
            // A GET with a body: nothing here reads one.
            ++m_server.badRequests;
            return answer(http::status::bad_request, "text/plain; charset=utf-8", "A request body is not taken\n",
                          false, true, {});
        }
        beast::string_view target = request.target();
        beast::string_view query;
        if (const auto q = target.find('?'); q != beast::string_view::npos) {
            query = target.substr(q + 1);
            target = target.substr(0, q);
        }
        const bool keepAlive = request.keep_alive();
        std::optional<MetricsDocument> document;
        if (target == "/metrics")
            document = MetricsDocument::Prometheus;
        else if (target == "/status")
            document = MetricsDocument::Status;
        if (!document)
            return answer(http::status::not_found, "text/plain; charset=utf-8",
                          "Not found: /metrics and /status are served\n", head, !keepAlive, {});
        std::optional<QByteArray> body;
        try {
            if (m_server.source)
                body = m_server.source->render(*document, queryOf(query));
        } catch (...) {
            return answer(http::status::internal_server_error, "text/plain; charset=utf-8",
                          "The metrics could not be rendered\n", head, true, {});
        }
        if (!body)
            return answer(http::status::not_found, "text/plain; charset=utf-8", "Not found: no site of that name\n",
                          head, !keepAlive, {});
        answer(http::status::ok,
               *document == MetricsDocument::Prometheus ? "text/plain; version=0.0.4; charset=utf-8"
                                                        : "application/json",
               body->toStdString(), head, !keepAlive, {});
    }

    void answer(http::status status, const char* type, std::string body, bool headOnly, bool closeAfter,
                beast::string_view allow)
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::server, "kx53");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        if (!allow.empty())
            response->set(http::field::allow, allow);
        response->keep_alive(!closeAfter);
        const std::size_t length = body.size();
        if (!headOnly)
            response->body() = std::move(body);
        response->content_length(length);
        m_stream.expires_after(std::chrono::milliseconds(m_server.limits.requestDeadlineMs));
        http::async_write(m_stream, *response,
                          [self = shared_from_this(), response, closeAfter](beast::error_code ec, std::size_t) {
                              ++self->m_server.answered;
                              if (ec || closeAfter)
                                  return self->close();
                              self->readHead();
                          });
    }

    void close()
    {
        unlist();
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    MetricsServer::Impl& m_server;
    std::list<Session*>::iterator m_place;
    Phase m_phase = Phase::Waiting;
    Clock::time_point m_waitingSince = Clock::now();
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_parser;
};

} // namespace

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
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors, most likely: waiting lets connections end.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code e) {
                if (!e)
                    accept();
            });
            return;
        }
        ++accepted;
        bool room = open.load() < limits.maxConnections;
        if (!room) {
            if (Session* victim = longestWaiting()) {
                victim->evict();
                room = true;
            }
        }
        if (room) {
            std::make_shared<Session>(std::move(socket), *this)->start();
        } else {
            ++refusedOverCap;
            beast::error_code ignored;
            socket.close(ignored);
        }
        accept();
    });
}

MetricsServer::MetricsServer(std::shared_ptr<const MetricsSource> source, const MetricsServerLimits& limits)
    : m_impl(std::make_unique<Impl>(std::move(source), limits))
{
}

MetricsServer::~MetricsServer()
{
    m_impl->io.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

QString MetricsServer::Impl::bind(const ListenAddress& address)
{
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
    for (const auto& entry : found) {
        if (acceptor.is_open())
            acceptor.close(ec);
        acceptor.open(entry.endpoint().protocol(), ec);
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            break;
    }
    if (ec || !acceptor.is_open()) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return failure(ec ? ec.message() : std::string("no address found"));
    }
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
    again.async_wait([=, this](beast::error_code ec) {
        if (ec)
            return;
        if (const QString why = bind(address); !why.isEmpty()) {
            failed(why);
            return tryAgain(address, interval, failed, done);
        }
        work.reset();
        done(endpointText(bound));
    });
}

QString MetricsServer::listen(const ListenAddress& address)
{
    if (m_impl->thread.joinable() && !m_impl->listening.load())
        return QStringLiteral("cannot listen: already trying again");
    const QString why = m_impl->bind(address);
    if (why.isEmpty())
        m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
    return why;
}

void MetricsServer::keepTrying(const ListenAddress& address, std::chrono::milliseconds interval,
                               std::function<void(const QString&)> failed, std::function<void(const QString&)> bound)
{
    if (m_impl->thread.joinable())
        return;
    m_impl->work.emplace(m_impl->io.get_executor());
    m_impl->tryAgain(address, interval, failed, bound);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

std::uint16_t MetricsServer::port() const { return m_impl->listening.load() ? m_impl->bound.port() : 0; }

QString MetricsServer::boundAddress() const
{
    return m_impl->listening.load() ? endpointText(m_impl->bound) : QString();
}

MetricsServer::Counts MetricsServer::counts() const
{
    return {m_impl->accepted.load(), m_impl->evicted.load(), m_impl->refusedOverCap.load(), m_impl->answered.load(),
            m_impl->badRequests.load()};
}

int MetricsServer::openConnections() const { return m_impl->open.load(); }

int MetricsServer::connectionsInRequest() const { return m_impl->inHead.load(); }

} // namespace kx53

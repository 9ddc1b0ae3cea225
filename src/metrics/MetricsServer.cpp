// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/MetricsServer.h"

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
#include <mutex>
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

} // namespace

struct MetricsServer::Impl {
    explicit Impl(const MetricsServerLimits& l) : limits(l), acceptor(io), retry(io) {}

    MetricsServerLimits limits;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer retry; // an accept that failed for want of descriptors tries again later
    std::thread thread;
    tcp::endpoint bound; // set before the thread starts, read only after

    mutable std::mutex bodiesLock;
    std::shared_ptr<const MetricsBodies> bodies = std::make_shared<const MetricsBodies>();

    std::atomic<std::uint64_t> accepted{0}, refusedOverCap{0}, answered{0}, badRequests{0};
    std::atomic<int> open{0};

    std::shared_ptr<const MetricsBodies> current() const
    {
        const std::lock_guard lock(bodiesLock);
        return bodies;
    }

    void accept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, MetricsServer::Impl& server)
        : m_stream(std::move(socket)), m_server(server), m_buffer(server.limits.headLimitBytes + 1024)
    {
        ++m_server.open;
    }
    ~Session() { --m_server.open; }

    void start() { readHead(); }

private:
    void readHead()
    {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.limits.headLimitBytes));
        m_parser->body_limit(0);
        m_stream.expires_after(std::chrono::milliseconds(m_server.limits.requestDeadlineMs));
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    void onHead(beast::error_code ec)
    {
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset
            || ec == asio::error::operation_aborted)
            return close();
        if (ec == beast::error::timeout) {
            ++m_server.badRequests;
            return close();
        }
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
        if (const auto q = target.find('?'); q != beast::string_view::npos)
            target = target.substr(0, q);
        const bool keepAlive = request.keep_alive();
        const auto bodies = m_server.current();
        if (target == "/metrics")
            return answer(http::status::ok, "text/plain; version=0.0.4; charset=utf-8", bodies->metrics.toStdString(),
                          head, !keepAlive, {});
        if (target == "/status")
            return answer(http::status::ok, "application/json", bodies->status.toStdString(), head, !keepAlive, {});
        answer(http::status::not_found, "text/plain; charset=utf-8", "Not found: /metrics and /status are served\n",
               head, !keepAlive, {});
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
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    MetricsServer::Impl& m_server;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_parser;
};

} // namespace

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
        if (open.load() >= limits.maxConnections) {
            ++refusedOverCap;
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<Session>(std::move(socket), *this)->start();
        }
        accept();
    });
}

MetricsServer::MetricsServer(const MetricsServerLimits& limits) : m_impl(std::make_unique<Impl>(limits)) {}

MetricsServer::~MetricsServer()
{
    m_impl->io.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

QString MetricsServer::listen(const ListenAddress& address)
{
    const QString named = (address.host.contains(u':') ? u'[' + address.host + u']' : address.host) + u':'
        + QString::number(address.port);
    auto failure = [&named](const std::string& why) {
        return QStringLiteral("cannot listen on %1: %2").arg(named, QString::fromStdString(why));
    };
    if (m_impl->thread.joinable())
        return failure("already listening");
    beast::error_code ec;
    tcp::resolver resolver(m_impl->io);
    const auto found = resolver.resolve(address.host.toStdString(), std::to_string(address.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec)
        return failure(ec.message());
    for (const auto& entry : found) {
        tcp::acceptor& a = m_impl->acceptor;
        if (a.is_open())
            a.close(ec);
        a.open(entry.endpoint().protocol(), ec);
        if (!ec)
            a.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            a.bind(entry.endpoint(), ec);
        if (!ec)
            a.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            break;
    }
    if (ec || !m_impl->acceptor.is_open())
        return failure(ec ? ec.message() : std::string("no address found"));
    m_impl->bound = m_impl->acceptor.local_endpoint(ec);
    m_impl->accept();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
    return {};
}

std::uint16_t MetricsServer::port() const { return m_impl->thread.joinable() ? m_impl->bound.port() : 0; }

QString MetricsServer::boundAddress() const
{
    return m_impl->thread.joinable() ? endpointText(m_impl->bound) : QString();
}

void MetricsServer::publish(MetricsBodies bodies)
{
    auto next = std::make_shared<const MetricsBodies>(std::move(bodies));
    const std::lock_guard lock(m_impl->bodiesLock);
    m_impl->bodies.swap(next);
    // The old bodies are freed outside the lock, as `next` leaves scope.
}

MetricsServer::Counts MetricsServer::counts() const
{
    return {m_impl->accepted.load(), m_impl->refusedOverCap.load(), m_impl->answered.load(),
            m_impl->badRequests.load()};
}

int MetricsServer::openConnections() const { return m_impl->open.load(); }

} // namespace kx53

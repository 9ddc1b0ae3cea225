// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A TLS connection of the metrics listener, as the server's HTTP code sees
// it: a stream Beast reads requests from and writes answers to. The TLS
// itself is the web module's (TlsConnection, made by WebSecurity), so that
// the server's code links no TLS library; only this thin seam is between.
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kx53 {

// A callable that may only be moved, as the handlers of Asio's operations
// are: std::function wants to copy them.
template <class Signature> class UniqueFunction;

template <class... Args> class UniqueFunction<void(Args...)> {
public:
    UniqueFunction() = default;
    template <class F>
    explicit UniqueFunction(F&& f) : m_callable(std::make_unique<Callable<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }
    void operator()(Args... args) { m_callable->call(std::forward<Args>(args)...); }
    explicit operator bool() const { return m_callable != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call(Args... args) = 0;
    };
    template <class F> struct Callable final : Base {
        explicit Callable(F&& f) : f(std::move(f)) {}
        explicit Callable(const F& f) : f(f) {}
        void call(Args... args) override { f(std::forward<Args>(args)...); }
        F f;
    };
    std::unique_ptr<Base> m_callable;
};

// The TLS of one accepted connection, over the TCP stream it owns. Each
// operation ends by calling its handler once, from the stream's executor.
class TlsConnection {
public:
    using Done = UniqueFunction<void(boost::beast::error_code)>;
    using Transferred = UniqueFunction<void(boost::beast::error_code, std::size_t)>;

    virtual ~TlsConnection() = default;
    virtual boost::beast::tcp_stream& lowest() = 0;
    virtual void handshake(Done done) = 0;
    virtual void readSome(boost::asio::mutable_buffer buffer, Transferred done) = 0;
    virtual void writeSome(boost::asio::const_buffer buffer, Transferred done) = 0;
    // After the handshake: the client showed a certificate the client CA signed.
    virtual bool clientVerified() = 0;
    // The client went without closing its TLS: for a connection between
    // requests, an end like any other.
    virtual bool isTruncation(const boost::beast::error_code& ec) const = 0;
};

// Beast's asynchronous read and write stream over a TlsConnection.
class TlsStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;

    explicit TlsStream(std::unique_ptr<TlsConnection> connection) : m_connection(std::move(connection)) {}

    executor_type get_executor() { return m_connection->lowest().get_executor(); }
    next_layer_type& next_layer() { return m_connection->lowest(); }
    TlsConnection& connection() { return *m_connection; }

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler)
    {
        boost::asio::mutable_buffer first;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it)
            if (boost::asio::mutable_buffer b(*it); b.size() > 0) {
                first = b;
                break;
            }
        return boost::asio::async_initiate<ReadHandler, void(boost::beast::error_code, std::size_t)>(
            [this](auto&& h, boost::asio::mutable_buffer into) {
                m_connection->readSome(into, TlsConnection::Transferred(std::move(h)));
            },
            handler, first);
    }

    // The pieces an answer is written from (its head's fields, its body) go
    // out together, in as few TLS records as they fit in, not one apiece.
    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler)
    {
        m_out.clear();
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && m_out.size() < kWriteChunk; ++it) {
            const boost::asio::const_buffer b(*it);
            const std::size_t n = std::min(b.size(), kWriteChunk - m_out.size());
            const auto* bytes = static_cast<const char*>(b.data());
            m_out.insert(m_out.end(), bytes, bytes + n);
        }
        return boost::asio::async_initiate<WriteHandler, void(boost::beast::error_code, std::size_t)>(
            [this](auto&& h) {
                m_connection->writeSome(boost::asio::buffer(m_out), TlsConnection::Transferred(std::move(h)));
            },
            handler);
    }

private:
    static constexpr std::size_t kWriteChunk = 16 * 1024; // a TLS record's most
    std::unique_ptr<TlsConnection> m_connection;
    std::vector<char> m_out; // Beast writes one piece at a time on a stream
};

} // namespace kx53

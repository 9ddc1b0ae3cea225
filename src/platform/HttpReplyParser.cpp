#include "platform/HttpReplyParser.h"

// The parser's optional Content-Length trips a false maybe-uninitialized
// warning in sanitizer builds.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace kx53 {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

std::string_view view(string_view s) { return {s.data(), s.size()}; }

// Set on the parser when the sink threw or declined the body, so that the
// parser stops where it is; the real cause is kept beside it.
error_code stopCode() { return boost::system::errc::make_error_code(boost::system::errc::operation_canceled); }

} // namespace

class HttpReplyParser::Impl final : public http::basic_parser<false> {
public:
    Impl(HttpReplySink& sink, std::uint32_t headerLimit) : m_sink(sink), m_limit(headerLimit)
    {
        // Pages of any size must stream through; memory is bounded by the
        // unparsed remainder, which is checked against m_limit instead. The
        // largest count, not "none": this parser version compares a
        // Content-Length against an empty limit as if it were exceeded.
        body_limit(std::numeric_limits<std::uint64_t>::max());
        header_limit(headerLimit);
        eager(true);
    }

    HttpReplyParser::State feed(const char* data, std::size_t len)
    {
        if (m_state != State::Incomplete)
            return m_state;
        // The parser itself may hold a status line back until the whole header
        // is there; whether one has arrived is a matter of its line end.
        if (!m_firstLineEnded && std::memchr(data, '\n', len))
            m_firstLineEnded = true;
        const char* p = data;
        std::size_t n = len;
        const bool fromPending = !m_pending.empty();
        if (fromPending) {
            m_pending.append(data, len);
            p = m_pending.data();
            n = m_pending.size();
        }
        while (n > 0 && !is_done()) {
            std::uint32_t room = m_limit;
            if (!is_header_done()) {
                // The parser counts its limit afresh from where it resumes,
                // but the limit is for the whole header.
                if (m_headerBytes >= m_limit)
                    return fail(error_code(http::error::header_limit).message());
                room = static_cast<std::uint32_t>(m_limit - m_headerBytes);
                header_limit(room);
            }
            // Within one call the parser measures the status line and the
            // fields each against the full limit, and a chunk header or the
            // trailer not at all. Shown no more than the limit allows, it can
            // never take more than that, however the bytes were split up.
            const std::size_t offered = std::min<std::size_t>(n, room);
            error_code ec;
            const std::size_t used = put(boost::asio::const_buffer(p, offered), ec);
            if (!is_header_done())
                m_headerBytes += used;
            p += used;
            n -= used;
            if (checkStop())
                return m_state;
            if (ec == http::error::need_more) {
                if (offered == n + used)
                    break; // it has seen every byte there is: wait for more
                if (used == 0)
                    return fail(error_code(http::error::header_limit).message());
                continue;
            }
            if (ec)
                return fail(ec.message());
            if (used == 0)
                break;
        }
        if (is_done()) {
            m_state = State::Done;
            m_pending.clear();
            return m_state;
        }
        if (fromPending)
            m_pending.erase(0, static_cast<std::size_t>(p - m_pending.data()));
        else
            m_pending.assign(p, n);
        const std::uint64_t unparsed = m_pending.size() + (is_header_done() ? 0 : m_headerBytes);
        if (unparsed > m_limit)
            return fail(error_code(http::error::header_limit).message());
        return m_state;
    }

    HttpReplyParser::State finish()
    {
        if (m_state != State::Incomplete)
            return m_state;
        if (!got_some())
            return fail(error_code(http::error::partial_message).message());
        error_code ec;
        put_eof(ec);
        if (checkStop())
            return m_state;
        if (ec)
            return fail(ec.message());
        if (!is_done())
            return fail(error_code(http::error::partial_message).message());
        m_state = State::Done;
        return m_state;
    }

    State m_state = State::Incomplete;
    bool m_firstLineEnded = false;
    QString m_error;

protected:
    void on_request_impl(http::verb, string_view, string_view, int, error_code& ec) override
    {
        ec = http::error::bad_method;
    }

    void on_response_impl(int code, string_view reason, int, error_code& ec) override
    {
        guard(ec, [&] { m_sink.statusLine(code, view(reason)); });
    }

    void on_field_impl(http::field, string_view name, string_view value, error_code& ec) override
    {
        // Trailer fields of a chunked body are not part of the reply header.
        if (is_header_done())
            return;
        guard(ec, [&] { m_sink.field(view(name), view(value)); });
    }

    void on_header_impl(error_code& ec) override
    {
        guard(ec, [&] {
            if (!m_sink.headerDone()) {
                m_declined = true;
                ec = stopCode();
            }
        });
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

    std::size_t on_body_impl(string_view body, error_code& ec) override
    {
        guard(ec, [&] { m_sink.body(body.data(), body.size()); });
        return ec ? 0 : body.size();
    }

    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override
    {
        return on_body_impl(body, ec);
    }

    void on_finish_impl(error_code&) override {}

private:
    template <class F> void guard(error_code& ec, F&& f)
    {
        // An exception must not unwind through the parser's own frames.
        try {
            f();
        } catch (...) {
            m_thrown = std::current_exception();
            ec = stopCode();
        }
    }

    // True when the sink threw (rethrown from here) or declined the body.
    bool checkStop()
    {
        if (m_thrown) {
            m_state = State::Failed;
            m_pending.clear();
            std::rethrow_exception(std::exchange(m_thrown, nullptr));
        }
        if (m_declined) {
            m_state = State::Stopped;
            m_pending.clear();
            return true;
        }
        return false;
    }

    State fail(const std::string& text)
    {
        m_state = State::Failed;
        m_error = QString::fromStdString(text);
        m_pending.clear();
        return m_state;
    }

    HttpReplySink& m_sink;
    std::uint32_t m_limit;
    std::string m_pending; // bytes the parser needs more of before it can go on
    std::uint64_t m_headerBytes = 0;
    bool m_declined = false;
    std::exception_ptr m_thrown;
};

HttpReplyParser::HttpReplyParser(HttpReplySink& sink, std::uint32_t headerLimit)
    : d(std::make_unique<Impl>(sink, headerLimit))
{
}

HttpReplyParser::~HttpReplyParser() = default;

HttpReplyParser::State HttpReplyParser::feed(const char* data, std::size_t len) { return d->feed(data, len); }
HttpReplyParser::State HttpReplyParser::finish() { return d->finish(); }
HttpReplyParser::State HttpReplyParser::state() const { return d->m_state; }
bool HttpReplyParser::statusLineArrived() const { return d->m_firstLineEnded; }
QString HttpReplyParser::errorText() const { return d->m_error; }

} // namespace kx53

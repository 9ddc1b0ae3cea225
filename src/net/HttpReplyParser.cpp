// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpReplyParser.h"
#include "core/Ascii.h"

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
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx53 {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

std::string beastText(http::error e) { return error_code(e).message(); }

// Set on the parser when the sink threw or declined the body, so that the
// parser stops where it is; the real cause is kept beside it.
error_code stopCode() { return boost::system::errc::make_error_code(boost::system::errc::operation_canceled); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A header line without its line end: LF, and a CR just before it if any.
std::string_view withoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

struct StatusLine {
    char major = '1';
    char minor = '0';
    int code = 0;
    std::string_view reason;
};

// "HTTP/1.0 200 OK" as servers really send it: the version in any case, any
// blanks before the code, and the reason phrase (the rest after the code and
// one blank) perhaps missing altogether.
std::optional<StatusLine> parseStatusLine(std::string_view line, std::string& error)
{
    static constexpr std::string_view kHttp = "http/";
    if (line.size() < kHttp.size() + 3 || !sameText(line.substr(0, kHttp.size()), kHttp) || !isAsciiDigit(line[5])
        || line[6] != '.' || !isAsciiDigit(line[7]) || (line.size() > 8 && !isBlank(line[8]))) {
        error = beastText(http::error::bad_version);
        return std::nullopt;
    }
    StatusLine status;
    status.major = line[5];
    status.minor = line[7];
    std::size_t at = 8;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    if (at == 8 || line.size() - at < 3 || !isAsciiDigit(line[at]) || !isAsciiDigit(line[at + 1])
        || !isAsciiDigit(line[at + 2]) || (line.size() > at + 3 && !isBlank(line[at + 3]))) {
        error = beastText(http::error::bad_status);
        return std::nullopt;
    }
    status.code = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
    at += 3;
    status.reason = at < line.size() ? line.substr(at + 1) : std::string_view();
    return status;
}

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
        eager(true);
    }

    HttpReplyParser::State feed(const char* data, std::size_t len)
    {
        if (m_state != State::Incomplete)
            return m_state;
        if (!m_firstLineEnded && std::memchr(data, '\n', len))
            m_firstLineEnded = true;
        if (!m_headerDone) {
            const std::size_t taken = readHeader(data, len);
            if (m_state != State::Incomplete || !m_headerDone)
                return m_state;
            data += taken;
            len -= taken;
        }
        return feedBody(data, len);
    }

    HttpReplyParser::State finish()
    {
        if (m_state != State::Incomplete)
            return m_state;
        if (!m_headerDone)
            return fail(beastText(http::error::partial_message));
        error_code ec;
        put_eof(ec);
        if (checkStop())
            return m_state;
        if (ec)
            return fail(ec.message());
        if (!is_done())
            return fail(beastText(http::error::partial_message));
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

    // The status line and the fields have gone to the sink from the lenient
    // reading already; this parser sees only the fields that frame the body.
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(http::field, string_view, string_view, error_code&) override {}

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
    // Gathers the header up to its empty line; returns how many of the given
    // bytes belonged to it. Never holds more than the limit and one block.
    std::size_t readHeader(const char* data, std::size_t len)
    {
        const std::size_t before = m_head.size();
        m_head.append(data, len);
        std::size_t lineStart = m_scanFrom;
        for (;;) {
            const std::size_t lf = m_head.find('\n', lineStart);
            const std::size_t lineEnd = lf == std::string::npos ? m_head.size() : lf + 1;
            // An unfinished line that has reached the limit can only go past it.
            if (lineEnd > m_limit || (lf == std::string::npos && lineEnd >= m_limit)) {
                fail(beastText(http::error::header_limit));
                return len;
            }
            if (lf == std::string::npos)
                break;
            const std::string_view line
                = withoutLineEnd(std::string_view(m_head).substr(lineStart, lineEnd - lineStart));
            if (lineStart == 0) {
                // A reply that is no HTTP at all fails at once, not at its end.
                std::string error;
                if (!parseStatusLine(line, error)) {
                    fail(error);
                    return len;
                }
            } else if (line.empty()) {
                m_headerDone = true;
                const std::size_t headerSize = lineEnd;
                m_head.resize(headerSize);
                handOnHeader();
                m_head = std::string();
                return headerSize - before;
            }
            lineStart = lineEnd;
        }
        m_scanFrom = lineStart;
        return len;
    }

    // The header is whole: the status line and the fields go to the sink, and
    // a header made only of what frames the body goes to the strict parser,
    // which then checks that framing and reads the body.
    void handOnHeader()
    {
        std::string error;
        std::string_view rest(m_head);
        const std::size_t firstEnd = rest.find('\n') + 1;
        const StatusLine status = *parseStatusLine(withoutLineEnd(rest.substr(0, firstEnd)), error);
        rest.remove_prefix(firstEnd);

        // Folded continuation lines join their field with one blank.
        std::vector<std::pair<std::string_view, std::string>> fields;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n') + 1;
            const std::string_view line = withoutLineEnd(rest.substr(0, end));
            rest.remove_prefix(end);
            if (line.empty())
                break;
            if (isBlank(line.front())) {
                const std::string_view more = trimBlanks(line);
                if (!fields.empty() && !more.empty())
                    (fields.back().second += fields.back().second.empty() ? "" : " ") += more;
                continue;
            }
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            const std::string_view name = trimBlanks(line.substr(0, colon));
            if (name.empty())
                continue;
            fields.emplace_back(name, std::string(trimBlanks(line.substr(colon + 1))));
        }

        std::string framing = std::string("HTTP/") + status.major + '.' + status.minor + ' '
            + std::to_string(status.code / 100) + std::to_string(status.code / 10 % 10)
            + std::to_string(status.code % 10) + " \r\n";
        error_code ec;
        guard(ec, [&] {
            m_sink.statusLine(status.code, status.reason);
            for (const auto& [name, value] : fields) {
                m_sink.field(name, value);
                if (sameText(name, "Content-Length"))
                    framing += "Content-Length: " + value + "\r\n";
                else if (sameText(name, "Transfer-Encoding"))
                    framing += "Transfer-Encoding: " + value + "\r\n";
            }
        });
        if (checkStop())
            return;
        framing += "\r\n";
        header_limit(std::numeric_limits<std::uint32_t>::max());
        const std::size_t used = put(boost::asio::const_buffer(framing.data(), framing.size()), ec);
        header_limit(m_limit);
        if (checkStop())
            return;
        if (ec && ec != http::error::need_more) {
            fail(ec.message());
            return;
        }
        if (used != framing.size() || !is_header_done())
            fail(beastText(http::error::bad_value));
    }

    HttpReplyParser::State feedBody(const char* data, std::size_t len)
    {
        if (m_state != State::Incomplete)
            return m_state;
        const char* p = data;
        std::size_t n = len;
        const bool fromPending = !m_pending.empty();
        if (fromPending) {
            m_pending.append(data, len);
            p = m_pending.data();
            n = m_pending.size();
        }
        while (n > 0 && !is_done()) {
            // Shown no more than the limit at a time, the parser can never
            // hold a longer chunk line or trailer than that, however the
            // bytes were split up.
            const std::size_t offered = std::min<std::size_t>(n, m_limit);
            error_code ec;
            const std::size_t used = put(boost::asio::const_buffer(p, offered), ec);
            p += used;
            n -= used;
            if (checkStop())
                return m_state;
            if (ec == http::error::need_more) {
                if (offered == n + used)
                    break; // it has seen every byte there is: wait for more
                if (used == 0)
                    return fail(beastText(http::error::header_limit));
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
        if (m_pending.size() > m_limit)
            return fail(beastText(http::error::header_limit));
        return m_state;
    }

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
        m_head = std::string();
        return m_state;
    }

    HttpReplySink& m_sink;
    std::uint32_t m_limit;
    std::string m_head;         // the header so far, before its empty line has come
    std::size_t m_scanFrom = 0; // where the header's unfinished line starts
    bool m_headerDone = false;
    std::string m_pending; // body bytes the parser needs more of before it can go on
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

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Incremental parser of one HTTP/1.x reply. Bytes are fed as they arrive from
// the connection; the status line, each header field and each body block are
// handed on at once, so that the parser itself never holds a body.
//
// The header is read as leniently as browsers read it, because the watched
// sites are often small embedded servers: the version in any case, a status
// line without a reason phrase, bare LF or mixed line ends, lines without a
// colon (skipped) and control characters in names and values (kept; a CR
// not followed by LF among them: only LF ends a header line). What frames the
// body (its length, its chunks, the end of the connection) stays as strict as
// ever.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kx53 {

// Longest reply header accepted (status line and all fields together), and
// also the longest single line anywhere else in a reply (a chunk header).
constexpr std::uint32_t kReplyHeaderLimit = 64 * 1024;

class HttpReplySink {
public:
    virtual ~HttpReplySink() = default;
    virtual void statusLine(int status, std::string_view reason) = 0;
    virtual void field(std::string_view name, std::string_view value) = 0;
    // Returning false stops the reply after its header: its body is not wanted.
    virtual bool headerDone() = 0;
    // A block of body bytes with any chunked coding already removed.
    virtual void body(const char* data, std::size_t len) = 0;
};

class HttpReplyParser {
public:
    enum class State {
        Incomplete, // more bytes are needed
        Done,       // the whole reply has arrived; later bytes are ignored
        Stopped,    // the sink declined the body
        Failed,     // malformed reply; errorText() says why
    };

    explicit HttpReplyParser(HttpReplySink& sink, std::uint32_t headerLimit = kReplyHeaderLimit);
    ~HttpReplyParser();
    HttpReplyParser(const HttpReplyParser&) = delete;
    HttpReplyParser& operator=(const HttpReplyParser&) = delete;

    // Parses the next bytes of the connection. An exception thrown by the sink
    // leaves through here, after the parser has been put into the Failed state.
    State feed(const char* data, std::size_t len);
    // The connection has ended: a body that runs to the end of the connection
    // is complete now, anything else unfinished is a partial message.
    State finish();

    State state() const;
    // True once the first line of the reply has arrived whole, whether or not
    // it has been handed to the sink yet (that may wait for the whole header).
    bool statusLineArrived() const;
    QString errorText() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kx53

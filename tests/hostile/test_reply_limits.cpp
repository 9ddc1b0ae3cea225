// SPDX-License-Identifier: GPL-3.0-or-later
// The reply header limit holds however the connection splits a reply: a
// header or a chunk line one byte too long fails whether it comes in one
// block or byte by byte, and one that just fits is taken either way.
#include "net/HttpReplyParser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace kx53;

namespace {

constexpr std::uint32_t kLimit = 64;

struct BodyCounter final : HttpReplySink {
    void statusLine(int, std::string_view) override {}
    void field(std::string_view, std::string_view) override {}
    bool headerDone() override { return true; }
    void body(const char*, std::size_t len) override { bodyBytes += len; }
    std::size_t bodyBytes = 0;
};

struct Outcome {
    HttpReplyParser::State state;
    std::size_t bodyBytes;
};

Outcome parse(const std::string& reply, std::size_t piece)
{
    BodyCounter sink;
    HttpReplyParser parser(sink, kLimit);
    for (std::size_t at = 0; at < reply.size(); at += piece)
        parser.feed(reply.data() + at, std::min(piece, reply.size() - at));
    const HttpReplyParser::State state
        = parser.state() == HttpReplyParser::State::Incomplete ? parser.finish() : parser.state();
    return {state, sink.bodyBytes};
}

// A header of exactly `size` bytes, padded with one field.
std::string headerOf(std::size_t size, const std::string& fields)
{
    const std::string start = "HTTP/1.1 200 OK\r\n" + fields + "X-Pad: ";
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

} // namespace

TEST(ReplyLimits, HoldWhetherAReplyComesWholeOrInPieces)
{
    using State = HttpReplyParser::State;
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    struct Case {
        const char* name;
        std::string reply;
        State state;
        std::size_t bodyBytes;
    };
    const Case cases[] = {
        {"header that just fits", headerOf(kLimit, "Content-Length: 3\r\n") + "abc", State::Done, 3},
        {"header one byte over", headerOf(kLimit + 1, "Content-Length: 3\r\n") + "abc", State::Failed, 0},
        {"header over, body after it", headerOf(kLimit + 8, "") + std::string(200, 'b'), State::Failed, 0},
        // The first chunk line, counted with its CR LF.
        {"chunk line that just fits",
         headerOf(kLimit, chunked) + "3;" + std::string(kLimit - 4, 'e') + "\r\nabc\r\n0\r\n\r\n", State::Done, 3},
        {"chunk line one byte over",
         headerOf(kLimit, chunked) + "3;" + std::string(kLimit - 3, 'e') + "\r\nabc\r\n0\r\n\r\n", State::Failed, 0},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {c.reply.size(), std::size_t{1}, std::size_t{7}, std::size_t{kLimit}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Outcome o = parse(c.reply, piece);
            EXPECT_EQ(o.state, c.state);
            EXPECT_EQ(o.bodyBytes, c.bodyBytes);
        }
    }
}

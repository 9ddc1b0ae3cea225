// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpReplyParser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace kx53;
using State = HttpReplyParser::State;

namespace {

// Writes down what the parser hands over, so that a test can compare it after the last piece. The
// two switches at the end let a test decline the body or fail while storing it. The text arrives
// as views, and copying it into strings keeps the record independent of the parser's buffer.
struct Recorder : HttpReplySink {
    // Stays -1 when no status line was handed over, which the case "not a status line" expects.
    int status = -1;
    std::string reason;
    // All fields in one string, as name=value; in the order they came. A single comparison thus
    // covers names, values, order and number.
    std::string fields;
    int headerEnds = 0;
    std::string bodyBytes;
    // headerDone() returns this to the parser; false declines the body.
    bool wantBody = true;
    bool throwOnBody = false;

    void statusLine(int s, std::string_view r) override
    {
        status = s;
        reason = r;
    }
    void field(std::string_view name, std::string_view value) override
    {
        fields += std::string(name) + "=" + std::string(value) + ";";
    }
    bool headerDone() override
    {
        ++headerEnds;
        return wantBody;
    }
    // A body can come in many calls, so the pieces are appended. The exception is thrown before
    // that, and a failing sink records nothing.
    void body(const char* data, std::size_t len) override
    {
        if (throwOnBody)
            throw std::runtime_error("disk full");
        bodyBytes.append(data, len);
    }
};

// The read tests have a type of the same name with other members. Both stand in unnamed namespaces
// and so remain separate types.
struct Outcome {
    State state;
    std::string error;
    int status;
    std::string reason;
    std::string fields;
    int headerEnds;
    std::string body;
};

// Zero is free to mean this, because pieces of no bytes would never get through a reply.
constexpr std::size_t kLineByLine = 0;

// Feeds the reply in pieces of the given size (or one line at a time), then
// ends the connection when asked.
Outcome run(const std::string& reply, std::size_t piece, bool closeAfter)
{
    Recorder sink;
    HttpReplyParser parser(sink);
    State state = State::Incomplete;
    // Stops as soon as the parser leaves Incomplete. Bytes after the end of a reply therefore
    // reach the parser only if they share a piece with its last byte.
    for (std::size_t at = 0, len = 0; at < reply.size() && state == State::Incomplete; at += len) {
        // For "A\nB" the first line has its break at 1, so len is 1 + 1 - 0 = 2 and the break goes
        // along with its line. Without a further break, npos + 1 wraps to 0 and the value is
        // useless; the next step replaces it with the rest of the reply.
        len = piece == kLineByLine ? reply.find('\n', at) + 1 - at : std::min(piece, reply.size() - at);
        if (piece == kLineByLine && reply.find('\n', at) == std::string::npos)
            len = reply.size() - at;
        state = parser.feed(reply.data() + at, len);
    }
    // Called even when the reply is already over. The expected states show that finish() then
    // changes nothing: Done stays Done, and a failure keeps its error.
    if (closeAfter)
        state = parser.finish();
    return {state,         parser.errorText().toStdString(), sink.status, sink.reason, sink.fields, sink.headerEnds,
            sink.bodyBytes};
}

// Adds whole lines until the size is reached, so the result can be longer than asked by less than
// one line. The first line has 54 bytes: 12 for the name and its separator, 40 of filler and the
// line end.
std::string manyFields(std::size_t totalBytes)
{
    std::string fields;
    for (int i = 0; fields.size() < totalBytes; ++i)
        fields += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
    return fields;
}

} // namespace

TEST(HttpReplyParser, SameOutcomeWhateverTheBytesAreSplitInto)
{
    struct Case {
        const char* name;
        std::string reply;
        bool closeAfter;
        State state;
        std::string error;
        int status;
        std::string reason;
        std::string fields;
        std::string body;
    };
    const std::string bigHeader = manyFields(60 * 1024);
    // The header limit lies between the two sizes used here: about 60 KiB pass, while 66 KiB of
    // short fields or one value of 70000 bytes fail. A chunk extension is skipped, and a trailer
    // after the last chunk is not reported as a field.
    const Case cases[] = {
        {"content length, bytes after it ignored", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false,
         State::Done, "", 200, "OK", "Content-Length=5;", "hello"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n"
         "X-Trailer: t\r\n\r\n",
         false, State::Done, "", 200, "OK", "Transfer-Encoding=chunked;", "hello world"},
        {"body to end of connection", "HTTP/1.0 200 Fine by me\r\nServer: x\r\n\r\nline 1\nline 2\n", true, State::Done,
         "", 200, "Fine by me", "Server=x;", "line 1\nline 2\n"},
        {"content-length in lower case frames the body", "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\npageEXTRA", false,
         State::Done, "", 200, "OK", "content-length=4;", "page"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, "", 204, "No Content", "", ""},
        {"not a status line", "HELLO THERE\r\n\r\n", true, State::Failed, "bad version", -1, "", "", ""},
        {"content cut short at close", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, State::Failed,
         "partial message", 200, "OK", "Content-Length=10;", "abc"},
        // Whether the status line reaches the sink before the header is whole
        // depends on the pieces, so status 0 leaves it unchecked.
        {"header cut short at close", "HTTP/1.0 200 OK\r\nServer: x\r\n", true, State::Failed, "partial message", 0, "",
         "", ""},
        {"chunked body cut short at close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
         State::Failed, "partial message", 200, "OK", "Transfer-Encoding=chunked;", "hel"},
        {"one field longer than the header limit",
         "HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\nbody", true, State::Failed,
         "header limit exceeded", 0, "", "", ""},
        {"many short fields longer than the header limit together",
         "HTTP/1.0 200 OK\r\n" + manyFields(66 * 1024) + "\r\nbody", true, State::Failed, "header limit exceeded", 0,
         "", "", ""},
        {"a long header within the limit", "HTTP/1.0 200 OK\r\n" + bigHeader + "\r\nbody", true, State::Done, "", 200,
         "OK", "", "body"},
    };
    for (const Case& c : cases) {
        // Single bytes put a cut at every possible place, inside a CR LF or a chunk size too. With
        // 40000 the oversized headers pass the limit only in the second piece, while short replies
        // go in whole.
        for (std::size_t piece : {c.reply.size(), std::size_t{1}, std::size_t{7}, kLineByLine, std::size_t{40000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + " (0: lines)");
            const Outcome o = run(c.reply, piece, c.closeAfter);
            EXPECT_EQ(o.state, c.state);
            EXPECT_EQ(o.error, c.error);
            if (c.status != 0) {
                EXPECT_EQ(o.status, c.status);
                EXPECT_EQ(o.reason, c.reason);
            }
            // Empty means unchecked here, as for the long header, whose fields would be too many
            // to list.
            if (!c.fields.empty()) {
                EXPECT_EQ(o.fields, c.fields);
            }
            // Checked for the failing replies as well: what came before the failure must have been
            // handed on, and nothing else.
            EXPECT_EQ(o.body, c.body);
        }
    }
}

// Replies of small embedded servers as they are met in the field. Browsers
// and curl take each of them; so must the watcher, with the status, reason
// and page the server meant.
TEST(HttpReplyParser, SloppyRepliesGiveTheStatusReasonAndPageTheServerSent)
{
    struct Case {
        const char* name;
        std::string reply;
        int status;
        std::string reason;
        std::string fields;
        std::string body;
    };
    // Exactly one blank after the code separates it from the reason, so "200  OK" gives " OK".
    // Only the CR directly before an LF belongs to the line end: "end\r\r\n" leaves "end\r". A
    // folded line is joined with one blank in place of the break and its indent, or with none if
    // the value was empty so far.
    const Case cases[] = {
        {"no reason phrase, no blank", "HTTP/1.0 200\r\nContent-Type: text/html\r\n\r\n<p>page</p>", 200, "",
         "Content-Type=text/html;", "<p>page</p>"},
        {"no reason phrase, with the blank", "HTTP/1.0 200 \r\n\r\npage", 200, "", "", "page"},
        {"bare LF line ends", "HTTP/1.0 200 OK\nServer: tiny\nContent-Length: 4\n\npage", 200, "OK",
         "Server=tiny;Content-Length=4;", "page"},
        {"mixed line ends", "HTTP/1.1 200 OK\r\nServer: tiny\nContent-Length: 4\r\n\npage", 200, "OK",
         "Server=tiny;Content-Length=4;", "page"},
        {"a header line without a colon is skipped", "HTTP/1.0 200 OK\r\nServer simple\r\nX-A: 1\r\n\r\npage", 200,
         "OK", "X-A=1;", "page"},
        {"control characters in a value are kept",
         "HTTP/1.0 200 OK\r\nX-Info: a\x01"
         "b\x7f"
         "c\x1b[0m\r\n\r\npage",
         200, "OK",
         "X-Info=a\x01"
         "b\x7f"
         "c\x1b[0m;",
         "page"},
        {"a bare CR ends no line: kept in a value or a name, as a blank is inside a name",
         "HTTP/1.0 200 OK\r\nX-A: half\rline\r\nX\rB: 2\r\nX C: 3\r\nX-D: end\r\r\nContent-Length: 4\r\n\r\npage", 200,
         "OK", "X-A=half\rline;X\rB=2;X C=3;X-D=end\r;Content-Length=4;", "page"},
        {"version in lower case", "http/1.0 200 ok\r\n\r\npage", 200, "ok", "", "page"},
        {"version in mixed case, LF only, no reason", "Http/1.1 404\nContent-Length: 4\n\ngone", 404, "",
         "Content-Length=4;", "gone"},
        {"reason with Latin-1 bytes and a control character",
         "HTTP/1.0 503 Service \xe9t\xe9\x07 indisponible\r\n\r\nlater", 503, "Service \xe9t\xe9\x07 indisponible", "",
         "later"},
        {"more than one blank before the code", "HTTP/1.1  200  OK\r\nContent-Length: 4\r\n\r\npage", 200, " OK",
         "Content-Length=4;", "page"},
        {"blanks around the name and value", "HTTP/1.0 200 OK\r\nServer :  tiny  \r\nContent-Length:4\r\n\r\npage", 200,
         "OK", "Server=tiny;Content-Length=4;", "page"},
        {"a folded line after an empty value is the value", "HTTP/1.0 200 OK\r\nX-A:\r\n\tb\r\nX-B: 2\r\n\r\npage", 200,
         "OK", "X-A=b;X-B=2;", "page"},
        {"a line without a name is no field", "HTTP/1.0 200 OK\r\n: x\r\nX-A: 1\r\n\r\npage", 200, "OK", "X-A=1;",
         "page"},
        {"a folded field continues on the next line", "HTTP/1.0 200 OK\r\nX-Long: one\r\n\t two\r\n\r\npage", 200, "OK",
         "X-Long=one two;", "page"},
        {"chunked body after a bare LF header", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n4\r\npage\r\n0\r\n\r\n",
         200, "OK", "Transfer-Encoding=chunked;", "page"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {c.reply.size(), std::size_t{1}, std::size_t{5}, kLineByLine}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + " (0: lines)");
            // The connection is closed at the end, because many of these replies have no length
            // and their page ends only there.
            const Outcome o = run(c.reply, piece, true);
            EXPECT_EQ(o.state, State::Done) << o.error;
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.reason, c.reason);
            // Unlike the test above, an empty text is a real expectation here: no field at all may
            // be reported.
            EXPECT_EQ(o.fields, c.fields);
            EXPECT_EQ(o.body, c.body);
        }
    }
}

// Leniency ends where the reply would have to be guessed at: what frames the
// body, and a status line that is no status line.
TEST(HttpReplyParser, WhatFramesTheBodyStaysStrict)
{
    struct Case {
        const char* name;
        std::string reply;
        std::string error;
    };
    // The last case marks the border: control characters are kept in other fields, but in
    // Content-Length they are an error. Two lengths that differ are refused, since either could be
    // the end of the page.
    const Case cases[] = {
        {"status code of four digits", "HTTP/1.0 2000 OK\r\n\r\npage", "bad status"},
        {"status code of two digits", "HTTP/1.0 20\r\n\r\npage", "bad status"},
        {"version without its minor number", "HTTP/1 200 OK\r\n\r\npage", "bad version"},
        {"an empty first line", "\r\nHTTP/1.0 200 OK\r\n\r\npage", "bad version"},
        {"Content-Length that is no number", "HTTP/1.0 200 OK\nContent-Length: 4x\n\npage", "bad Content-Length"},
        {"two different Content-Lengths", "HTTP/1.0 200 OK\nContent-Length: 4\nContent-Length: 5\n\npage",
         "bad Content-Length"},
        {"a control character in Content-Length", "HTTP/1.0 200 OK\nContent-Length: 4\x01\n\npage", "bad value"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {c.reply.size(), std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Outcome o = run(c.reply, piece, true);
            EXPECT_EQ(o.state, State::Failed);
            EXPECT_EQ(o.error, c.error);
            // Each reply carries "page" after its header, so an empty body shows that the parser
            // failed before handing any of it on.
            EXPECT_EQ(o.body, "");
        }
    }
}

TEST(HttpReplyParser, DeclinedBodyIsNeverHandedOn)
{
    Recorder sink;
    sink.wantBody = false;
    HttpReplyParser parser(sink);
    // The body comes in the same piece as the header, so the parser already holds "moved" when the
    // sink declines it.
    const std::string reply = "HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved";
    EXPECT_EQ(parser.feed(reply.data(), reply.size()), State::Stopped);
    EXPECT_EQ(sink.headerEnds, 1);
    EXPECT_EQ(sink.bodyBytes, "");
    // Stopped is final: later bytes are neither parsed nor handed on.
    EXPECT_EQ(parser.feed("more", 4), State::Stopped);
}

TEST(HttpReplyParser, SinkExceptionLeavesThroughFeedAndStopsTheParser)
{
    Recorder sink;
    sink.throwOnBody = true;
    HttpReplyParser parser(sink);
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nsome body";
    // The exception reaches the caller of feed() with its own type, not turned into an error state
    // alone.
    EXPECT_THROW(parser.feed(reply.data(), reply.size()), std::runtime_error);
    EXPECT_EQ(parser.state(), State::Failed);
    // A second call must return quietly. The sink still throws on a body, so reaching it again
    // would throw here.
    EXPECT_EQ(parser.feed("x", 1), State::Failed);
}

TEST(HttpReplyParser, StatusLineArrivesWithItsLineEnd)
{
    Recorder sink;
    HttpReplyParser parser(sink);
    // The 11 bytes end within the status code. A parser that looked at them too early would see
    // the code 20 and report a bad status.
    EXPECT_EQ(parser.feed("HTTP/1.0 20", 11), State::Incomplete);
    EXPECT_FALSE(parser.statusLineArrived());
    EXPECT_EQ(parser.feed("0 OK\r\n", 6), State::Incomplete);
    EXPECT_TRUE(parser.statusLineArrived());
    // The header is now complete, but without a length the body lasts until the connection closes,
    // so the reply is still open.
    EXPECT_EQ(parser.feed("\r\n", 2), State::Incomplete);
    // Looked at only after the header has ended, because the moment at which the sink hears the
    // status is not fixed before that.
    EXPECT_EQ(sink.status, 200);
}

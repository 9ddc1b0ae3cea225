/*
 * Feeds literal HTTP replies to the parser in pieces of several sizes and compares what reaches a
 * recording sink, together with the parser's final state and error text. A table of replies runs
 * through one helper, which creates a new sink and parser each time, feeds until the state is no
 * longer Incomplete and then closes the connection if the case asks for it. The remaining tests
 * drive the parser directly, for behaviour the table cannot express: a declined body, an exception
 * from the sink, and the moment the status line counts as arrived.
 */
#include "platform/HttpReplyParser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace kx53;
using State = HttpReplyParser::State;

namespace {

struct Recorder : HttpReplySink {
    // Tells a status line that never came from one that did; -1 is the expected value for "HELLO
    // THERE".
    int status = -1;
    std::string reason;
    std::string fields;
    int headerEnds = 0;
    std::string bodyBytes;
    // Becomes the answer of headerDone(); false tells the parser to keep the body to itself.
    bool wantBody = true;
    bool throwOnBody = false;

    void statusLine(int s, std::string_view r) override
    {
        // Both values are overwritten, so a second status line would replace the first.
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
    void body(const char* data, std::size_t len) override
    {
        // Comes first so that a throwing call leaves no trace in bodyBytes.
        if (throwOnBody)
            throw std::runtime_error("disk full");
        bodyBytes.append(data, len);
    }
};

// The initializer at the end of run() fills the members by position; a new member needs its value
// at the same place there.
struct Outcome {
    State state;
    std::string error;
    int status;
    std::string reason;
    std::string fields;
    int headerEnds;
    std::string body;
};

// Selects cutting after each '\n' instead of a fixed size.
constexpr std::size_t kLineByLine = 0;

// Feeds the reply in pieces of the given size (or one line at a time), then
// ends the connection when asked.
Outcome run(const std::string& reply, std::size_t piece, bool closeAfter)
{
    Recorder sink;
    HttpReplyParser parser(sink);
    State state = State::Incomplete;
    // The state in the condition keeps later pieces away from a parser that has already reached
    // its end. In the first case, fed byte by byte, "EXTRA" is therefore never fed; fed whole, the
    // parser itself must ignore it.
    for (std::size_t at = 0, len = 0; at < reply.size() && state == State::Incomplete; at += len) {
        len = piece == kLineByLine ? reply.find('\n', at) + 1 - at : std::min(piece, reply.size() - at);
        // The last line may lack a '\n', like the body "abc"; it then runs to the end of the
        // reply.
        if (piece == kLineByLine && reply.find('\n', at) == std::string::npos)
            len = reply.size() - at;
        state = parser.feed(reply.data() + at, len);
    }
    // Closing comes after the last piece and may turn Incomplete into Done, for a body without a
    // length, or into Failed with "partial message".
    if (closeAfter)
        state = parser.finish();
    return {state,        parser.errorText().toStdString(), sink.status, sink.reason, sink.fields,
            sink.headerEnds, sink.bodyBytes};
}

std::string manyFields(std::size_t totalBytes)
{
    std::string fields;
    // The running number makes the names differ. The size is tested before each line is added, so
    // a total of 0 gives an empty string.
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
        // 0 skips both the status and the reason; -1 is a real expectation, that none arrived.
        int status;
        std::string reason;
        std::string fields;
        std::string body;
    };
    // Used for the header that must be accepted; the refused one has 66 * 1024 bytes of fields,
    // which brackets the limit from both sides.
    const std::string bigHeader = manyFields(60 * 1024);
    const Case cases[] = {
        {"content length, bytes after it ignored",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, State::Done, "", 200, "OK",
         "Content-Length=5;", "hello"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n"
         "X-Trailer: t\r\n\r\n",
         false, State::Done, "", 200, "OK", "Transfer-Encoding=chunked;", "hello world"},
        {"body to end of connection", "HTTP/1.0 200 Fine by me\r\nServer: x\r\n\r\nline 1\nline 2\n", true,
         State::Done, "", 200, "Fine by me", "Server=x;", "line 1\nline 2\n"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, "", 204, "No Content", "", ""},
        {"not a status line", "HELLO THERE\r\n\r\n", true, State::Failed, "bad version", -1, "", "", ""},
        {"content cut short at close", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, State::Failed,
         "partial message", 200, "OK", "Content-Length=10;", "abc"},
        // Whether the status line reaches the sink before the header is whole
        // depends on the pieces, so status 0 leaves it unchecked.
        {"header cut short at close", "HTTP/1.0 200 OK\r\nServer: x\r\n", true, State::Failed,
         "partial message", 0, "", "", ""},
        {"chunked body cut short at close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
         State::Failed, "partial message", 200, "OK", "Transfer-Encoding=chunked;", "hel"},
        {"one field longer than the header limit",
         "HTTP/1.0 200 OK\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\nbody", true, State::Failed,
         "header limit exceeded", 0, "", "", ""},
        {"many short fields longer than the header limit together",
         "HTTP/1.0 200 OK\r\n" + manyFields(66 * 1024) + "\r\nbody", true, State::Failed,
         "header limit exceeded", 0, "", "", ""},
        {"a long header within the limit", "HTTP/1.0 200 OK\r\n" + bigHeader + "\r\nbody", true, State::Done, "",
         200, "OK", "", "body"},
    };
    for (const Case& c : cases) {
        // Single bytes put a boundary at each possible place, including between '\r' and '\n' and
        // within a chunk size.
        for (std::size_t piece : {c.reply.size(), std::size_t{1}, std::size_t{7}, kLineByLine, std::size_t{40000}}) {
            // Names the case and the piece size in a failure, which the nested loops would
            // otherwise hide.
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + " (0: lines)");
            const Outcome o = run(c.reply, piece, c.closeAfter);
            EXPECT_EQ(o.state, c.state);
            EXPECT_EQ(o.error, c.error);
            if (c.status != 0) {
                EXPECT_EQ(o.status, c.status);
                EXPECT_EQ(o.reason, c.reason);
            }
            if (!c.fields.empty()) {
                EXPECT_EQ(o.fields, c.fields);
            }
            EXPECT_EQ(o.body, c.body);
        }
    }
}

TEST(HttpReplyParser, DeclinedBodyIsNeverHandedOn)
{
    Recorder sink;
    sink.wantBody = false;
    HttpReplyParser parser(sink);
    // Header and body are fed together, so the five body bytes are already at hand when the sink
    // declines them.
    const std::string reply = "HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved";
    EXPECT_EQ(parser.feed(reply.data(), reply.size()), State::Stopped);
    EXPECT_EQ(sink.headerEnds, 1);
    EXPECT_EQ(sink.bodyBytes, "");
    EXPECT_EQ(parser.feed("more", 4), State::Stopped);
}

TEST(HttpReplyParser, SinkExceptionLeavesThroughFeedAndStopsTheParser)
{
    Recorder sink;
    sink.throwOnBody = true;
    HttpReplyParser parser(sink);
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nsome body";
    EXPECT_THROW(parser.feed(reply.data(), reply.size()), std::runtime_error);
    // The exception must not leave the parser Incomplete, or the next feed() would carry on with a
    // body the sink could not take.
    EXPECT_EQ(parser.state(), State::Failed);
    EXPECT_EQ(parser.feed("x", 1), State::Failed);
}

TEST(HttpReplyParser, StatusLineArrivesWithItsLineEnd)
{
    Recorder sink;
    HttpReplyParser parser(sink);
    // 11 bytes end after two of the three digits of the code, so nothing about the status may be
    // concluded yet.
    EXPECT_EQ(parser.feed("HTTP/1.0 20", 11), State::Incomplete);
    EXPECT_FALSE(parser.statusLineArrived());
    EXPECT_EQ(parser.feed("0 OK\r\n", 6), State::Incomplete);
    EXPECT_TRUE(parser.statusLineArrived());
    EXPECT_EQ(parser.feed("\r\n", 2), State::Incomplete);
    // Checked only after the blank line, because the moment the sink is told can depend on how the
    // bytes were cut.
    EXPECT_EQ(sink.status, 200);
}

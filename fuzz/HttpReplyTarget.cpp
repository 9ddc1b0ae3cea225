// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include "net/HttpReplyParser.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace kx53::fuzz {

namespace {

using State = HttpReplyParser::State;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct CountingSink final : HttpReplySink {
    explicit CountingSink(bool declineBody) : declineBody(declineBody) {}

    void statusLine(int code, std::string_view) override
    {
        ++statusLines;
        status = code;
    }
    void field(std::string_view name, std::string_view value) override
    {
        ++fields;
        // What the program takes from a field (a Location, a length) must be
        // what the server wrote on that line: a name that stops at the first
        // colon, the value without the blanks around either and without a
        // line end inside. A line ends at LF alone (a CR just before it
        // belongs to the line end); any other CR is a control byte like the
        // rest, kept where it stands, and a name keeps what stands inside it:
        // the program asks for fields by their exact names, so an odd name is
        // only a field it does not know.
        KX53_FUZZ_CHECK(!name.empty() && name.find_first_of(":\n") == std::string_view::npos && !isBlank(name.front())
                            && !isBlank(name.back()),
                        "field name '" + std::string(name) + "'");
        KX53_FUZZ_CHECK(value.find('\n') == std::string_view::npos, "a line end inside a field value");
        KX53_FUZZ_CHECK(value.empty() || (!isBlank(value.front()) && !isBlank(value.back())),
                        "blanks around the value '" + std::string(value) + "'");
        fieldText.append(name).append(1, '\0').append(value).append(1, '\0');
        if (sameText(name, "Content-Length")) {
            ++contentLengths;
            contentLength = value;
        } else if (sameText(name, "Transfer-Encoding")) {
            transferEncoding = true;
        }
    }
    bool headerDone() override
    {
        ++headers;
        return !declineBody;
    }
    void body(const char* data, std::size_t len) override { bodyBytes.append(data, len); }

    // The length the header announced, when it is one plain number.
    std::optional<std::uint64_t> announcedLength() const
    {
        if (contentLengths != 1 || transferEncoding || contentLength.empty() || contentLength.size() > 18)
            return std::nullopt;
        if (!std::all_of(contentLength.begin(), contentLength.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoull(contentLength);
    }

    const bool declineBody;
    int statusLines = 0;
    int status = 0;
    int fields = 0;
    int headers = 0;
    int contentLengths = 0;
    std::string contentLength;
    bool transferEncoding = false;
    std::string fieldText; // every name and value, in order
    std::string bodyBytes;
};

struct Outcome {
    State state;
    int statusLines;
    int status;
    int fields;
    int headers;
    std::string fieldText;
    std::string body;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o)
{
    return "state " + std::to_string(static_cast<int>(o.state)) + ", status lines " + std::to_string(o.statusLines)
        + ", status " + std::to_string(o.status) + ", fields " + std::to_string(o.fields) + ", headers "
        + std::to_string(o.headers) + ", field bytes " + std::to_string(o.fieldText.size()) + ", body "
        + std::to_string(o.body.size()) + " bytes";
}

// Feeds the pieces as a connection would deliver them, then ends the connection.
Outcome parse(const char* data, const std::vector<std::size_t>& cuts, std::size_t size, std::uint32_t limit,
              bool declineBody)
{
    CountingSink sink(declineBody);
    HttpReplyParser parser(sink, limit);
    std::size_t from = 0;
    State state = State::Incomplete;
    for (std::size_t cut : cuts) {
        state = parser.feed(data + from, cut - from);
        from = cut;
        KX53_FUZZ_CHECK(state == parser.state(), "feed and state() disagree");
    }
    if (state == State::Incomplete)
        state = parser.finish();
    KX53_FUZZ_CHECK(state != State::Incomplete, "a finished reply is still incomplete");
    KX53_FUZZ_CHECK(state != State::Failed || !parser.errorText().isEmpty(), "a failure without a reason");
    KX53_FUZZ_CHECK(sink.headers <= 1 && sink.statusLines <= 1, "a reply handed on twice");
    KX53_FUZZ_CHECK(sink.bodyBytes.size() <= size, "more body than bytes received");
    KX53_FUZZ_CHECK(state != State::Stopped || (declineBody && sink.bodyBytes.empty()),
                    "stopped without being asked, or after some body");
    // A finished reply takes no more bytes.
    KX53_FUZZ_CHECK(parser.feed(data, size) == state && sink.bodyBytes.size() <= size,
                    "bytes after the end were taken");

    if (state == State::Done && !declineBody && sink.status >= 200 && sink.status != 204 && sink.status != 304) {
        if (const auto length = sink.announcedLength())
            KX53_FUZZ_CHECK(sink.bodyBytes.size() == *length,
                            "body of " + std::to_string(sink.bodyBytes.size()) + " bytes, announced "
                                + std::to_string(*length));
    }
    return {state,
            sink.statusLines,
            sink.status,
            sink.fields,
            sink.headers,
            std::move(sink.fieldText),
            std::move(sink.bodyBytes)};
}

} // namespace

int fuzzHttpReply(const std::uint8_t* data, std::size_t size)
{
    InputDraws draws(data, size);
    const auto* bytes = reinterpret_cast<const char*>(data);
    // Usually the program's own limit; sometimes a small one, so that the
    // limit is reached by inputs of a few hundred bytes.
    const std::uint32_t limit
        = draws.below(4) == 0 ? static_cast<std::uint32_t>(16 + draws.below(1024)) : kReplyHeaderLimit;
    const bool declineBody = draws.below(8) == 0;

    std::vector<std::size_t> cuts;
    const std::size_t pieces = size == 0 ? 0 : draws.below(std::min<std::size_t>(size, 64));
    for (std::size_t i = 0; i < pieces; ++i)
        cuts.push_back(draws.below(size + 1));
    cuts.push_back(size);
    std::sort(cuts.begin(), cuts.end());

    const Outcome pieced = parse(bytes, cuts, size, limit, declineBody);
    // However the connection cut the reply into pieces, it means the same.
    const Outcome whole = parse(bytes, {size}, size, limit, declineBody);
    // Of a reply that fails, the header seen before the failure is nobody's
    // business: the failure replaces it. Its body so far has been stored, though.
    const bool bothFailed = pieced.state == State::Failed && whole.state == State::Failed;
    KX53_FUZZ_CHECK(bothFailed ? pieced.body == whole.body : pieced == whole,
                    "in pieces: " + describe(pieced) + "; whole: " + describe(whole));
    return 0;
}

} // namespace kx53::fuzz

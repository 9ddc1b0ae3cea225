// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/PageText.h"

#include <gtest/gtest.h>

using namespace kx53;

// Checks how the bytes of a page become lines and how a page too long to show is cut. Both
// functions are run over tables of cases, and both treat CR LF, a lone CR and a lone LF as line
// ends. A cut must never leave part of a line behind.
TEST(PageLines, EndAtCrLfLoneCrAndLoneLf)
{
    struct Case {
        QByteArray bytes;
        QStringList lines;
    };
    // A line end closes a line and does not open another, so "a\r\nb\r\n" gives two lines, not
    // three.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"\n\n", {"", ""}},
        {"a\n\rb", {"a", "", "b"}}, // LF then CR are two line ends
        {"caf\xe9\r\n", {QStringLiteral("caf\u00e9")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitPageLines(c.bytes), c.lines) << c.bytes.toStdString();
}

TEST(DocumentHead, APageCutAtTheLimitKeepsOnlyWholeLines)
{
    constexpr qint64 kLimit = 8;
    struct Case {
        const char* name;
        QByteArray firstBytes;
        QByteArray head;
    };
    // Take "line across the limit": eight bytes would stop inside "defgh", so the head goes back
    // to the end of "abc\r\n", five bytes.
    const Case cases[] = {
        {"short page, last line unended", "ab\ncd", "ab\ncd"},
        {"exactly the limit", "abc\r\ndef", "abc\r\ndef"},
        {"line across the limit", "abc\r\ndefgh", "abc\r\n"},
        {"line end as the last byte within", "abcdefg\nhij", "abcdefg\n"},
        {"CR within, its LF past it", "abcdefg\r\nij", "abcdefg\r"},
        {"line end the first byte past", "abcdefgh\r\nj", "abcdefgh"},
        {"lone CR as the last end", "ab\rcdefghij", "ab\r"},
        {"no line end within the limit", "abcdefghij\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(documentHead(c.firstBytes, kLimit), c.head) << c.name;

    // And no more lines than the line limit, each whole.
    struct LineCase {
        const char* name;
        QByteArray firstBytes;
        QByteArray head;
    };
    // With three lines allowed, a CR LF that forms the third end is kept whole and counts once.
    const LineCase lineCases[] = {
        {"as many lines as the limit", "a\r\nb\nc", "a\r\nb\nc"},
        {"one more line, unended", "a\r\nb\nc\nd", "a\r\nb\nc\n"},
        {"CR LF as the third end", "\n\n\r\n\r\n", "\n\n\r\n"},
        {"past the byte limit too", "a\nb\nc\nd\ne", "a\nb\nc\n"},
    };
    for (const LineCase& c : lineCases)
        EXPECT_EQ(documentHead(c.firstBytes, kLimit, 3), c.head) << c.name;
}

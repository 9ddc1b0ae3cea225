#include "reading/PageText.h"

#include <gtest/gtest.h>

using namespace kx53;

TEST(PageLines, EndAtCrLfLoneCrAndLoneLf)
{
    struct Case { QByteArray bytes; QStringList lines; };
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FailureHandler.h"
#include "core/Failure.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kx53;

// Checks how a thrown failure reaches the user: the full stop added to its text, the error box,
// and the overflow callback for failures raised while a box is open. The handler tests wrap
// throwing lambdas in guarded, so calling them returns normally and the outcome is read from the
// recorded boxes or from counters.
TEST(FullStop, AddedOnlyAfterLetterOrDigit)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"'' is not a valid floating point value", "'' is not a valid floating point value."},
        {"Error 42", "Error 42."},
        {"Already stopped.", "Already stopped."},
        {"Ends in a bracket)", "Ends in a bracket)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withFullStop(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(FailureHandler, GuardedHandlerShowsTheFailureCaptionedWithTheTitle)
{
    test::MessageBoxRecorder boxes;
    setApplicationTitle(QStringLiteral("KX53"));
    auto handler = guarded([](int n) { throw Failure(QStringLiteral("Cannot create file x%1").arg(n)); });
    handler(7);
    ASSERT_EQ(boxes.requests().size(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, QStringLiteral("Cannot create file x7."));
    EXPECT_EQ(boxes.requests()[0].caption, QStringLiteral("KX53"));
    EXPECT_EQ(boxes.requests()[0].kind, MessageBoxRequest::Kind::Error);
}

TEST(FailureHandler, AFailureWhileTheBoxIsOpenGoesToTheOverflowOnce)
{
    test::MessageBoxRecorder boxes;
    QStringList overflowed;
    setFailureOverflow([&](const QString& message) { overflowed << message; });
    auto fail = guarded([](const QString& text) { throw Failure(text); });
    auto failLogged = guarded([] { throw LoggedFailure(QStringLiteral("already in the warnings")); });
    int shown = 0;
    MessageBox::setHandler([&](const MessageBoxRequest&) {
        // Only the first box raises further failures. The box for "third" returns here, so it adds
        // nothing to the overflow.
        if (++shown > 1)
            return;
        EXPECT_TRUE(failureBoxOpen());
        fail(QStringLiteral("second"));
        failLogged(); // its handler logged it already
    });
    fail(QStringLiteral("first"));
    EXPECT_EQ(shown, 1);
    // "second" gains its full stop on the way. The LoggedFailure is left out, so the list holds
    // one entry, not two.
    EXPECT_EQ(overflowed, QStringList{QStringLiteral("second.")});
    EXPECT_FALSE(failureBoxOpen());

    fail(QStringLiteral("third")); // the box was dismissed: a new one
    EXPECT_EQ(shown, 2);
    // The callback holds a reference to the local list, so it must be cleared before the test
    // returns.
    setFailureOverflow({});
}

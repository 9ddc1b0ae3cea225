// Holding a window's repaints while a short piece of work runs.
#include "platform/RepaintHold.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using kx53::RepaintHold;

// A minute of grace keeps the timer out of this test, so each change comes from release() or a
// destructor.
TEST(RepaintHold, HoldsUntilReleasedAndNeverOutlivesItsScope)
{
    QWidget window;
    {
        RepaintHold hold(&window, 60000);
        EXPECT_FALSE(window.updatesEnabled());
        {
            // A hold inside a hold leaves the window to the outer one.
            RepaintHold inner(&window, 60000);
            EXPECT_FALSE(inner.held());
        }
        // The inner hold has been destroyed by now and must not have switched the updates back on.
        EXPECT_FALSE(window.updatesEnabled());
        hold.release();
        EXPECT_TRUE(window.updatesEnabled());
        hold.release();
        EXPECT_TRUE(window.updatesEnabled());
    }
    {
        RepaintHold hold(&window, 60000);
    }
    EXPECT_TRUE(window.updatesEnabled());
}

TEST(RepaintHold, GivesWayOnceTheGracePeriodIsOver)
{
    QWidget window;
    RepaintHold hold(&window, 0);
    // No event loop has run since the hold began, so even a grace period of 0 cannot have ended
    // yet.
    EXPECT_FALSE(window.updatesEnabled());
    // Waiting runs the event loop, which lets the timer fire.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.updatesEnabled(); }, 5000));
    EXPECT_FALSE(hold.held());
}

TEST(RepaintHold, AWindowGoneMeanwhileIsLeftAlone)
{
    // Owned by pointer so that it can be destroyed before the hold.
    auto window = std::make_unique<QWidget>();
    RepaintHold hold(window.get(), 60000);
    window.reset();
    hold.release(); // must not touch the deleted window
    EXPECT_FALSE(hold.held());
}

TEST(RepaintHold, ChildrenFollowTheWindowBackUnlessHeldOnTheirOwn)
{
    QWidget window;
    auto* free = new QWidget(&window);
    auto* ownHold = new QWidget(&window);
    // Qt remembers an explicit disable, so enabling the parent later does not undo it.
    ownHold->setUpdatesEnabled(false);
    {
        RepaintHold hold(&window, 60000);
        EXPECT_FALSE(free->updatesEnabled());
    }
    EXPECT_TRUE(free->updatesEnabled());
    EXPECT_FALSE(ownHold->updatesEnabled());
}

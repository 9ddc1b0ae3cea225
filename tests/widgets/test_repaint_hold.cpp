// SPDX-License-Identifier: GPL-3.0-or-later
// Holding a window's repaints while a short piece of work runs.
#include "widgets/RepaintHold.h"

#include <QPaintEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using kx53::RepaintHold;

namespace {

class Counted : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Two widgets side by side without overlap, so a change to one gives no cause to paint the other.
// The constructor waits for both first paints and then zeroes the counts, so what is counted later
// comes from the test.
struct Shown {
    QWidget window;
    Counted* a;
    Counted* b;
    Shown()
    {
        window.resize(200, 100);
        a = new Counted(&window);
        a->setGeometry(0, 0, 100, 100);
        b = new Counted(&window);
        b->setGeometry(100, 0, 100, 100);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(QTest::qWaitFor([this] { return a->paints > 0 && b->paints > 0; }, 5000));
        a->paints = b->paints = 0;
    }
    // Used to show that something does not happen, so there is no condition to wait for. Several
    // rounds also deliver events posted by earlier ones.
    void turns()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
};

} // namespace

TEST(RepaintHold, HoldsUntilReleasedThenPaintsOnlyWhatChanged)
{
    Shown s;
    {
        // A minute of grace, so that the hold cannot give way by itself during the checks.
        RepaintHold hold(&s.window, 60000);
        EXPECT_TRUE(RepaintHold::isHeld(&s.window));
        s.a->update();
        s.turns();
        s.a->repaint(); // even a repaint asked for at once waits
        EXPECT_EQ(s.a->paints, 0);
        {
            // A hold inside a hold leaves the window to the outer one.
            RepaintHold inner(&s.window, 60000);
            EXPECT_FALSE(inner.held());
        }
        // The inner hold has been destroyed by now, and that must not have released the outer one.
        EXPECT_TRUE(RepaintHold::isHeld(&s.window));
        hold.release();
        EXPECT_FALSE(RepaintHold::isHeld(&s.window));
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.a->paints > 0; }, 5000));
        EXPECT_EQ(s.b->paints, 0); // untouched, so not painted again
        // A second release, and the destructor after it, must do no harm.
        hold.release();
    }
    {
        // Nothing calls release here: leaving the scope has to do it.
        RepaintHold hold(&s.window, 60000);
    }
    EXPECT_FALSE(RepaintHold::isHeld(&s.window));
    s.b->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.b->paints > 0; }, 5000));
}

TEST(RepaintHold, GivesWayOnceTheGracePeriodIsOver)
{
    Shown s;
    // With no grace at all, the hold ends while the wait below runs the event loop, without a call
    // to release.
    RepaintHold hold(&s.window, 0);
    s.a->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.a->paints > 0; }, 5000));
    EXPECT_FALSE(hold.held());
}

TEST(RepaintHold, AWindowGoneMeanwhileIsLeftAlone)
{
    auto window = std::make_unique<QWidget>();
    RepaintHold hold(window.get(), 60000);
    window.reset();
    hold.release(); // must not touch the deleted window
    EXPECT_FALSE(hold.held());
}

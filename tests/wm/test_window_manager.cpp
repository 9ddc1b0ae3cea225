// SPDX-License-Identifier: GPL-3.0-or-later
// The three windows under a real X server with a window manager (openbox on
// Xvfb, started by the wm.display fixture): frames, title bars and the window
// manager's own placement, which the offscreen platform does not have.
#include "app/EndRequests.h"
#include "desktop/WindowPlacement.h"
#include "logs/LogWindow.h"
#include "settings/SettingsFile.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <csignal>
#include <unistd.h>

using namespace kx53;
using namespace kx53::test;

namespace {

// What the window system reports, not what the program believes: the frame's
// corner and the size with the frame.
WindowGeometry onScreen(const QWidget& w)
{
    const QRect r = w.windowHandle() ? w.windowHandle()->frameGeometry() : w.frameGeometry();
    return {r.top(), r.left(), r.width(), r.height()};
}

bool framed(const QWidget& w)
{
    const QWindow* h = w.windowHandle();
    return w.isVisible() && h && h->isExposed() && !h->frameMargins().isNull();
}

std::string text(const WindowGeometry& g)
{
    return "top " + std::to_string(g.top) + " left " + std::to_string(g.left) + " " + std::to_string(g.width) + "x"
        + std::to_string(g.height);
}

QByteArray settingsWith(const WindowGeometry& main, int winState, const WindowGeometry& a, const WindowGeometry& b)
{
    auto section = [](const char* name, const WindowGeometry& g) {
        return QByteArray("[") + name + "]\r\nTop=" + QByteArray::number(g.top)
            + "\r\nLeft=" + QByteArray::number(g.left) + "\r\nWidth=" + QByteArray::number(g.width)
            + "\r\nHeight=" + QByteArray::number(g.height) + "\r\n";
    };
    return "[Time Zone]\r\nDiff=0\r\n" + section("Window State", main) + "WinState=" + QByteArray::number(winState)
        + "\r\n" + section("Other Window A", a) + section("Other Window B", b);
}

// How long a step may take the window manager. Only a failing wait runs to
// the end, and on a busy machine openbox may take seconds to frame a window.
constexpr int kPatience = 30000;

class WindowManager : public WatcherTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run through the wm.display fixture";
        WatcherTest::SetUp();
    }

    // Waits until the window manager has framed all three windows.
    void waitFramed()
    {
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return framed(w()) && framed(warnings()) && framed(alarms()); }, kPatience))
            << "the window manager did not frame the windows";
    }

    // Waits until a window stands where it should, the widget having taken
    // in what the window system reports, and says where it stands otherwise.
    static void expectAt(const QWidget& win, const WindowGeometry& expected, const char* which)
    {
        const bool there = QTest::qWaitFor(
            [&] { return onScreen(win) == expected && win.windowHandle()->geometry() == win.geometry(); }, kPatience);
        EXPECT_TRUE(there) << which << " stands at " << text(onScreen(win)) << ", expected " << text(expected);
    }

    void quit()
    {
        w().buQuit->click();
        endWatcher();
    }
};

const WindowGeometry kMain{100, 120, 722, 510};
const WindowGeometry kWarnings{60, 860, 400, 200};
const WindowGeometry kAlarms{330, 860, 420, 190};

} // namespace

TEST_F(WindowManager, ThreeStartsAndQuitsKeepEveryStoredGeometryValue)
{
    writeFile(dir->file("KX53ini.txt"), settingsWith(kMain, 1, kWarnings, kAlarms));
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        startWatcher(quietOptions());
        waitFramed();
        expectAt(w(), kMain, "main window");
        expectAt(warnings(), kWarnings, "warnings window");
        expectAt(alarms(), kAlarms, "alarms window");
        // Closed by the operator, a log window still has the bounds it had
        // with its frame, and those are what the quit stores.
        warnings().hide();
        EXPECT_EQ(text(outerGeometry(&warnings())), text(kWarnings));
        quit();
        const StartupSettings saved = readStartupSettings(dir->file("KX53ini.txt"));
        EXPECT_EQ(text(saved.window), text(kMain));
        EXPECT_EQ(text(saved.warnings), text(kWarnings));
        EXPECT_EQ(text(saved.alarms), text(kAlarms));
        EXPECT_EQ(saved.winState, 1);
    }
}

TEST_F(WindowManager, FirstRestoreAfterAMaximizedStartReturnsToTheStoredNormalGeometry)
{
    const WindowGeometry normal{100, 100, 640, 480};
    writeFile(dir->file("KX53ini.txt"), settingsWith(normal, 2, kWarnings, kAlarms));
    startWatcher(quietOptions());
    waitFramed();
    // Maximized on the screen, not only asked to be.
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w().isMaximized() && onScreen(w()).width == screenWidth; }, kPatience));

    w().showNormal();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !w().isMaximized(); }, kPatience));
    expectAt(w(), normal, "restored main window");

    // The operator moves and resizes it; a minimize and restore keeps that.
    const QMargins m = w().windowHandle()->frameMargins();
    const WindowGeometry moved{300, 300, 800, 600};
    w().setGeometry(QRect(300 + m.left(), 300 + m.top(), 800 - m.left() - m.right(), 600 - m.top() - m.bottom()));
    expectAt(w(), moved, "moved main window");
    // Compared by the window's own area: after a restore from minimized, Qt
    // now and then measures the frame by its windows and counts the frame
    // window's border in it, which says nothing of where the window stands.
    const QRect movedArea = w().windowHandle()->geometry();
    w().showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return w().isMinimized() && !w().windowHandle()->isExposed(); }, kPatience));
    w().showNormal();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !w().isMinimized() && framed(w()); }, kPatience));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w().windowHandle()->geometry() == movedArea; }, kPatience))
        << "after minimize and restore the window's area is " << text(outerGeometry(&w()));

    quit();
    EXPECT_EQ(readStartupSettings(dir->file("KX53ini.txt")).winState, 1);
}

TEST_F(WindowManager, AMinimizedCloseSavesTheRestoredBoundsAndPutsTheNoticeAt170_20)
{
    writeFile(dir->file("KX53ini.txt"), settingsWith(kMain, 1, kWarnings, kAlarms));
    startWatcher(quietOptions());
    waitFramed();
    expectAt(w(), kMain, "main window");
    w().showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return w().isMinimized(); }, kPatience));

    // The real box this time, answered once it stands where it should (or
    // after a while, so that the close goes on either way).
    boxes.reset();
    std::optional<WindowGeometry> noticeAt;
    QTimer::singleShot(0, [&noticeAt] {
        QMessageBox* box = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box && framed(*box) && onScreen(*box).left == 170 && onScreen(*box).top == 20;
            },
            kPatience);
        if (box) {
            noticeAt = onScreen(*box);
            box->accept();
        }
    });
    quit();
    ASSERT_TRUE(noticeAt) << "no notice was shown";
    EXPECT_EQ(noticeAt->left, 170);
    EXPECT_EQ(noticeAt->top, 20);

    const StartupSettings saved = readStartupSettings(dir->file("KX53ini.txt"));
    EXPECT_EQ(text(saved.window), text(kMain));
    EXPECT_EQ(text(saved.warnings), text(kWarnings));
    EXPECT_EQ(text(saved.alarms), text(kAlarms));
}

// Started maximized, minimized and closed, three runs in a row: each saves the
// bounds a restore returns to, the same every time, not those bounds moved up
// by the frame a run never got to apply. A fourth run restores the window
// there. A window maximized by the operator and minimized saves its normal
// bounds too.
TEST_F(WindowManager, MaximizedThenMinimizedClosesSaveTheRestoredBoundsEveryRun)
{
    const WindowGeometry normal{100, 120, 640, 480};
    writeFile(dir->file("KX53ini.txt"), settingsWith(normal, 2, kWarnings, kAlarms));
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    std::vector<std::string> saved;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        startWatcher(quietOptions());
        waitFramed();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w().isMaximized() && onScreen(w()).width == screenWidth; }, kPatience));
        w().showMinimized();
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return w().isMinimized() && !w().windowHandle()->isExposed(); }, kPatience));
        quit();
        const StartupSettings s = readStartupSettings(dir->file("KX53ini.txt"));
        saved.push_back(text(s.window));
        EXPECT_EQ(s.winState, 2) << "a minimized close keeps the state stored before";
    }
    EXPECT_EQ(saved, std::vector<std::string>(3, text(normal)));

    startWatcher(quietOptions());
    waitFramed();
    ASSERT_TRUE(QTest::qWaitFor([this] { return w().isMaximized(); }, kPatience));
    w().showNormal();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !w().isMaximized(); }, kPatience));
    expectAt(w(), normal, "restored main window");
    quit();

    // Started in the normal state and maximized by the operator, whose window
    // manager may frame a maximized window otherwise: the same.
    writeFile(dir->file("KX53ini.txt"), settingsWith(normal, 1, kWarnings, kAlarms));
    startWatcher(quietOptions());
    waitFramed();
    expectAt(w(), normal, "main window");
    w().showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w().isMaximized() && onScreen(w()).width == screenWidth; }, kPatience));
    w().showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return w().isMinimized() && !w().windowHandle()->isExposed(); }, kPatience));
    quit();
    EXPECT_EQ(text(readStartupSettings(dir->file("KX53ini.txt")).window), text(normal));
}

TEST_F(WindowManager, AStoredSizeLargerThanTheScreenIsReducedToIt)
{
    writeFile(dir->file("KX53ini.txt"),
              settingsWith({30, 40, 5000, 4000}, 1, {50, 8, 100000, 100000}, {240, 8, 435, 185}));
    startWatcher(quietOptions());
    waitFramed();
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    expectAt(w(), {30, 40, available.width(), available.height()}, "main window");
    expectAt(warnings(), {50, 8, available.width(), available.height()}, "warnings window");
    expectAt(alarms(), {240, 8, 435, 185}, "alarms window");
    quit();
    const StartupSettings saved = readStartupSettings(dir->file("KX53ini.txt"));
    EXPECT_EQ(text(saved.warnings), text(WindowGeometry{50, 8, available.width(), available.height()}));
}

// In the font the program gets on an X display, which the offscreen
// platform may resolve differently.
TEST_F(WindowManager, EveryCaptionFitsItsControl)
{
    writeFile(dir->file("KX53ini.txt"), settingsWith(kMain, 1, kWarnings, kAlarms));
    startWatcher(quietOptions());
    for (const QWidget* window :
         {static_cast<QWidget*>(&w()), static_cast<QWidget*>(&warnings()), static_cast<QWidget*>(&alarms())})
        EXPECT_EQ(captionsCut(window).join(u'\n').toStdString(), "") << window->objectName().toStdString();
}

// A request to end from outside, by each of the signals, closes the program
// as Quit does: the settings are written, a spinner change made in the run
// included, and the main window's close ends the event loop.
TEST_F(WindowManager, EndRequestsCloseAsQuitDoes)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        writeFile(dir->file("KX53ini.txt"), settingsWith(kMain, 1, kWarnings, kAlarms));
        startWatcher(quietOptions());
        EndRequests ends(w());
        waitFramed();
        w().udAlarmBelow->upButton()->click();
        ASSERT_EQ(w().watch().AlarmBelow(), 59);
        ::kill(::getpid(), signal);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !w().isVisible(); }, kPatience)) << "the main window stayed open";
        const StartupSettings atClose = readStartupSettings(dir->file("KX53ini.txt"));
        EXPECT_EQ(atClose.site.alarmBelow, 59);
        EXPECT_EQ(text(atClose.window), text(kMain));
        endWatcher();
    }
}

// A log window that a new entry brings up does not take the keyboard, but the
// operator's first click into it does: the click goes through the X server
// and the window manager (xdotool), as a person's would, so that Ctrl+C
// afterwards copies from the list clicked into.
TEST_F(WindowManager, FirstClickIntoALogBroughtUpByAnEntryTakesTheFocus)
{
    writeFile(dir->file("KX53ini.txt"), settingsWith(kMain, 1, kWarnings, kAlarms));
    startWatcher(quietOptions());
    waitFramed();
    w().activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return w().isActiveWindow(); }, kPatience))
        << "the main window never got the focus";

    w().Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return framed(warnings()); }, kPatience));
    QTest::qWait(200); // lets the window manager settle the raise before asking who has the focus
    EXPECT_TRUE(w().isActiveWindow()) << "the entry took the keyboard from the main window";

    QPlainTextEdit* list = warnings().Memo1;
    const QPoint at = list->mapToGlobal(list->rect().center());
    QProcess click;
    click.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    ASSERT_TRUE(click.waitForFinished(10000) && click.exitCode() == 0) << click.readAllStandardError().toStdString();

    EXPECT_TRUE(
        QTest::qWaitFor([&] { return warnings().isActiveWindow() && QApplication::focusWidget() == list; }, kPatience))
        << "after the click the focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    quit();
}

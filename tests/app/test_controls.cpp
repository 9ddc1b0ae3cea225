// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Help.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <vector>

using namespace kx53;
using kx53::test::WatcherTest;

TEST_F(WatcherTest, PortTextDecidesWhetherTheReadButtonsWork)
{
    startWatcher(test::quietOptions());
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {{"80", true}, {"", false}, {"8 0", false}, {"70000", true}, {"x", false}, {"0080", true}};
    for (const auto& c : cases) {
        w().IPPort->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(w().buReadTtures->isEnabled(), c.enabled) << c.text;
        EXPECT_EQ(w().buReadRepeatedly->isEnabled(), c.enabled) << c.text;
    }
}

TEST(UpDown, ArrowsMoveWithinTheRangeAndSignalOnlyWhenMoved)
{
    UpDown ud(-23, 23);
    QSignalSpy clicked(&ud, &UpDown::clicked);
    ud.setPosition(22);
    ud.stepUp();
    EXPECT_EQ(ud.position(), 23);
    ud.stepUp(); // outward at the end: nothing moves, nothing runs
    EXPECT_EQ(ud.position(), 23);
    EXPECT_EQ(clicked.count(), 1);
    ud.setPosition(-23);
    ud.stepDown();
    EXPECT_EQ(ud.position(), -23);
    EXPECT_EQ(clicked.count(), 1);
    ud.setPosition(99); // shown at the nearest end
    EXPECT_EQ(ud.position(), 23);
}

TEST_F(WatcherTest, SpinnersSetTheirFieldsAndLabels)
{
    startWatcher(test::quietOptions());
    for (int i = 0; i < 5; ++i)
        w().udTimeOffset->stepDown();
    EXPECT_EQ(w().watch().TimeDiffHours(), -5);
    EXPECT_EQ(w().laTimeZoneDiff->text(), QStringLiteral("-5"));
    EXPECT_FLOAT_EQ(w().watch().TimeDiffDays(), -5.0f / 24.0f);

    for (int i = 0; i < 10; ++i)
        w().udWatch->stepUp();
    EXPECT_EQ(w().watch().WatchChannel(), 7);
    EXPECT_EQ(w().laWatch->text(), QStringLiteral("7"));

    w().udAlarmBelow->setPosition(-29);
    w().udAlarmBelow->stepDown();
    w().udAlarmBelow->stepDown();
    EXPECT_EQ(w().watch().AlarmBelow(), -30);
    EXPECT_EQ(w().laAlarmBelow->text(), QStringLiteral("-30"));
}

namespace {

// A turn of the mouse wheel over the widget; 120 is one notch.
void turnWheel(QWidget* widget, int angle)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Going from 58 to 5 must not take 53 clicks.
TEST_F(WatcherTest, SpinnersTakeKeysAndTheWheelWithinTheirRange)
{
    startWatcher(test::quietOptions());
    struct Case {
        const char* name;
        int from;
        std::vector<int> keys;  // pressed in turn
        std::vector<int> wheel; // then turned in turn
        int to;
    };
    const Case cases[] = {
        {"up arrow", 58, {Qt::Key_Up}, {}, 59},
        {"down arrow", 58, {Qt::Key_Down, Qt::Key_Down}, {}, 56},
        {"page down, then down",
         58,
         {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Down,
          Qt::Key_Down, Qt::Key_Down},
         {},
         5},
        {"page up", 58, {Qt::Key_PageUp}, {}, 68},
        {"page up stops at the top", 85, {Qt::Key_PageUp}, {}, 90},
        {"page down stops at the bottom", -25, {Qt::Key_PageDown}, {}, -30},
        {"other keys leave it", 58, {Qt::Key_Left, Qt::Key_Right, Qt::Key_A}, {}, 58},
        {"wheel a notch up", 58, {}, {120}, 59},
        {"wheel two notches down", 58, {}, {-240}, 56},
        {"half notches add up", 58, {}, {60, 30, 30, 60}, 59},
        {"wheel past the bottom", -29, {}, {-360}, -30},
    };
    UpDown* ud = w().udAlarmBelow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ud->setPosition(c.from);
        w().udAlarmBelowClick();
        for (int key : c.keys)
            QTest::keyClick(ud, static_cast<Qt::Key>(key));
        for (int angle : c.wheel)
            turnWheel(ud, angle);
        EXPECT_EQ(ud->position(), c.to);
        EXPECT_EQ(w().watch().AlarmBelow(), c.to);
        if (c.to != c.from) {
            EXPECT_EQ(w().laAlarmBelow->text(), QString::number(c.to));
        }
    }
}

// Once an arrow was clicked, the keys go on from there.
TEST(UpDown, AClickOnAnArrowFocusesTheSpinner)
{
    QWidget window;
    auto* ud = new UpDown(0, 9, &window);
    auto* other = new QLineEdit(&window);
    other->move(0, 60);
    ud->resize(16, 40);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QTest::mouseClick(ud->upButton(), Qt::LeftButton);
    EXPECT_TRUE(ud->hasFocus());
    EXPECT_EQ(ud->position(), 1);
}

TEST_F(WatcherTest, SpinnerClickAtTheEndLeavesAStoredOutOfRangeValueInUse)
{
    test::writeFile(dir->file("KX53ini.txt"), "[Watch]\r\nTemperature=120\r\n[Time Zone]\r\nDiff=0\r\n");
    startWatcher(test::quietOptions());
    EXPECT_EQ(w().watch().AlarmBelow(), 120);
    EXPECT_EQ(w().laAlarmBelow->text(), QStringLiteral("120"));
    EXPECT_EQ(w().udAlarmBelow->position(), 90);
    w().udAlarmBelow->stepUp(); // no move at the end: the stored value stays in use
    EXPECT_EQ(w().watch().AlarmBelow(), 120);
    w().udAlarmBelow->stepDown();
    EXPECT_EQ(w().watch().AlarmBelow(), 89);
}

// Stored values of any size show the nearest end, and the first click moves
// from there: no value wraps on the way into the spinner.
TEST_F(WatcherTest, StoredValuesOfAnySizeClampIntoTheSpinnersRange)
{
    struct Case {
        const char* stored;
        int shown;   // the spinner's position at start
        int afterUp; // AlarmBelow after one click up (the stored value when the click moves nothing)
    };
    const Case cases[] = {
        {"40000", 90, 40000},                                 // beyond 16 bits: once read as -25536
        {"-40000", -30, -29},           {"65535", 90, 65535}, // -1 in 16 bits
        {"2147483647", 90, 2147483647}, {"-2147483648", -30, -29}, {"0x10000", 90, 65536}, // 0 in 16 bits
    };
    for (const Case& c : cases) {
        test::writeFile(dir->file("KX53ini.txt"),
                        QByteArray("[Watch]\r\nTemperature=") + c.stored + "\r\n[Time Zone]\r\nDiff=0\r\n");
        startWatcher(test::quietOptions());
        EXPECT_EQ(w().udAlarmBelow->position(), c.shown) << c.stored;
        w().udAlarmBelow->stepUp();
        EXPECT_EQ(w().watch().AlarmBelow(), c.afterUp) << c.stored;
        endWatcher();
        EXPECT_TRUE(test::readFile(dir->file("KX53ini.txt")).contains("Temperature=" + QByteArray::number(c.afterUp)))
            << c.stored;
    }
}

// Measured in the font the program uses, not guessed.
TEST_F(WatcherTest, EveryCaptionFitsItsControl)
{
    startWatcher(test::quietOptions());
    for (const QWidget* window :
         {static_cast<QWidget*>(&w()), static_cast<QWidget*>(&warnings()), static_cast<QWidget*>(&alarms())})
        EXPECT_EQ(test::captionsCut(window).join(u'\n').toStdString(), "") << window->objectName().toStdString();
}

TEST_F(WatcherTest, MissingHelpFileIsReportedByName)
{
    WatcherOptions o = test::quietOptions();
    o.helpFolders = {dir->path()}; // a folder without the help contents, whatever the machine has installed
    startWatcher(o);
    boxes->clear(); // the start-up's notice of a missing time difference
    w().buHelpClick();
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(boxes->texts().back(), QStringLiteral("Cannot find the help file KX53help.html."));

    // Once it is there, Help opens it and says nothing.
    test::writeFile(dir->file(QStringLiteral("KX53help.html")), "<html><body>Help</body></html>");
    boxes->clear();
    w().buHelpClick();
    EXPECT_TRUE(boxes->requests().empty());
}

// A machine without a browser: the reason reaches the operator in a box,
// not only the terminal the program may not have.
TEST_F(WatcherTest, TheWebPageButtonSaysWhyNoBrowserTookThePage)
{
    startWatcher(test::quietOptions());
    // The test binary has no help file beside it, and the build names no page.
    if (projectPageUrl().isEmpty()) {
        boxes->clear();
        w().buMakerSite->click();
        ASSERT_EQ(boxes->requests().size(), 1u) << boxes->texts().join(u'\n').toStdString();
        EXPECT_TRUE(boxes->texts().back().contains(QStringLiteral("KX53help.html")))
            << boxes->texts().back().toStdString();
        boxes->clear();
    }

    const QString bin = dir->file(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qunsetenv("BROWSER");
    struct Case {
        const char* name;
        QByteArray opener; // the xdg-open on the path; empty: none
        QString said;
    };
    const Case cases[] = {
        {"the opener finds no browser",
         "#!/bin/sh\necho 'starting' >&2\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
         QStringLiteral("xdg-open says \"xdg-open: no method available for opening "
                        "'https://watcher.example/page?a=1'\"")},
        {"the opener fails silently", "#!/bin/sh\nexit 4\n", QStringLiteral("xdg-open failed (exit status 4)")},
        {"no opener at all", "", QStringLiteral("no web browser was found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(bin + QStringLiteral("/xdg-open"));
        if (!c.opener.isEmpty()) {
            test::writeFile(bin + QStringLiteral("/xdg-open"), c.opener);
            QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
        }
        qputenv("PATH", bin.toLocal8Bit());
        openWebPage(QUrl(QStringLiteral("https://watcher.example/page?a=1")));
        qputenv("PATH", path);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes->requests().empty(); }, 20000));
        EXPECT_EQ(boxes->requests().size(), 1u);
        EXPECT_EQ(boxes->requests().back().kind, MessageBoxRequest::Kind::Error);
        EXPECT_TRUE(boxes->texts().back().contains(c.said)) << boxes->texts().back().toStdString();
        EXPECT_TRUE(boxes->texts().back().contains(QStringLiteral("https://watcher.example/page?a=1")));
        boxes->clear();
    }
    if (!browser.isNull())
        qputenv("BROWSER", browser);
}

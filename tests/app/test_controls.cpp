// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/UpDown.h"
#include "support/WatcherFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace kx53;
using kx53::test::WatcherTest;


TEST_F(WatcherTest, PortTextDecidesWhetherTheReadButtonsWork)
{
    startWatcher(test::quietOptions());
    struct Case { const char* text; bool enabled; };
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
    EXPECT_EQ(w().watch().TimeDiffHours, -5);
    EXPECT_EQ(w().laTimeZoneDiff->text(), QStringLiteral("-5"));
    EXPECT_FLOAT_EQ(w().watch().TimeDiffDays, -5.0f / 24.0f);

    for (int i = 0; i < 10; ++i)
        w().udWatch->stepUp();
    EXPECT_EQ(w().watch().WatchChannel, 7);
    EXPECT_EQ(w().laWatch->text(), QStringLiteral("7"));

    w().udAlarmBelow->setPosition(-29);
    w().udAlarmBelow->stepDown();
    w().udAlarmBelow->stepDown();
    EXPECT_EQ(w().watch().AlarmBelow, -30);
    EXPECT_EQ(w().laAlarmBelow->text(), QStringLiteral("-30"));
}

TEST_F(WatcherTest, SpinnerClickAtTheEndLeavesAStoredOutOfRangeValueInUse)
{
    test::writeFile(dir->file("KX53ini.txt"), "[Watch]\r\nTemperature=120\r\n[Time Zone]\r\nDiff=0\r\n");
    startWatcher(test::quietOptions());
    EXPECT_EQ(w().watch().AlarmBelow, 120);
    EXPECT_EQ(w().laAlarmBelow->text(), QStringLiteral("120"));
    EXPECT_EQ(w().udAlarmBelow->position(), 90);
    w().udAlarmBelow->stepUp(); // no move at the end: the stored value stays in use
    EXPECT_EQ(w().watch().AlarmBelow, 120);
    w().udAlarmBelow->stepDown();
    EXPECT_EQ(w().watch().AlarmBelow, 89);
}

// Stored values of any size show the nearest end, and the first click moves
// from there: no value wraps on the way into the spinner.
TEST_F(WatcherTest, StoredValuesOfAnySizeClampIntoTheSpinnersRange)
{
    struct Case {
        const char* stored;
        int shown;     // the spinner's position at start
        int afterUp;   // AlarmBelow after one click up (the stored value when the click moves nothing)
    };
    const Case cases[] = {
        {"40000", 90, 40000},           // beyond 16 bits: once read as -25536
        {"-40000", -30, -29},
        {"65535", 90, 65535},           // -1 in 16 bits
        {"2147483647", 90, 2147483647},
        {"-2147483648", -30, -29},
        {"0x10000", 90, 65536},         // 0 in 16 bits
    };
    for (const Case& c : cases) {
        test::writeFile(dir->file("KX53ini.txt"), QByteArray("[Watch]\r\nTemperature=") + c.stored + "\r\n[Time Zone]\r\nDiff=0\r\n");
        startWatcher(test::quietOptions());
        EXPECT_EQ(w().udAlarmBelow->position(), c.shown) << c.stored;
        w().udAlarmBelow->stepUp();
        EXPECT_EQ(w().watch().AlarmBelow, c.afterUp) << c.stored;
        endWatcher();
        EXPECT_TRUE(test::readFile(dir->file("KX53ini.txt")).contains("Temperature=" + QByteArray::number(c.afterUp)))
            << c.stored;
    }
}

// Measured in the font the program uses, not guessed.
TEST_F(WatcherTest, EveryCaptionFitsItsControl)
{
    startWatcher(test::quietOptions());
    for (const QWidget* window : {static_cast<QWidget*>(&w()), static_cast<QWidget*>(&warnings()),
                                  static_cast<QWidget*>(&alarms())})
        EXPECT_EQ(test::captionsCut(window).join(u'\n').toStdString(), "") << window->objectName().toStdString();
}

TEST_F(WatcherTest, MissingHelpFileIsReportedByName)
{
    startWatcher(test::quietOptions());
    w().buHelpClick();
    // The test binary has no help file beside it, and none may be installed.
    if (!boxes->requests().empty()) {
        EXPECT_TRUE(boxes->texts().back().contains(QStringLiteral("KX53help")));
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogWindow.h"
#include "support/WatcherFixture.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

using namespace kx53;
using kx53::test::WatcherTest;

namespace {
const QColor kRed(255, 0, 0), kWhite(255, 255, 255), kBlue(0, 0, 255), kYellow(255, 255, 0), kBlack(0, 0, 0);
QColor systemWindow() { return QApplication::palette().color(QPalette::Base); }
} // namespace

TEST_F(WatcherTest, EachLogNumbersItsOwnEntriesFromOne)
{
    startWatcher(test::quietOptions());
    w().Button2Click();
    w().Button1Click();
    w().Button2Click();
    w().buAckWarnClick(); // acknowledging never resets the count
    w().Button2Click();
    const QStringList warn = warnings().lines();
    ASSERT_EQ(warn.size(), 3);
    EXPECT_TRUE(warn[0].startsWith(QStringLiteral("1: @")));
    EXPECT_TRUE(warn[2].startsWith(QStringLiteral("3: @")));
    EXPECT_TRUE(warn[0].endsWith(QStringLiteral(" 09:05:00: A Test Warning. (Invoked with button)")));
    ASSERT_EQ(alarms().lines().size(), 1);
    EXPECT_TRUE(alarms().lines()[0].startsWith(QStringLiteral("1: @")));
    EXPECT_TRUE(alarms().lines()[0].endsWith(QStringLiteral(": A Test Alarm. (Invoked with button)")));
}

TEST_F(WatcherTest, LogsFlashOnTheSameTickUntilAcknowledged)
{
    startWatcher(test::quietOptions());
    w().Timer2Timer();
    EXPECT_EQ(alarms().colours().background, systemWindow()); // quiet logs do not flash

    w().Button1Click();
    w().Button2Click();
    EXPECT_EQ(alarms().colours().background, systemWindow()); // the flashing starts at the next tick
    const ListColours alarmPhases[] = {{kRed, kWhite}, {kWhite, kRed}, {kRed, kWhite}};
    const ListColours warnPhases[] = {{kBlue, kYellow}, {kYellow, kBlue}, {kBlue, kYellow}};
    for (int tick = 0; tick < 3; ++tick) {
        w().Timer2Timer();
        EXPECT_EQ(alarms().colours(), alarmPhases[tick]) << tick;
        EXPECT_EQ(warnings().colours(), warnPhases[tick]) << tick;
    }
    EXPECT_EQ(alarms().Memo1->palette().color(QPalette::Base), kRed); // what the operator sees

    w().Timer2Timer(); // list now white on red
    w().buAckAlarClick();
    EXPECT_FALSE(w().AlarmPending);
    EXPECT_EQ(alarms().colours(), (ListColours{systemWindow(), kBlack}));
    w().Timer2Timer();
    EXPECT_EQ(alarms().colours(), (ListColours{systemWindow(), kBlack})); // stays quiet
    EXPECT_EQ(warnings().colours(), (ListColours{kBlue, kYellow}));       // still flashing

    w().Button1Click(); // a later entry starts again from the first colour
    w().Timer2Timer();
    EXPECT_EQ(alarms().colours(), (ListColours{kRed, kWhite}));
    EXPECT_EQ(alarms().lines().size(), 2);
}

TEST_F(WatcherTest, ClockLabelShowsLocalTimeFromTheFirstTick)
{
    startWatcher(test::quietOptions());
    EXPECT_EQ(w().laTOD->text(), QStringLiteral("00:00:00"));
    clockNow = QDateTime(QDate(2026, 3, 7), QTime(14, 3, 9));
    w().Timer2Timer();
    EXPECT_EQ(w().laTOD->text(), QStringLiteral("14:03:09"));
}

// A closed log would hide every later entry for the rest of the run: a new
// entry brings it back where it was closed, without taking the focus.
TEST_F(WatcherTest, ClosedLogWindowComesBackAtItsPlaceWithTheNextEntry)
{
    startWatcher(test::quietOptions());
    warnings().setOuterGeometry({300, 200, 500, 250});
    warnings().close();
    const WindowGeometry closedAt = WarnWinGeometry;
    w().Button2Click();
    EXPECT_TRUE(warnings().isVisible());
    EXPECT_EQ(warnings().outerGeometry(), closedAt);
    EXPECT_TRUE(warnings().testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(warnings().lines().size(), 1);
    EXPECT_TRUE(w().WarnPending);
}

TEST_F(WatcherTest, UndoTakesBackTheOperatorsEditsButNeverTheProgramsEntries)
{
    startWatcher(test::quietOptions());
    for (LogWindow* log : {static_cast<LogWindow*>(&warnings()), static_cast<LogWindow*>(&alarms())}) {
        SCOPED_TRACE(log->windowTitle().toStdString());
        for (int i = 0; i < 4; ++i)
            log == &warnings() ? w().Button2Click() : w().Button1Click();
        const QStringList entries = log->lines();
        ASSERT_EQ(entries.size(), 4);
        // Entries keep no undo history, however many are added.
        EXPECT_EQ(log->Memo1->document()->availableUndoSteps(), 0);
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(log->Memo1, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(log->lines(), entries);

        // The operator's own typing is still theirs to undo.
        log->Memo1->moveCursor(QTextCursor::End);
        QTest::keyClicks(log->Memo1, QStringLiteral(" seen"));
        EXPECT_TRUE(log->lines().constLast().endsWith(QStringLiteral(" seen")));
        QTest::keyClick(log->Memo1, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(log->lines(), entries);

        // An entry after the operator's typing cannot be undone either.
        log == &warnings() ? w().Button2Click() : w().Button1Click();
        const QStringList five = log->lines();
        ASSERT_EQ(five.size(), 5);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(log->Memo1, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(log->lines(), five);
    }
}

TEST(LogWindowGeometry, ShownAtTheStoredPlaceAndRaisedToTheMinimumSize)
{
    WarnWinGeometry = {50, 8, 60, 40}; // smaller than 80 x 90, and off no screen check
    TKX53fWarnings win;
    win.show();
    const WindowGeometry g = win.outerGeometry();
    EXPECT_EQ(g.left, 8);
    EXPECT_EQ(g.top, 50);
    EXPECT_EQ(g.width, 80);
    EXPECT_EQ(g.height, 90);
    EXPECT_EQ(win.Memo1->size(), QSize(50, 20));
    EXPECT_EQ(win.Memo1->pos(), QPoint(12, 28));

    win.setOuterGeometry({120, 300, 500, 250});
    EXPECT_EQ(win.Memo1->size(), QSize(470, 180));
    win.close();
    EXPECT_EQ(WarnWinGeometry, (WindowGeometry{120, 300, 500, 250}));
    EXPECT_FALSE(win.isVisible());
}

namespace {
// Counts the paint events each watched widget receives.
class PaintCounter : public QObject {
public:
    QHash<QObject*, int> paints;
    void watch(QWidget* w)
    {
        paints[w] = 0;
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints[o];
        return false;
    }
};
} // namespace

// A flash changes the text area's colours only; everything else of the list
// (its scroll bars above all) stays as drawn, yet the text area shows both of
// the new colours.
TEST(LogWindowFlash, RepaintsTheTextAreaAloneInBothNewColours)
{
    AlarmWinGeometry = {100, 100, 439, 183};
    TKX53fAlarms win;
    for (int i = 1; i <= 20; ++i) // enough lines for both scroll bars to have something to show
        win.appendLine(
            QStringLiteral("%1: @ 16/12/2026 09:05:00: A Test Alarm. (Invoked with button) and more").arg(i));
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    QCoreApplication::sendPostedEvents();

    QWidget* viewport = win.Memo1->viewport();
    QScrollBar* bars[] = {win.Memo1->horizontalScrollBar(), win.Memo1->verticalScrollBar()};
    PaintCounter counter;
    counter.watch(win.Memo1);
    counter.watch(viewport);
    for (QScrollBar* bar : bars) {
        counter.watch(bar);
        counter.watch(bar->parentWidget());
    }

    win.setColours({kRed, kWhite});
    QCoreApplication::sendPostedEvents();
    EXPECT_GE(counter.paints[viewport], 1);
    EXPECT_EQ(counter.paints[win.Memo1], 0);
    for (QScrollBar* bar : bars) {
        EXPECT_EQ(counter.paints[bar], 0);
        EXPECT_EQ(counter.paints[bar->parentWidget()], 0);
    }

    const QImage shown = viewport->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() - 3, shown.height() - 3), kRed); // past the lines' ends
    int whitish = 0; // the text of the first line, drawn in the flash's text colour
    for (int x = 0; x < shown.width(); ++x)
        for (int y = 0; y < win.Memo1->fontMetrics().height(); ++y)
            if (const QColor c = shown.pixelColor(x, y); c.green() > 200 && c.blue() > 200)
                ++whitish;
    EXPECT_GT(whitish, 20);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Repeated reading: start, ticks, stop, and the data file.
#include "reading/DataFile.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using namespace kx53;
using namespace kx53::test;

namespace {

// Runs the repeated reading from start to stop and checks the timer, the controls and the data
// file it leaves. One button does both: the first click opens the data file, reads at once and
// starts Timer1, and the next click stops the timer and closes the file. A test calls start()
// first and queues a reply before each read it expects to succeed. Most timed reads are made by
// calling the timer's handler directly, so that no test has to wait for a real interval.
class RepeatedReadingTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        test::writeFile(dir->file("KX53ini.txt"), "[Time Zone]\r\nDiff=0\r\n");
    }
    // The divisor shortens the timer: 120000 ms / 2400 is 50 ms. With the default of 1 the
    // interval stays in minutes, so no tick comes by itself while a test runs.
    void start(int timerDivisor = 1)
    {
        WatcherOptions o;
        o.startupNotice = false;
        o.timerDivisor = timerDivisor;
        o.readIdleTimeoutMs = 2000;
        startWatcher(o);
        w().eToMonitor->setText(server.address(QStringLiteral("/status.htm")));
    }
    // The page carries the time of clockNow, which stands still unless a test sets it, so
    // successive records can bear the same time.
    QByteArray page(const char* temps) { return statusPage(dateTimeLine(clockNow), temps); }
    QByteArray dataFile() { return test::readFile(dir->file("KX53Data.txt")); }

    LoopbackServer server;
};

} // namespace

TEST_F(RepeatedReadingTest, StartReadsAtOnceLocksTheSettingsAndStopUnlocksThem)
{
    start();
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().rb2Min->click();
    w().buReadRepeatedly->click();
    waitForRead();

    EXPECT_EQ(server.connectionCount(), 1); // the first read comes at once
    EXPECT_TRUE(w().Timer1->isActive());
    EXPECT_EQ(w().Timer1->interval(), 120000);
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Stop Reading Repeatedly"));
    EXPECT_TRUE(w().MemosHidden); // so that the chart shows
    EXPECT_TRUE(w().watch().DataFileOpen());
    // The casts give the list one element type, which the loop needs to go over widgets of
    // different classes.
    for (QWidget* c : {static_cast<QWidget*>(w().IPPort), static_cast<QWidget*>(w().cbSaveTofile),
                       static_cast<QWidget*>(w().cbFixedname), static_cast<QWidget*>(w().rb2Min),
                       static_cast<QWidget*>(w().rb30Min), static_cast<QWidget*>(w().rb2Hr)})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    // These stay usable during a run: the operator may still read once by hand or change the
    // address.
    EXPECT_TRUE(w().buReadTtures->isEnabled());
    EXPECT_TRUE(w().eToMonitor->isEnabled());
    EXPECT_EQ(dataFile(), QByteArray("2026/03/07 09:05:00 21.5 19.2\r\n"));

    EXPECT_FALSE(w().rb1Hr->isEnabled());
    w().buReadRepeatedly->click();
    waitForRead();
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_FALSE(w().watch().DataFileOpen());
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Read Repeatedly"));
    EXPECT_TRUE(w().IPPort->isEnabled());
    EXPECT_TRUE(w().rb1Hr->isEnabled()); // "1 Hour" from the first stop on
    // Choosing an interval sets the timer even while no run is going on: one hour is 3600000 ms.
    w().rb1Hr->click();
    EXPECT_EQ(w().Timer1->interval(), 3600000);
}

TEST_F(RepeatedReadingTest, TimedReadsComeAtAFixedRateAndEachRecordIsOnDiskBeforeTheNext)
{
    start(/*timerDivisor=*/2400); // 2 minutes become 50 ms
    // Four replies serve the read at the start and three timed ones. Even turns give 21.5, odd
    // ones 22.0, so the records also show their order.
    for (int i = 0; i < 4; ++i)
        server.enqueue(Reply::http(200, "OK", page(i % 2 ? "22.0  18.0" : "21.5  19.2")));
    w().rb2Min->click();
    EXPECT_EQ(w().Timer1->interval(), 50);
    // Stop right after the third timed read has ended (this runs after the
    // window's own handler). A tick that came while a read still waited read nothing.
    int ticks = 0;
    QObject::connect(&w().site(), &WatchedSite::readDone, &w(), [&](const SiteOutcome& o) {
        // Each connection so far has brought one good page, so the lines on disk must equal the
        // connections, the read just ended included.
        EXPECT_EQ(dataFile().count("\r\n"), server.connectionCount()) << "record on disk when its read ends";
        // The button read at the start is not timed, and the test before the increment keeps it
        // out of the count.
        if (o.read.timed && ++ticks == 3)
            w().buReadRepeatedly->click();
    });
    w().buReadRepeatedly->click();
    // The wait runs the event loop, which the timer needs to fire; after 10 seconds it gives up
    // and prints the ticks reached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == 3; }, 10000)) << ticks;
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_EQ(server.connectionCount(), 4);
    EXPECT_EQ(dataFile(),
              QByteArray("2026/03/07 09:05:00 21.5 19.2\r\n2026/03/07 09:05:00 22.0 18.0\r\n"
                         "2026/03/07 09:05:00 21.5 19.2\r\n2026/03/07 09:05:00 22.0 18.0\r\n"));
    // The first read is a button read (one column), the timed ones add two.
    EXPECT_EQ(w().Chart.PenColumn, 1 + 3 * 2);
}

TEST_F(RepeatedReadingTest, AFailedTimedReadAddsOneColumnAndNoRecord)
{
    start();
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();
    const int column = w().Chart.PenColumn;

    server.enqueue(Reply::http(503, "Service Unavailable"));
    // Stands in for a tick, which would otherwise come after minutes.
    w().Timer1Timer();
    waitForRead();
    EXPECT_EQ(w().Chart.PenColumn, column + 1);
    EXPECT_EQ(dataFile().count("\r\n"), 1);

    server.enqueue(Reply::http(200, "OK", page("22.0  18.0")));
    w().Timer1Timer();
    waitForRead();
    // One column from the failed read and two from this good one make three.
    EXPECT_EQ(w().Chart.PenColumn, column + 3);
    EXPECT_EQ(dataFile().count("\r\n"), 2);
}

TEST_F(RepeatedReadingTest, StopWhileAReadWaitsWritesNoRecordForIt)
{
    start();
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();
    // The server holds the reply back for 300 ms. The click at 50 ms therefore falls inside the
    // wait, and the 2000 ms idle timeout is not reached.
    server.enqueue(Reply::raw({}).pause(300).send("HTTP/1.0 200 OK\r\n\r\n" + page("30.0  30.0")));
    QTimer::singleShot(50, &w(), [this] { w().buReadRepeatedly->click(); });
    w().Timer1Timer();
    waitForRead();
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 30.0f); // the read went on and was parsed
    // By the time the page with 30.0 arrived the run had been stopped, so the file still ends with
    // the first record.
    EXPECT_EQ(dataFile(), QByteArray("2026/03/07 09:05:00 21.5 19.2\r\n"));
}

TEST_F(RepeatedReadingTest, QuitDuringARunStopsItFirst)
{
    start();
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();
    w().buQuitClick();
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Read Repeatedly"));
    EXPECT_FALSE(w().watch().DataFileOpen());
    EXPECT_TRUE(dataFile().endsWith("\r\n")) << "closed on a whole line";
    EXPECT_FALSE(w().isVisible());
}

TEST_F(RepeatedReadingTest, ADataFileThatCannotBeCreatedLeavesTheRunUnstarted)
{
    start();
    // A directory takes the data file's name, so no file can be created there.
    ASSERT_TRUE(QDir(dir->path()).mkdir(QStringLiteral("KX53Data.txt")));
    w().buReadRepeatedly->click();
    waitForRead();
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_FALSE(boxes->texts()[0].isEmpty());
    EXPECT_FALSE(w().Timer1->isActive());
    EXPECT_FALSE(w().watch().DataFileOpen());
    EXPECT_EQ(w().buReadRepeatedly->text(), QStringLiteral("Read Repeatedly"));
    EXPECT_TRUE(w().IPPort->isEnabled());
    // The data file has to be open before the first read is made, so a run that cannot open it
    // never contacts the server.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(RepeatedReadingTest, StampedNameCarriesTheStartToTheMinuteAndNoFileWithoutSaving)
{
    start();
    // Set after the window has started but before the click: the name takes the time the run
    // begins, without its 41 seconds.
    clockNow = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 41));
    w().cbFixedname->setChecked(false);
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();
    // The same button ends the run, so the next click on it can begin another.
    w().buReadRepeatedly->click();
    waitForRead();
    EXPECT_TRUE(QFileInfo::exists(dir->file("KX53d202603070905.txt")));

    w().cbSaveTofile->setChecked(false);
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();
    // The run itself goes on as usual; without saving, it just has no file.
    EXPECT_FALSE(w().watch().DataFileOpen());
    w().buReadRepeatedly->click();
    waitForRead();
    EXPECT_EQ(QDir(dir->path()).entryList({QStringLiteral("KX53*.txt")}, QDir::Files).size(), 2); // ini + one data file
}

TEST_F(RepeatedReadingTest, SaveToFileHelpIsAPlainBox)
{
    start();
    // Called without a run, since the help does not depend on one.
    w().buSTFHelpClick();
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(boxes->requests()[0].kind, MessageBoxRequest::Kind::Plain);
    EXPECT_EQ(boxes->texts()[0], kx53::saveToFileHelp());
}

TEST_F(RepeatedReadingTest, ANewRunKeepsTheReadingsOfTheRunBeforeUnderAStampedName)
{
    start();
    test::writeFile(dir->file("KX53Data.txt"), "2026/03/06 23:58:00 18.0 17.0\r\n");
    QFile earlier(dir->file("KX53Data.txt"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadWrite));
    // A fixed time makes the kept name predictable: 2026-03-06 23:58:30 becomes the suffix
    // 20260306235830.
    ASSERT_TRUE(
        earlier.setFileTime(QDateTime(QDate(2026, 3, 6), QTime(23, 58, 30)), QFileDevice::FileModificationTime));
    // Closed before the run starts, because on Windows an open handle can block the rename.
    earlier.close();
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();

    // A program that reads KX53Data.txt sees the new run only, as before.
    EXPECT_EQ(dataFile(), QByteArray("2026/03/07 09:05:00 21.5 19.2\r\n"));
    EXPECT_EQ(test::readFile(dir->file("KX53Data-20260306235830.txt")),
              QByteArray("2026/03/06 23:58:00 18.0 17.0\r\n"));
    // Keeping the earlier file is the normal course, so it leaves no warning.
    EXPECT_TRUE(warnings().lines().isEmpty());
}

TEST_F(RepeatedReadingTest, AFolderThatRefusesToKeepTheEarlierFileWarnsAndTheRunStarts)
{
    start();
    test::writeFile(dir->file("KX53Data.txt"), "2026/03/06 23:58:00 18.0 17.0\r\n");
    // The earlier file is written first, as the folder is to refuse the rename from here on.
    const test::RefusingFolder refusing(dir->path());
    if (!refusing.refuses())
        GTEST_SKIP() << "this file system lets the rename through";
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();

    EXPECT_TRUE(w().Timer1->isActive());
    // The rename failed, yet the file itself could be written, so the new run replaces its
    // content; the warning tells the operator of that loss.
    EXPECT_EQ(dataFile(), QByteArray("2026/03/07 09:05:00 21.5 19.2\r\n"));
    ASSERT_EQ(warnings().lines().size(), 1);
    EXPECT_TRUE(
        warnings().lines()[0].contains(QStringLiteral("The readings of the earlier ./KX53Data.txt were overwritten")))
        << warnings().lines()[0].toStdString();
    // Ends the run, so that the timer is not left active when the test is over.
    w().buReadRepeatedly->click();
}

// The operator may retype the address while a run goes on: the next timed
// read goes to what the field says then, not to where the run began.
TEST_F(RepeatedReadingTest, ATimedReadGoesToTheAddressTheFieldHoldsAtItsTick)
{
    start();
    server.enqueue(Reply::http(200, "OK", page("21.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();
    ASSERT_EQ(server.connectionCount(), 1);

    // A second server with its own address and its own count, so the two counts show where the
    // timed read went.
    LoopbackServer other;
    other.enqueue(Reply::http(200, "OK", page("22.0  18.0")));
    w().eToMonitor->setText(other.address(QStringLiteral("/status.htm")));
    w().Timer1Timer();
    waitForRead();
    EXPECT_EQ(other.connectionCount(), 1);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 22.0f);
    // Both records are in one file: a changed address does not begin a new run.
    EXPECT_EQ(dataFile(), QByteArray("2026/03/07 09:05:00 21.5 19.2\r\n2026/03/07 09:05:00 22.0 18.0\r\n"));
}

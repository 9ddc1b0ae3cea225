// SPDX-License-Identifier: GPL-3.0-or-later
// Local failures during a long unattended run: a full disk, a peer that never
// ends, a failure that repeats at every tick. None of them may silence an
// alarm, stack boxes or fill the disk.
#include "app/FailureHandler.h"
#include "logs/LogWindow.h"
#include "reading/ReadLimits.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

using namespace kx53;
using namespace kx53::test;

namespace {

class UnattendedTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        test::writeFile(dir->file("KX53ini.txt"), "[Time Zone]\r\nDiff=0\r\n[Watch]\r\nTemperature=90\r\n");
    }
    void start(WatcherOptions o = quietOptions())
    {
        o.readIdleTimeoutMs = 5000;
        startWatcher(o);
        w().eToMonitor->setText(server.address(QStringLiteral("/status.htm")));
    }
    static QStringList messages(LogWindow* log)
    {
        QStringList out;
        for (const QString& line : log->lines())
            out << line.section(QStringLiteral(": "), 2); // past "n: @date time: "
        return out;
    }
    QStringList warningTexts() const { return messages(KX53fWarnings); }
    QStringList alarmTexts() const { return messages(KX53fAlarms); }
    void linkToFullDevice(const char* name)
    {
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir->file(QLatin1String(name))));
    }

    LoopbackServer server;
};

QByteArray replyHeader(qint64 contentLength)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(contentLength) + "\r\n\r\n";
}

} // namespace

TEST_F(UnattendedTest, AFullDataFileStillRaisesEveryAlarmAndIsWarnedAndShown)
{
    linkToFullDevice("KX53Data.txt");
    start();
    // 71.5 is below the threshold of 90, and the site's clock is two hours behind.
    server.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow.addSecs(-7200)), "71.5  19.2")));
    w().buReadRepeatedly->click();
    waitForRead();

    EXPECT_EQ(alarmTexts(),
              (QStringList{QStringLiteral("Watched Tture is below 90"),
                           QStringLiteral("Clocks disagree by > 48 mins. (Skyloupe program may have "
                                          "stopped running, or there may be a Daylight Savings time "
                                          "problem.)"),
                           QStringLiteral("(Further to previous:) Clocks differ by: 2.0 hour(s)")}));
    EXPECT_EQ(warningTexts(),
              QStringList{QStringLiteral("Warning: Reading not saved to ./KX53Data.txt: No space left on device")});
    EXPECT_EQ(boxes->texts(), QStringList{QStringLiteral("No space left on device.")});
    EXPECT_TRUE(w().Timer1->isActive()); // repeated reading goes on
}

// A full disk costs the scratch copy, not the watch: the page is read in
// memory, the threshold alarm still sounds at every read, and the box that
// says why comes once for the whole run of such reads.
TEST_F(UnattendedTest, AFullScratchFileLeavesTheReadAndItsAlarm)
{
    linkToFullDevice("TmpCopy.txt");
    start();
    for (int i = 0; i < 2; ++i) {
        server.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "51.5  19.2")));
        w().buReadTtures->click();
        waitForRead();
    }

    EXPECT_EQ(w().watch().FailCount(), 0u);
    EXPECT_TRUE(warningTexts().isEmpty());
    EXPECT_EQ(alarmTexts(), QStringList(2, QStringLiteral("Watched Tture is below 90")));
    EXPECT_EQ(boxes->texts(), QStringList{QStringLiteral("Cannot write ./TmpCopy.txt: No space left on device.")});
}

TEST_F(UnattendedTest, RepeatedFailuresLeaveOneBoxAndTimedReadsGoOnBehindIt)
{
    WatcherOptions o = quietOptions();
    o.timerDivisor = 1200; // 2 minutes become 100 ms
    start(o);
    w().rb2Min->click();
    server.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "91.5  19.2")));
    for (int i = 0; i < 20; ++i)
        server.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "abc  19.2")));

    // The operator leaves the first box open while three more timed reads
    // come, then stops repeated reading and only then dismisses the box.
    QStringList recorded;
    bool readsWentOn = false;
    MessageBox::setHandler([&](const MessageBoxRequest& r) {
        recorded.push_back(r.text);
        if (recorded.size() > 1)
            return;
        const int before = server.connectionCount();
        readsWentOn = QTest::qWaitFor([&] { return server.connectionCount() >= before + 3; }, 10000);
        w().buReadRepeatedly->click();
        waitForRead();
    });
    w().buReadRepeatedly->click(); // the first read is good; the timed ones fail
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w().Timer1->isActive(); }, 30000));
    QCoreApplication::processEvents(); // a failure reported late would come now
    MessageBox::setHandler([](const MessageBoxRequest&) {});

    EXPECT_TRUE(readsWentOn) << "a box held the read timer";
    EXPECT_EQ(recorded, QStringList{QStringLiteral("'abc' is not a valid floating point value.")});
    const QStringList kept = warningTexts().filter(QStringLiteral("'abc' is not a valid floating point value."));
    EXPECT_GE(kept.size(), 2) << warningTexts().join(QLatin1Char('\n')).toStdString();
}

TEST(ReadTimeLimit, IsTheShorterOfFiveMinutesAndTheIntervalEndingBeforeTheNextTick)
{
    struct Case {
        int limit;
        int interval;
        int expected;
    };
    const Case cases[] = {
        {kReadTimeLimitMs, 120000, 114000}, // 2 minutes: over before the next tick
        {kReadTimeLimitMs, 600000, 300000}, // 10 minutes: five minutes
        {kReadTimeLimitMs, 7200000, 300000},
        {kReadTimeLimitMs, 0, 300000}, // no interval chosen
    };
    for (const auto& c : cases)
        EXPECT_EQ(readTimeLimitMs(c.limit, c.interval), c.expected) << c.interval;
}

TEST_F(UnattendedTest, ATricklingPeerEndsAtTheReadTimeLimit)
{
    WatcherOptions o = quietOptions();
    o.readTimeLimitMs = 400;
    start(o);
    // One byte every 50 ms: never silent long enough for the silence limit.
    Reply trickle = Reply::raw(replyHeader(1000));
    for (int i = 0; i < 1000; ++i)
        trickle.send("x").pause(50);
    server.enqueue(trickle);
    w().buReadTtures->click();
    waitForRead();

    EXPECT_EQ(w().watch().FailCount(), 1u);
    EXPECT_EQ(warningTexts(),
              (QStringList{QStringLiteral("Warning: Read ended: the page was not complete after 0.4 seconds"),
                           QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.")}));
    EXPECT_EQ(w().InfoLabel->text(),
              QStringLiteral("Failed : Read ended: the page was not complete after 0.4 seconds"));
    EXPECT_TRUE(w().documentLines().isEmpty());
}

TEST_F(UnattendedTest, AnEndlessPeerEndsAtTheScratchFileLimit)
{
    WatcherOptions o = quietOptions();
    o.scratchLimitBytes = 1024 * 1024;
    start(o);
    // No length and no end in sight: 16 times the limit stands for endless,
    // and a fault here cannot fill the disk.
    server.enqueue(Reply::raw("HTTP/1.0 200 OK\r\n\r\n").sendRepeated(QByteArray(64 * 1024, 'x'), 256));
    w().buReadTtures->click();
    waitForRead();

    EXPECT_EQ(w().watch().FailCount(), 1u);
    EXPECT_EQ(warningTexts(),
              (QStringList{
                  QStringLiteral("Warning: Read ended: the page passed the limit of 1048576 bytes for ./TmpCopy.txt"),
                  QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.")}));
    EXPECT_LE(QFileInfo(dir->file("TmpCopy.txt")).size(), 1024 * 1024);
    EXPECT_TRUE(boxes->requests().empty());

    // A page of exactly the limit is within it, and arrives whole.
    const QByteArray page = statusPage(dateTimeLine(clockNow), "71.5  69.2");
    const QByteArray exact = page + QByteArray(1024 * 1024 - page.size(), ' ');
    server.enqueue(Reply::raw(replyHeader(exact.size()) + exact));
    w().buReadTtures->click();
    waitForRead();
    EXPECT_EQ(w().watch().FailCount(), 0u);
    EXPECT_EQ(readFile(dir->file("TmpCopy.txt")), exact);
}

TEST_F(UnattendedTest, ASixtyMegabytePageStillArrivesWhole)
{
    start();
    const QByteArray page = statusPage(dateTimeLine(clockNow), "91.5  19.2");
    const qint64 size = 60LL * 1024 * 1024;
    const QByteArray block(1024 * 1024, ' ');
    server.enqueue(
        Reply::raw(replyHeader(size) + page).sendRepeated(block, 59).send(block.left(block.size() - page.size())));
    w().buReadTtures->click();
    waitForRead();

    EXPECT_EQ(w().watch().FailCount(), 0u);
    EXPECT_TRUE(warningTexts().isEmpty()) << warningTexts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QFileInfo(dir->file("TmpCopy.txt")).size(), size);
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Received %1 bytes").arg(size));
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 91.5f);
}

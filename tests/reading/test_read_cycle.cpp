// SPDX-License-Identifier: GPL-3.0-or-later
// The read cycle as the operator sees it in the window.
#include "reading/PageText.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"
#include "widgets/RepaintHold.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

using namespace kx53;
using namespace kx53::test;

namespace {

// Runs whole reads through the window against a loopback server and checks what the operator then
// sees: log, page pane, figures, warnings, alarms and message boxes. The fixture writes the
// settings before it starts the window. A test queues the server's replies, sets the address,
// starts a read by the button or directly, and then waits for it to end before checking anything.
// Later tests end reads midway to see how repainting, closing and the progress label behave while
// a read waits.
class ReadCycleTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        test::writeFile(dir->file("KX53ini.txt"), "[Time Zone]\r\nDiff=0\r\n");
        WatcherOptions o;
        o.startupNotice = false;
        o.readIdleTimeoutMs = 300;
        startWatcher(o);
    }
    void watch(const QString& path = QStringLiteral("/page.htm")) { w().eToMonitor->setText(server.address(path)); }
    QByteArray goodPage() { return statusPage(dateTimeLine(clockNow), "71.5  69.2"); }
    QString hostLine() const { return QStringLiteral("cmd> Host: 127.0.0.1:%1").arg(server.port()); }

    LoopbackServer server;
};

const QString kAccept = QStringLiteral("cmd> Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
const QString kAgent = QStringLiteral("cmd> User-Agent: Mozilla/4.0 (compatible; ICS)");

} // namespace

TEST_F(ReadCycleTest, ACompletedReadShowsItsLogThePageAndTheFigures)
{
    // Held in a variable because its size and its lines are both compared with what the window
    // shows.
    const QByteArray page = goodPage();
    server.enqueue(Reply::http(200, "OK", page));
    watch();
    w().buReadTtures->click();
    waitForRead();

    EXPECT_EQ(w().displayLines(),
              (QStringList{QStringLiteral("Not using proxy"), QStringLiteral("cmd> GET /page.htm HTTP/1.0"), kAccept,
                           kAgent, hostLine(), QStringLiteral("cmd> "), QStringLiteral("StatusCode = 200 (OK)")}));
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Received %1 bytes").arg(page.size()));
    EXPECT_EQ(w().documentLines(), splitPageLines(page));
    EXPECT_EQ(w().laTS[1]->text(), QStringLiteral("71.5"));
    EXPECT_EQ(w().laTS[2]->text(), QStringLiteral("69.2"));
    EXPECT_TRUE(warnings().lines().isEmpty());
    EXPECT_TRUE(alarms().lines().isEmpty());
}

TEST_F(ReadCycleTest, AFailedReadShowsItsStatusItsWarningAndAnEmptyPane)
{
    // A good read comes first so that the pane has something in it; only then does an empty pane
    // show that the failed read cleared it.
    server.enqueue(Reply::http(200, "OK", goodPage()));
    server.enqueue(Reply::http(404, "Not Found", "<html>gone</html>"));
    watch();
    w().ReadRemoteSite();
    waitForRead();
    w().ReadRemoteSite();
    waitForRead();

    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Not Found"));
    EXPECT_EQ(w().displayLines().last(), QStringLiteral("StatusCode = 404 (Not Found)"));
    EXPECT_TRUE(w().documentLines().isEmpty());
    // Stops the test here if there is no line, since the next check indexes the list.
    ASSERT_EQ(warnings().lines().size(), 1);
    // The window's log keeps the warning as it always read, without the journal's detail.
    EXPECT_TRUE(warnings().lines()[0].endsWith(
        QStringLiteral(": Warning: Failed to read web page. 1 time(s) in a row so far.")));
    EXPECT_TRUE(alarms().lines().isEmpty());
}

// The box for a scratch copy that cannot be made comes once for a run of
// such reads, not at every read; the reads go on and raise their alarms.
TEST_F(ReadCycleTest, AScratchFileThatCannotBeCreatedIsShownOnceAndTheReadGoesOn)
{
    // A directory of that name blocks the scratch file, as a directory cannot be opened for
    // writing.
    ASSERT_TRUE(QDir(dir->path()).mkdir(QStringLiteral("TmpCopy.txt")));
    // 51.2 lies below the watched limit of 58, so each of the two reads should raise an alarm
    // although its scratch copy fails.
    for (int i = 0; i < 2; ++i)
        server.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "51.2  60.0")));
    watch();
    for (int i = 0; i < 2; ++i) {
        w().buReadTtures->click();
        waitForRead();
    }
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(boxes->texts()[0], QStringLiteral("Cannot create file ./TmpCopy.txt."));
    EXPECT_EQ(boxes->requests()[0].caption, QStringLiteral("KX53"));
    // The box must not leave the window with its repaints held.
    EXPECT_FALSE(kx53::RepaintHold::isHeld(&w()));
    EXPECT_EQ(w().laTS[1]->text(), QStringLiteral("51.2"));
    EXPECT_EQ(alarms().lines().size(), 2);
    EXPECT_TRUE(alarms().lines()[0].endsWith(QStringLiteral(": Watched Tture is below 58")));
}

TEST_F(ReadCycleTest, ClosingDuringAReadEndsItAsAbortedAndCountsIt)
{
    // The server sends nothing and keeps the connection open, so the read can end only from the
    // window's side.
    server.enqueue(Reply::raw({}).thenStall());
    watch();
    // Set up before the read starts, so that it fires while the read waits. At 50 ms it comes well
    // before the 300 ms idle timeout, so it is the closing that ends the read.
    QTimer::singleShot(50, &w(), [this] { w().close(); });
    w().ReadRemoteSite();
    waitForRead();

    EXPECT_FALSE(w().isVisible());
    // The 404 did not come from the server, which sent no reply; an aborted read is shown with
    // that code too.
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Connection aborted on request"));
    EXPECT_EQ(w().watch().FailCount(), 1u);
    EXPECT_EQ(warnings().lines().size(), 1);
}

TEST_F(ReadCycleTest, ATemperatureThatIsNotANumberReachesTheTopLevelHandler)
{
    server.enqueue(Reply::http(200, "OK", statusPage(dateTimeLine(clockNow), "abc  19.2")));
    watch();
    w().buReadTtures->click();
    waitForRead();
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(boxes->texts()[0], QStringLiteral("'abc' is not a valid floating point value."));
    EXPECT_EQ(w().Chart.PenColumn, 0); // no column drawn
    // The page itself arrived, so a bad figure in it does not count as a failed read.
    EXPECT_EQ(w().watch().FailCount(), 0u);
}

TEST_F(ReadCycleTest, ALargePageArrivesWholeWhileTheWindowKeepsTicking)
{
    // Each block is 1023 characters and a line feed, 1024 bytes, so 10240 blocks add 10 MiB after
    // the page. The announced length must include both parts.
    const qint64 blocks = 10 * 1024;
    const QByteArray page = goodPage();
    const qint64 size = page.size() + blocks * 1024;
    const QByteArray header = "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n";
    server.enqueue(Reply::raw(header + page).sendRepeated(QByteArray(1023, 'x') + '\n', blocks));
    watch();
    int ticks = 0;
    // At one tick per millisecond, a count above zero shows that the event loop kept running
    // during the transfer.
    w().Timer2->setInterval(1);
    const QMetaObject::Connection counter = QObject::connect(w().Timer2, &QTimer::timeout, [&ticks] { ++ticks; });
    w().ReadRemoteSite();
    waitForRead();
    // The counter refers to a local variable, and the window's timer outlives this test body, so
    // the connection is removed here.
    QObject::disconnect(counter);

    EXPECT_EQ(QFileInfo(dir->file("TmpCopy.txt")).size(), size);
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Received %1 bytes").arg(size));
    // The pane holds only the page's first megabyte, and the page was parsed.
    const QStringList lines = w().documentLines();
    qint64 held = 0;
    for (const QString& l : lines)
        held += l.size() + 1;
    // One byte is added for each line's end, including a last line that may have none, hence the
    // extra one allowed. The lower bound follows from cutting to whole lines: the filler lines are
    // 1024 bytes long, so a cut loses less than that.
    EXPECT_LE(held, kDocumentLimitBytes + 1);
    EXPECT_GT(held, kDocumentLimitBytes - 1024);
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 71.5f);
}

namespace {

// Whether the window paints while a read waits: it does not at first, and it
// does once the read has waited out the grace period.
class RepaintDuringReadTest : public WatcherTest {
protected:
    // The queued reply never comes, and the idle timeout of 5 seconds leaves the probe time to end
    // the read first.
    void startWithGrace(int graceMs)
    {
        test::writeFile(dir->file("KX53ini.txt"), quietSettings());
        WatcherOptions o;
        o.startupNotice = false;
        o.readIdleTimeoutMs = 5000;
        o.repaintGraceMs = graceMs;
        startWatcher(o);
        server.enqueue(Reply::raw({}).thenStall());
        w().eToMonitor->setText(server.address(QStringLiteral("/page.htm")));
    }
    // Clicks "Read" and, at each turn of the event loop while the read waits,
    // asks `probe` whether to end the read there.
    void readProbing(const std::function<bool()>& probe)
    {
        QTimer turns;
        // A zero interval makes the timer fire at each turn of the event loop, without a delay of
        // its own.
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            // The order matters: the probe is asked only while a read waits, so it never sees the
            // window before or after one.
            if (w().readWaiting() && probe())
                w().abortRead();
        });
        turns.start();
        w().buReadTtures->click();
        waitForRead();
    }
    LoopbackServer server;
};

} // namespace

TEST_F(RepaintDuringReadTest, AReadStartsWithItsWindowsRepaintsHeld)
{
    // A minute of grace cannot run out before the probe ends the read at its first turn.
    startWithGrace(60000);
    // Starts empty, so that a probe that was never called fails the comparison instead of passing
    // as "not painting".
    std::optional<bool> paintsAtFirstTurn;
    readProbing([&] {
        paintsAtFirstTurn = !kx53::RepaintHold::isHeld(&w());
        return true;
    });
    EXPECT_EQ(paintsAtFirstTurn, std::optional<bool>(false));
    EXPECT_FALSE(kx53::RepaintHold::isHeld(&w()));
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Connection aborted on request"));
}

TEST_F(RepaintDuringReadTest, AReadThatKeepsWaitingPaintsAfterTheGracePeriod)
{
    startWithGrace(0);
    bool painting = false;
    // The assignment is meant: its value is both remembered and returned, so the read is ended at
    // the first turn that finds the window painting.
    readProbing([&] { return painting = !kx53::RepaintHold::isHeld(&w()); });
    EXPECT_TRUE(painting);
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Connection aborted on request"));
    EXPECT_EQ(w().watch().FailCount(), 1u);
}

TEST_F(ReadCycleTest, TheProgressLabelIsFittedToItsLastCaption)
{
    // A second page of another size, then the first again: a caption seen
    // before is fitted as it was the first time.
    server.enqueue(Reply::http(200, "OK", goodPage()));
    // The extra spaces change the byte count, and with it the caption.
    server.enqueue(Reply::http(200, "OK", goodPage() + QByteArray(1000, ' ')));
    server.enqueue(Reply::http(200, "OK", goodPage()));
    watch();
    QSize first;
    for (int read = 0; read < 3; ++read) {
        SCOPED_TRACE(read);
        w().buReadTtures->click();
        waitForRead();
        EXPECT_EQ(w().InfoLabel->size(), w().InfoLabel->sizeHint());
        // Fitting during the read is left to the event loop; one left pending
        // must not undo the final caption's fit.
        QCoreApplication::processEvents();
        EXPECT_EQ(w().InfoLabel->size(), w().InfoLabel->sizeHint());
        EXPECT_TRUE(w().InfoLabel->text().startsWith(QStringLiteral("Received ")));
        if (read == 0) {
            first = w().InfoLabel->size();
        } else if (read == 1) {
            EXPECT_NE(w().InfoLabel->size(), first);
        } else {
            EXPECT_EQ(w().InfoLabel->size(), first);
        }
    }
}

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

TEST_F(ReadCycleTest, CompletedReadLogsRequestAndStatusAndShowsThePage)
{
    const QByteArray page = goodPage();
    server.enqueue(Reply::http(200, "OK", page));
    watch();
    w().buReadTtures->click();
    waitForRead();

    EXPECT_EQ(w().displayLines(),
              (QStringList{QStringLiteral("Not using proxy"), QStringLiteral("cmd> GET /page.htm HTTP/1.0"), kAccept,
                           kAgent, hostLine(), QStringLiteral("cmd> "), QStringLiteral("StatusCode = 200 (OK)")}));
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Received %1 bytes").arg(page.size()));
    EXPECT_EQ(test::readFile(dir->file("TmpCopy.txt")), page);
    EXPECT_EQ(w().documentLines(), splitPageLines(page));
    EXPECT_EQ(w().documentLines().at(16), QStringLiteral("71.5  69.2"));
    EXPECT_EQ(w().watch().FailCount, 0u);
    EXPECT_TRUE(warnings().lines().isEmpty());
    EXPECT_FLOAT_EQ(w().watch().Ttures[1], 71.5f);
    EXPECT_EQ(w().laTS[2]->text(), QStringLiteral("69.2"));
    EXPECT_TRUE(alarms().lines().isEmpty());
}

TEST_F(ReadCycleTest, ServerErrorIsAFailedReadWithItsStatusLines)
{
    server.enqueue(Reply::http(404, "Not Found", "<html>gone</html>"));
    watch();
    w().ReadRemoteSite();
    waitForRead();

    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Not Found"));
    const QStringList log = w().displayLines();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(log.size() - 3),
              (QStringList{QStringLiteral("StatusCode   = 404"), QStringLiteral("ReasonPhrase = Not Found"),
                           QStringLiteral("StatusCode = 404 (Not Found)")}));
    EXPECT_TRUE(w().documentLines().isEmpty());
    EXPECT_EQ(w().watch().FailCount, 1u);
    ASSERT_EQ(warnings().lines().size(), 1);
    EXPECT_TRUE(warnings().lines()[0].endsWith(
        QStringLiteral(": Warning: Failed to read web page. 1 time(s) in a row so far.")));
    EXPECT_TRUE(alarms().lines().isEmpty());
}

TEST_F(ReadCycleTest, FailuresBelowHttpCarryTheirReasonAndNoRequestLines)
{
    struct Case {
        QString address;
        QString reasonStart;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("can't resolve hostname to IP address")},
        {QStringLiteral("127.0.0.1:%1/x").arg(unusedLoopbackPort()), QStringLiteral("Connection refused (Error #")},
    };
    for (const auto& c : cases) {
        w().eToMonitor->setText(c.address);
        w().ReadRemoteSite();
        waitForRead();
        const QStringList log = w().displayLines();
        EXPECT_EQ(log.first(), QStringLiteral("Not using proxy")) << c.address.toStdString();
        EXPECT_EQ(log.at(1), QStringLiteral("StatusCode   = 404")) << c.address.toStdString();
        EXPECT_TRUE(log.at(2).startsWith(QStringLiteral("ReasonPhrase = ") + c.reasonStart)) << log.at(2).toStdString();
        EXPECT_TRUE(w().InfoLabel->text().startsWith(QStringLiteral("Failed : 404 ") + c.reasonStart));
    }
    EXPECT_EQ(w().watch().FailCount, 2u);
}

TEST_F(ReadCycleTest, SixFailuresInARowRaiseTheAlarmAndASuccessRestartsTheCount)
{
    w().eToMonitor->setText(QStringLiteral("127.0.0.1:%1/").arg(unusedLoopbackPort()));
    for (int i = 0; i < 7; ++i) {
        w().ReadRemoteSite();
        waitForRead();
    }
    EXPECT_EQ(w().watch().FailCount, 7u);
    EXPECT_EQ(warnings().lines().size(), 7);
    EXPECT_TRUE(warnings().lines()[4].endsWith(QStringLiteral("5 time(s) in a row so far.")));
    ASSERT_EQ(alarms().lines().size(), 2); // the sixth and the seventh
    EXPECT_TRUE(alarms().lines()[0].endsWith(QStringLiteral(": Failed to read web page MORE THAN FIVE TIMES")));

    server.enqueue(Reply::http(200, "OK", goodPage()));
    watch();
    w().ReadRemoteSite();
    waitForRead();
    EXPECT_EQ(w().watch().FailCount, 0u);

    w().eToMonitor->setText(QStringLiteral("127.0.0.1:%1/").arg(unusedLoopbackPort()));
    w().ReadRemoteSite();
    waitForRead();
    EXPECT_TRUE(warnings().lines().last().endsWith(QStringLiteral("1 time(s) in a row so far.")));
    EXPECT_EQ(alarms().lines().size(), 2);
}

// A site that redirects in a loop is broken, however long it stays so: each
// read is a failure, counted, and the sixth in a row alarms. The body of the
// redirection it ends on is not the page: a body that would raise date-time
// warnings and a box, were it parsed, raises nothing.
TEST_F(ReadCycleTest, ARedirectionLoopIsAFailedReadEveryTime)
{
    const QByteArray body = statusPage("not a date", "x.y  z");
    const QByteArray loop = "HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    watch(QStringLiteral("/loop"));
    for (int read = 1; read <= 6; ++read) {
        SCOPED_TRACE(read);
        for (int i = 0; i < 6; ++i)
            server.enqueue(Reply::raw(loop));
        const int before = server.connectionCount();
        w().ReadRemoteSite();
        waitForRead();
        EXPECT_EQ(server.connectionCount(), before + 6); // the five redirections followed, as ever
        EXPECT_EQ(w().watch().FailCount, static_cast<unsigned>(read));
        EXPECT_TRUE(w().documentLines().isEmpty());
        EXPECT_TRUE(w().displayLines().contains(
            QStringLiteral("ReasonPhrase = too many redirections (more than 5); the last Location: \"/loop\"")))
            << w().displayLines().join(u'\n').toStdString();
    }
    EXPECT_TRUE(boxes->requests().empty()) << boxes->texts().join(u'\n').toStdString();
    ASSERT_EQ(warnings().lines().size(), 6) << warnings().lines().join(u'\n').toStdString();
    EXPECT_TRUE(warnings().lines().last().endsWith(
        QStringLiteral("6 time(s) in a row so far. too many redirections (more than 5); the last Location: \"/loop\"")))
        << warnings().lines().last().toStdString();
    ASSERT_EQ(alarms().lines().size(), 1);
    EXPECT_TRUE(alarms().lines()[0].endsWith(QStringLiteral(": Failed to read web page MORE THAN FIVE TIMES")));
    EXPECT_EQ(readFile(dir->file(QStringLiteral("TmpCopy.txt"))), QByteArray());
}

TEST_F(ReadCycleTest, FailCountDoesNotWrapAfter255)
{
    w().watch().FailCount = 255;
    w().eToMonitor->setText(QStringLiteral("127.0.0.1:%1/").arg(unusedLoopbackPort()));
    w().ReadRemoteSite();
    waitForRead();
    EXPECT_EQ(w().watch().FailCount, 256u);
    EXPECT_TRUE(warnings().lines().last().endsWith(QStringLiteral("256 time(s) in a row so far.")));
    EXPECT_EQ(alarms().lines().size(), 1);
}

TEST_F(ReadCycleTest, ScratchFileThatCannotBeCreatedStopsTheReadBeforeItStarts)
{
    ASSERT_TRUE(QDir(dir->path()).mkdir(QStringLiteral("TmpCopy.txt")));
    watch();
    w().buReadTtures->click(); // through the top-level handler, as the operator would
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(boxes->texts()[0], QStringLiteral("Cannot create file ./TmpCopy.txt."));
    EXPECT_EQ(boxes->requests()[0].caption, QStringLiteral("KX53"));
    EXPECT_FALSE(kx53::RepaintHold::isHeld(&w())); // the failure does not leave the window unpainted
    EXPECT_TRUE(w().displayLines().isEmpty());
    EXPECT_EQ(w().watch().FailCount, 0u);
    EXPECT_TRUE(warnings().lines().isEmpty());
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(ReadCycleTest, ARequestWhileAReadWaitsIsSkippedAndTheSilentServerTimesOut)
{
    server.enqueue(Reply::raw({}).thenStall());
    watch();
    QTimer::singleShot(50, &w(), [this] { w().buReadTtures->click(); });
    w().buReadTtures->click();
    waitForRead();

    EXPECT_EQ(server.connectionCount(), 1);
    const QStringList log = w().displayLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Read skipped: the previous read is still waiting for the site")));
    EXPECT_TRUE(w().InfoLabel->text().startsWith(QStringLiteral("Failed : 404 Timeout: no data received for ")));
    EXPECT_EQ(w().watch().FailCount, 1u);
    EXPECT_EQ(warnings().lines().size(), 1);
}

TEST_F(ReadCycleTest, ClosingDuringAReadEndsItAsAbortedAndCountsIt)
{
    server.enqueue(Reply::raw({}).thenStall());
    watch();
    QTimer::singleShot(50, &w(), [this] { w().close(); });
    w().ReadRemoteSite();
    waitForRead();

    EXPECT_FALSE(w().isVisible());
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Connection aborted on request"));
    EXPECT_EQ(w().watch().FailCount, 1u);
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
    EXPECT_EQ(w().watch().FailCount, 0u);
}

TEST_F(ReadCycleTest, ALargePageArrivesWholeWhileTheWindowKeepsTicking)
{
    const qint64 blocks = 10 * 1024;
    const QByteArray page = goodPage();
    const qint64 size = page.size() + blocks * 1024;
    const QByteArray header = "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n";
    server.enqueue(Reply::raw(header + page).sendRepeated(QByteArray(1023, 'x') + '\n', blocks));
    watch();
    int ticks = 0;
    w().Timer2->setInterval(1);
    const QMetaObject::Connection counter = QObject::connect(w().Timer2, &QTimer::timeout, [&ticks] { ++ticks; });
    w().ReadRemoteSite();
    waitForRead();
    QObject::disconnect(counter);

    EXPECT_EQ(QFileInfo(dir->file("TmpCopy.txt")).size(), size);
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Received %1 bytes").arg(size));
    // The pane holds only the page's first megabyte, and the page was parsed.
    const QStringList lines = w().documentLines();
    qint64 held = 0;
    for (const QString& l : lines)
        held += l.size() + 1;
    EXPECT_LE(held, kDocumentLimitBytes + 1);
    EXPECT_GT(held, kDocumentLimitBytes - 1024);
    EXPECT_FLOAT_EQ(w().watch().Ttures[1], 71.5f);
}

// The pane's megabyte ends inside or just after the temperature line.
TEST_F(ReadCycleTest, ALineAtTheMegabyteMarkIsReadWholeOrNotAtAll)
{
    const QByteArray ttureLine = "21.5  19.25";
    struct Case {
        const char* name;
        qint64 lfFromMark; // where the line's LF lies, from the first byte past the megabyte
        bool lineHeld;
    };
    const Case cases[] = {
        {"the last figure past the mark", 2, false},
        {"the CR LF past the mark, so the line is known whole", 1, true},
        {"the CR within, its LF past the mark", 0, true},
        {"the CR LF within", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes->clear();
        QByteArray page = statusPage(dateTimeLine(clockNow), ttureLine);
        // Line 16 grows until line 17's LF lies where the case wants it.
        const qsizetype lf = page.indexOf(ttureLine) + ttureLine.size() + 1;
        page.insert(page.indexOf(ttureLine) - 2, QByteArray(kDocumentLimitBytes + c.lfFromMark - lf, 'p'));
        ASSERT_EQ(page.indexOf(ttureLine + "\r\n") + ttureLine.size() + 1, kDocumentLimitBytes + c.lfFromMark);
        page += QByteArray(4096, 'z');

        server.enqueue(Reply::http(200, "OK", page));
        watch();
        w().buReadTtures->click();
        waitForRead();
        if (c.lineHeld) {
            EXPECT_TRUE(boxes->requests().empty());
            EXPECT_FLOAT_EQ(w().watch().Ttures[2], 19.25f);
            EXPECT_EQ(w().documentLines().value(16), QString::fromLatin1(ttureLine));
        } else {
            // Line 17 is absent, so its first temperature is an empty token:
            // no reading, rather than a wrong one.
            EXPECT_EQ(w().documentLines().size(), 16);
            ASSERT_EQ(boxes->requests().size(), 1u);
            EXPECT_EQ(boxes->texts()[0], QStringLiteral("'' is not a valid floating point value."));
        }
    }
}

namespace {

// Whether the window paints while a read waits: it does not at first, and it
// does once the read has waited out the grace period.
class RepaintDuringReadTest : public WatcherTest {
protected:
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
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&] {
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
    startWithGrace(60000);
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
    readProbing([&] { return painting = !kx53::RepaintHold::isHeld(&w()); });
    EXPECT_TRUE(painting);
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 Connection aborted on request"));
    EXPECT_EQ(w().watch().FailCount, 1u);
}

TEST_F(ReadCycleTest, TheProgressLabelIsFittedToItsLastCaption)
{
    // A second page of another size, then the first again: a caption seen
    // before is fitted as it was the first time.
    server.enqueue(Reply::http(200, "OK", goodPage()));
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

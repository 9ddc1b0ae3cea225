// SPDX-License-Identifier: GPL-3.0-or-later
// Peers that misbehave on purpose. Whatever a server sends, a read ends as a
// counted failure or as a completed read, in bounded time and memory.
#include "net/HttpClient.h"
#include "reading/PageText.h"
#include "support/LoopbackServer.h"
#include "support/StatusPages.h"
#include "support/WatcherFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

using namespace kx53;
using namespace kx53::test;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer holds freed memory back for a while (256 MB by
// default) to catch late uses of it; that would hide whether the big body
// below is held in memory. A smaller hold still catches late uses here.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

namespace {

constexpr int kIdleTimeoutMs = 400;
// Far past anything a case needs, the big body under the sanitizers included;
// reaching it means the read would have hung.
constexpr int kWatchdogMs = 60000;

qint64 residentBytes()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long size = 0;
    long resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<qint64>(resident) * ::sysconf(_SC_PAGESIZE) : -1;
}

class HostilePeerTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        writeFile(dir->file(QStringLiteral("KX53ini.txt")), quietSettings());
        WatcherOptions o;
        o.startupNotice = false;
        o.readIdleTimeoutMs = kIdleTimeoutMs;
        startWatcher(o);
    }

    // One read as the operator starts it, so that a page that cannot be
    // interpreted reaches the top-level handler instead of the test.
    // Returns how long the read took.
    qint64 readOnce(const QString& path = QStringLiteral("/page.htm"))
    {
        w().eToMonitor->setText(server.address(path));
        bool watchdogFired = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            watchdogFired = true;
            w().abortRead();
        });
        watchdog.start(kWatchdogMs);
        QElapsedTimer clock;
        clock.start();
        w().buReadTtures->click();
        waitForRead();
        EXPECT_FALSE(watchdogFired) << "the read did not end by itself";
        return clock.elapsed();
    }

    QByteArray goodPage() const { return statusPage(dateTimeLine(clockNow), "71.5  69.2"); }

    void expectFailedRead(const QString& reason)
    {
        EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 ") + reason);
        EXPECT_EQ(w().watch().FailCount(), 1u);
        ASSERT_EQ(warnings().lines().size(), 1);
        EXPECT_TRUE(warnings().lines()[0].endsWith(
            QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.")));
        EXPECT_TRUE(w().documentLines().isEmpty());
    }

    void expectCompletedRead(qint64 bytes)
    {
        EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Received %1 bytes").arg(bytes));
        EXPECT_EQ(QFileInfo(dir->file(QStringLiteral("TmpCopy.txt"))).size(), bytes);
        EXPECT_EQ(w().watch().FailCount(), 0u);
        // The page itself may raise warnings; a failed read may not.
        for (const QString& line : warnings().lines())
            EXPECT_FALSE(line.contains(QStringLiteral("Failed to read web page"))) << line.toStdString();
    }

    // The page's temperatures were taken, so the read went all the way.
    void expectPageParsed()
    {
        EXPECT_TRUE(boxes->requests().empty()) << boxes->texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 71.5f);
        EXPECT_FLOAT_EQ(w().watch().Ttures()[2], 69.2f);
    }

    LoopbackServer server;
};

struct FailingPeer {
    const char* name;
    Reply reply;
    const char* reason;
};

void PrintTo(const FailingPeer& peer, std::ostream* os) { *os << peer.name; }

// Peers whose reply must end the read as a failure. Each is answered once
// and the read must fail with the parser's or the client's own reason.
std::vector<FailingPeer> failingPeers()
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    return {
        // Bytes keep coming, so only the header limit can end this one.
        {"header that never ends",
         Reply::raw("HTTP/1.0 200 OK\r\n").sendRepeated("X-Filler: " + QByteArray(118, 'f') + "\r\n", 1'000'000'000),
         "header limit exceeded"},
        {"status line of a megabyte",
         Reply::raw("HTTP/1.0 200 ").sendRepeated(QByteArray(1024, 'K'), 1024).send("\r\nContent-Length: 2\r\n\r\nok"),
         "header limit exceeded"},
        {"chunk size that is no number", Reply::raw(chunked + "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n"), "bad chunk"},
        {"chunk size past 64 bits", Reply::raw(chunked + "1FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n"), "bad chunk"},
        {"chunk size larger than what follows", Reply::raw(chunked + "400\r\nonly a little\r\n0\r\n\r\n"),
         "partial message"},
        {"binary bytes with NULs for a reply", Reply::raw(QByteArray("\0\x01\xfe\xff\0\0HTTP\0\r\n\0\r\n\r\n\0\0", 20)),
         "bad version"},
        {"redirection to file:", Reply::redirect("file:///etc/passwd"), "Redirection to file: refused"},
        {"redirection to ftp:", Reply::redirect("ftp://127.0.0.1/page.htm"), "Redirection to ftp: refused"},
        {"connection reset midway",
         Reply::raw("HTTP/1.0 200 OK\r\nContent-Length: 400000\r\n\r\n")
             .sendRepeated(QByteArray(1000, 'r'), 100)
             .thenReset(),
         "partial message"},
    };
}

} // namespace

class FailingPeerTest : public HostilePeerTest, public ::testing::WithParamInterface<FailingPeer> {};

TEST_P(FailingPeerTest, EndsInACountedFailedRead)
{
    server.enqueue(GetParam().reply);
    readOnce();
    expectFailedRead(QString::fromLatin1(GetParam().reason));
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(boxes->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Peers, FailingPeerTest, ::testing::ValuesIn(failingPeers()),
                         [](const ::testing::TestParamInfo<FailingPeer>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                                 else if (!name.empty() && name.back() != '_')
                                     name += '_';
                             }
                             return name;
                         });

TEST_F(HostilePeerTest, AHugeBodyStreamsToTheScratchFileInBoundedMemory)
{
    // The page comes first and then a hundred megabytes of filler; the body
    // must go to the scratch file as it arrives, never into memory whole.
    constexpr qint64 kFillerLine = 1024;
    constexpr qint64 kFillerLines = 100 * 1024;
    const QByteArray page = goodPage();
    const qint64 size = page.size() + kFillerLine * kFillerLines;
    server.enqueue(Reply::raw("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + page)
                       .sendRepeated(QByteArray(kFillerLine - 2, '~') + "\r\n", kFillerLines));

    // Sampled at every body block, so that a peak in the middle of the read
    // is seen even if it is gone by the end.
    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    qint64 peak = before;
    const auto sampling = QObject::connect(w().HttpCli2, &HttpClient::bodyReceived,
                                           [&peak] { peak = std::max(peak, residentBytes()); });
    readOnce();
    QObject::disconnect(sampling);
    peak = std::max(peak, residentBytes());

    expectCompletedRead(size);
    expectPageParsed();
    EXPECT_LT(peak - before, 40 * 1024 * 1024) << "resident memory grew by " << (peak - before) << " bytes";
    // The pane holds the first megabyte only.
    QFile scratch(dir->file(QStringLiteral("TmpCopy.txt")));
    ASSERT_TRUE(scratch.open(QIODevice::ReadOnly));
    EXPECT_EQ(w().documentLines(), splitPageLines(documentHead(scratch.read(kDocumentLimitBytes + 1))));
}

// Lines far longer than any status page has. What the window makes of them
// (warnings, captions, the box) quotes a bounded part, so a read costs the
// window no more than an ordinary page does, however long the line.
TEST_F(HostilePeerTest, AHugeLineIsQuotedInPartAndReadInBoundedTime)
{
    struct Case {
        const char* name;
        QByteArray page;
        int warnings;
        bool box;
    };
    const QByteArray ttures = "71.5  69.2";
    const Case cases[] = {
        {"line 6 of a million letters", statusPage(QByteArray(1'000'000, 'x'), ttures), 5, false},
        // Past the pane's megabyte, so line 6 never ends there: no line at all.
        {"line 6 of three megabytes", statusPage(QByteArray(3'000'000, 'x'), ttures), 5, true},
        {"line 17 with a million-digit temperature",
         statusPage(dateTimeLine(clockNow), "71.5  " + QByteArray(1'000'000, '9')), 0, true},
        {"three megabytes of empty lines", QByteArray(3'000'000, '\n'), 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings().clearList();
        boxes->clear();
        server.enqueue(Reply::http(200, "OK", c.page));
        const qint64 ms = readOnce();
        // The repaint the read left due is part of what it costs the window.
        QElapsedTimer paint;
        paint.start();
        w().repaint();
        warnings().repaint();
        std::printf("[ timing   ] %s: read in %lld ms, then painted in %lld ms\n", c.name, static_cast<long long>(ms),
                    static_cast<long long>(paint.elapsed()));

        expectCompletedRead(c.page.size());
        EXPECT_EQ(warnings().lines().size(), c.warnings);
        for (const QString& line : warnings().lines())
            EXPECT_LT(line.size(), 400);
        EXPECT_LT(w().laRawDateTime->text().size(), 400);
        EXPECT_LT(w().laRawTtures->text().size(), 400);
        EXPECT_LT(w().laRawDateTime->width(), 4000);
        ASSERT_EQ(boxes->requests().size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_LT(boxes->texts()[0].size(), 400);
        }
    }
}

TEST_F(HostilePeerTest, AReasonPhraseNearTheHeaderLimitIsQuotedInPart)
{
    const QByteArray reason(60'000, 'R');
    server.enqueue(Reply::http(503, reason));
    readOnce();
    const QString quoted = QString(256, u'R') + QStringLiteral("... [cut, 60000 characters in all]");
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 503 ") + quoted);
    const QStringList log = w().displayLines();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("ReasonPhrase = ") + quoted);
    EXPECT_EQ(log.constLast(), QStringLiteral("StatusCode = 503 (%1)").arg(quoted));
    EXPECT_LT(w().InfoLabel->width(), 4000);
}

TEST_F(HostilePeerTest, NulBytesInAPageAreKeptAndTheRestOfThePageStillReads)
{
    QByteArray page = goodPage();
    page.replace("<h1>Status</h1>", QByteArray("<h1>\0\0\xff\x01</h1>", 10));
    page += QByteArray("\0\x80\xfe\xff\r\n\0", 7).repeated(64);
    server.enqueue(Reply::http(200, "OK", page));
    readOnce();

    expectCompletedRead(page.size());
    expectPageParsed();
    EXPECT_EQ(test::readFile(dir->file(QStringLiteral("TmpCopy.txt"))), page);
    EXPECT_EQ(w().documentLines().at(3), QString::fromLatin1(QByteArray("<h1>\0\0\xff\x01</h1>", 10)));
}

TEST_F(HostilePeerTest, ABinaryBodyCompletesTheReadAndIsRefusedAsAPage)
{
    QByteArray blob;
    for (int i = 0; i < 4096; ++i)
        blob += static_cast<char>((i * 7919) % 256 == '\n' ? 0 : (i * 7919) % 256);
    blob.replace('\r', '\0');
    server.enqueue(Reply::http(200, "OK", blob));
    readOnce();

    expectCompletedRead(blob.size());
    EXPECT_EQ(test::readFile(dir->file(QStringLiteral("TmpCopy.txt"))), blob);
    // The whole blob is one line, so the temperature line is empty.
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(boxes->texts()[0], QStringLiteral("'' is not a valid floating point value."));
}

// Even when each redirection carries a good page, a site that never stops
// redirecting is broken: five are followed, and the sixth ends the read as a
// failure with nothing of its body taken.
TEST_F(HostilePeerTest, ARedirectionLoopIsFollowedFiveTimesAndTheSixthIsAFailedRead)
{
    for (int i = 0; i < 10; ++i)
        server.enqueue(Reply::http(302, "Found", goodPage(), "Location: /loop.htm\r\n"));
    readOnce(QStringLiteral("/loop.htm"));

    EXPECT_EQ(server.connectionCount(), 6);
    for (const QByteArray& request : server.requests())
        EXPECT_TRUE(request.startsWith("GET /loop.htm HTTP/1.0\r\n"));
    const QString reason = QStringLiteral("too many redirections (more than 5); the last Location: \"/loop.htm\"");
    EXPECT_EQ(w().InfoLabel->text(), QStringLiteral("Failed : 404 ") + reason);
    EXPECT_EQ(w().watch().FailCount(), 1u);
    ASSERT_EQ(warnings().lines().size(), 1);
    EXPECT_TRUE(warnings().lines()[0].endsWith(
        QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far. ") + reason));
    EXPECT_TRUE(w().documentLines().isEmpty());
    EXPECT_EQ(QFileInfo(dir->file(QStringLiteral("TmpCopy.txt"))).size(), 0);
    EXPECT_FLOAT_EQ(w().watch().Ttures()[1], 0.0f);
    EXPECT_TRUE(boxes->requests().empty()) << boxes->texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(HostilePeerTest, APeerTricklingOneByteAtATimeIsWaitedForToTheEnd)
{
    // Every byte comes well within the idle timeout, the whole reply well after it.
    constexpr int kTrickleMs = 5;
    const QByteArray page = goodPage();
    const QByteArray reply
        = "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page;
    ASSERT_GT(reply.size() * kTrickleMs, 2 * kIdleTimeoutMs);
    Reply trickle;
    for (char c : reply)
        trickle.send(QByteArray(1, c)).pause(kTrickleMs);
    server.enqueue(trickle);
    const qint64 took = readOnce();

    EXPECT_GT(took, kIdleTimeoutMs);
    expectCompletedRead(page.size());
    expectPageParsed();
}

TEST_F(HostilePeerTest, APeerThatStopsTricklingEndsTheReadAtTheIdleTimeout)
{
    constexpr int kTrickleMs = 5;
    const QByteArray start = "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n<html>";
    Reply trickle;
    for (char c : start)
        trickle.send(QByteArray(1, c)).pause(kTrickleMs);
    server.enqueue(trickle.thenStall());
    const qint64 took = readOnce();

    EXPECT_GE(took, kIdleTimeoutMs);
    expectFailedRead(QStringLiteral("Timeout: no data received for 0.4 seconds"));
}

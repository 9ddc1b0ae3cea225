// SPDX-License-Identifier: GPL-3.0-or-later
// The read cycle of a watched site: the request it sends, what it logs, how
// each end of a read is counted and what it raises. The window shows these;
// its own tests keep what it shows.
#include "reading/PageText.h"
#include "support/SiteRecorder.h"

#include <QDir>
#include <QFileInfo>

using namespace kx53;
using namespace kx53::test;

namespace {

class ReadCycleTest : public SiteTest {
protected:
    void SetUp() override { makeSite(server.address(QStringLiteral("/page.htm"))); }
    void watch(const QString& address)
    {
        configure([&](SiteSettings& s) { s.address = address; });
    }
    QByteArray goodPage() { return page("71.5  69.2"); }
    QString hostLine() const { return QStringLiteral("cmd> Host: 127.0.0.1:%1").arg(server.port()); }
    QString refusedAddress() const { return QStringLiteral("127.0.0.1:%1/").arg(unusedLoopbackPort()); }
};

const QString kAccept = QStringLiteral("cmd> Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
const QString kAgent = QStringLiteral("cmd> User-Agent: Mozilla/4.0 (compatible; ICS)");
const QString kFailed = QStringLiteral("Warning: Failed to read web page. %1 time(s) in a row so far.");

} // namespace

TEST_F(ReadCycleTest, CompletedReadLogsRequestAndStatusAndKeepsThePage)
{
    const QByteArray page = goodPage();
    server.enqueue(Reply::http(200, "OK", page));
    readOnce();

    EXPECT_EQ(told.activity,
              (QStringList{QStringLiteral("Not using proxy"), QStringLiteral("cmd> GET /page.htm HTTP/1.0"), kAccept,
                           kAgent, hostLine(), QStringLiteral("cmd> "), QStringLiteral("StatusCode = 200 (OK)")}));
    EXPECT_EQ(told.progress.first(), QStringLiteral("Loading"));
    EXPECT_EQ(told.progress.last(), QStringLiteral("Received %1 bytes").arg(page.size()));
    EXPECT_EQ(readFile(dir.file("TmpCopy.txt")), page);
    ASSERT_EQ(told.pages.size(), 1);
    EXPECT_EQ(told.pages[0], splitPageLines(page));
    EXPECT_EQ(site->watch().FailCount(), 0u);
    EXPECT_TRUE(told.last().entries.isEmpty());
    EXPECT_TRUE(told.last().completed);
    EXPECT_FLOAT_EQ(site->watch().Ttures()[1], 71.5f);
    EXPECT_EQ(told.last().reading->token2, QStringLiteral("69.2"));
}

TEST_F(ReadCycleTest, ServerErrorIsAFailedReadWithItsStatusLines)
{
    server.enqueue(Reply::http(404, "Not Found", "<html>gone</html>"));
    readOnce();

    EXPECT_EQ(told.progress.last(), QStringLiteral("Failed : 404 Not Found"));
    ASSERT_GE(told.activity.size(), 3);
    EXPECT_EQ(told.activity.mid(told.activity.size() - 3),
              (QStringList{QStringLiteral("StatusCode   = 404"), QStringLiteral("ReasonPhrase = Not Found"),
                           QStringLiteral("StatusCode = 404 (Not Found)")}));
    EXPECT_TRUE(told.pages.isEmpty());
    EXPECT_EQ(site->watch().FailCount(), 1u);
    EXPECT_EQ(told.last().entries,
              (QList<LogEntry>{{LogEntry::Warning, kFailed.arg(1), QStringLiteral("404 Not Found")}}));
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
        SCOPED_TRACE(c.address.toStdString());
        watch(c.address);
        told.activity.clear();
        readOnce();
        ASSERT_EQ(told.activity.size(), 4);
        EXPECT_EQ(told.activity.first(), QStringLiteral("Not using proxy"));
        EXPECT_EQ(told.activity.at(1), QStringLiteral("StatusCode   = 404"));
        EXPECT_TRUE(told.activity.at(2).startsWith(QStringLiteral("ReasonPhrase = ") + c.reasonStart))
            << told.activity.at(2).toStdString();
        EXPECT_TRUE(told.progress.last().startsWith(QStringLiteral("Failed : 404 ") + c.reasonStart));
        EXPECT_TRUE(told.last().failureReason.startsWith(QStringLiteral("404 ") + c.reasonStart));
    }
    EXPECT_EQ(site->watch().FailCount(), 2u);
}

TEST_F(ReadCycleTest, SixFailuresInARowRaiseTheAlarmAndASuccessRestartsTheCount)
{
    watch(refusedAddress());
    for (int i = 0; i < 7; ++i)
        readOnce();
    EXPECT_EQ(site->watch().FailCount(), 7u);
    const QStringList warnings = told.only(LogEntry::Warning);
    ASSERT_EQ(warnings.size(), 7);
    EXPECT_EQ(warnings[4], kFailed.arg(5));
    // The sixth and the seventh.
    EXPECT_EQ(told.only(LogEntry::Alarm),
              QStringList(2, QStringLiteral("Failed to read web page MORE THAN FIVE TIMES")));
    EXPECT_FALSE(told.outcomes[4].read.failedReadsAlarm);
    EXPECT_TRUE(told.outcomes[5].read.failedReadsAlarm);
    // The journal gives the alarm the count and the last failure's reason.
    EXPECT_TRUE(told.outcomes[5].read.entries.last().detail.startsWith(
        QStringLiteral("6 in a row, the last: 404 Connection refused (Error #")))
        << told.outcomes[5].read.entries.last().detail.toStdString();

    server.enqueue(Reply::http(200, "OK", goodPage()));
    watch(server.address(QStringLiteral("/page.htm")));
    readOnce();
    EXPECT_EQ(site->watch().FailCount(), 0u);

    watch(refusedAddress());
    readOnce();
    EXPECT_EQ(told.only(LogEntry::Warning).last(), kFailed.arg(1));
    EXPECT_EQ(told.only(LogEntry::Alarm).size(), 2);
}

// A site that stays down keeps its count rising past a byte's range and its
// alarm sounding.
TEST_F(ReadCycleTest, FailCountDoesNotWrapAfter255)
{
    watch(refusedAddress());
    for (int i = 0; i < 256; ++i)
        readOnce();
    EXPECT_EQ(site->watch().FailCount(), 256u);
    EXPECT_EQ(told.last().entries.value(0).text, kFailed.arg(256));
    EXPECT_TRUE(told.last().failedReadsAlarm);
    EXPECT_EQ(told.only(LogEntry::Alarm).size(), 251);
}

// A site that redirects in a loop is broken, however long it stays so: each
// read is a failure, counted, and the sixth in a row alarms. The body of the
// redirection it ends on is not the page: a body that would raise date-time
// warnings and a failure, were it parsed, raises nothing.
TEST_F(ReadCycleTest, ARedirectionLoopIsAFailedReadEveryTime)
{
    const QByteArray body = statusPage("not a date", "x.y  z");
    const QByteArray loop = "HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    watch(server.address(QStringLiteral("/loop")));
    const QString reason = QStringLiteral("too many redirections (more than 5); the last Location: \"/loop\"");
    for (int read = 1; read <= 6; ++read) {
        SCOPED_TRACE(read);
        for (int i = 0; i < 6; ++i)
            server.enqueue(Reply::raw(loop));
        const int before = server.connectionCount();
        readOnce();
        EXPECT_EQ(server.connectionCount(), before + 6); // the five redirections followed, as ever
        EXPECT_EQ(site->watch().FailCount(), static_cast<unsigned>(read));
        EXPECT_FALSE(told.last().failure);
        EXPECT_TRUE(told.activity.contains(QStringLiteral("ReasonPhrase = ") + reason))
            << told.activity.join(u'\n').toStdString();
    }
    EXPECT_TRUE(told.pages.isEmpty());
    const QStringList warnings = told.only(LogEntry::Warning);
    ASSERT_EQ(warnings.size(), 6) << warnings.join(u'\n').toStdString();
    EXPECT_EQ(warnings.last(), kFailed.arg(6) + u' ' + reason);
    EXPECT_EQ(told.only(LogEntry::Alarm), QStringList{QStringLiteral("Failed to read web page MORE THAN FIVE TIMES")});
    EXPECT_EQ(readFile(dir.file(QStringLiteral("TmpCopy.txt"))), QByteArray());
}

// A scratch copy that cannot be written costs the copy, never the reading:
// the page is read in memory and every rule applied; the problem is told at
// the first read of a run of such reads, and again after one that could write.
TEST_F(ReadCycleTest, AScratchCopyThatCannotBeWrittenLeavesTheReadAndItsAlarms)
{
    for (int i = 0; i < 4; ++i)
        server.enqueue(Reply::http(200, "OK", page("51.2  60.0")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TmpCopy.txt")));
    readOnce();
    readOnce();
    EXPECT_EQ(told.outcomes[0].read.localProblems, QStringList{QStringLiteral("Cannot create file ./TmpCopy.txt")});
    EXPECT_TRUE(told.outcomes[1].read.localProblems.isEmpty());
    for (const SiteOutcome& o : told.outcomes) {
        EXPECT_TRUE(o.read.completed);
        EXPECT_TRUE(o.read.thresholdAlarm);
        ASSERT_TRUE(o.read.reading);
        EXPECT_FLOAT_EQ(o.read.reading->ttures[1], 51.2f);
    }
    EXPECT_EQ(site->watch().FailCount(), 0u);

    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("TmpCopy.txt")));
    readOnce();
    EXPECT_TRUE(told.last().localProblems.isEmpty());
    EXPECT_EQ(readFile(dir.file(QStringLiteral("TmpCopy.txt"))), page("51.2  60.0"));

    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("TmpCopy.txt"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("TmpCopy.txt")));
    readOnce();
    EXPECT_EQ(told.last().localProblems, QStringList{QStringLiteral("Cannot create file ./TmpCopy.txt")});
    EXPECT_TRUE(told.last().thresholdAlarm);
}

// A disk that fills midway through the copy: the page is still read whole.
TEST_F(ReadCycleTest, AFullDiskDuringTheCopyLeavesTheReadWhole)
{
    const QByteArray body = page("51.2  60.0") + QByteArray(64 * 1024, 'x');
    server.enqueue(Reply::http(200, "OK", body));
    {
        const FileSizeLimit limit(4096);
        readOnce();
    }
    ASSERT_EQ(told.last().localProblems.size(), 1);
    EXPECT_TRUE(told.last().localProblems[0].startsWith(QStringLiteral("Cannot write ./TmpCopy.txt: ")))
        << told.last().localProblems[0].toStdString();
    EXPECT_TRUE(told.last().completed);
    EXPECT_TRUE(told.last().thresholdAlarm);
    EXPECT_EQ(told.progress.last(), QStringLiteral("Received %1 bytes").arg(body.size()));
}

// The page's head ends inside or just after the temperature line.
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
        QByteArray body = statusPage(dateTimeLine(clockNow), ttureLine);
        // Line 16 grows until line 17's LF lies where the case wants it.
        const qsizetype lf = body.indexOf(ttureLine) + ttureLine.size() + 1;
        body.insert(body.indexOf(ttureLine) - 2, QByteArray(kDocumentLimitBytes + c.lfFromMark - lf, 'p'));
        ASSERT_EQ(body.indexOf(ttureLine + "\r\n") + ttureLine.size() + 1, kDocumentLimitBytes + c.lfFromMark);
        body += QByteArray(4096, 'z');

        server.enqueue(Reply::http(200, "OK", body));
        readOnce();
        if (c.lineHeld) {
            EXPECT_FALSE(told.last().failure);
            EXPECT_FLOAT_EQ(site->watch().Ttures()[2], 19.25f);
            EXPECT_EQ(told.pages.last().value(16), QString::fromLatin1(ttureLine));
        } else {
            // Line 17 is absent, so its first temperature is an empty token:
            // no reading, rather than a wrong one.
            EXPECT_EQ(told.pages.last().size(), 16);
            ASSERT_TRUE(told.last().failure);
            EXPECT_FALSE(told.last().reading);
        }
    }
}

// A page whose temperature is not a number ends the interpretation: the
// date-time's warnings stand, nothing is recorded or judged, and the
// failure is handed out with the outcome for the host to show.
TEST_F(ReadCycleTest, ATemperatureThatIsNotANumberEndsTheReadingWithItsFailure)
{
    server.enqueue(Reply::http(200, "OK", statusPage("xx-Mar-2026  09:05", "abc  19.2")));
    readOnce();
    EXPECT_TRUE(told.last().completed);
    EXPECT_FALSE(told.last().reading);
    ASSERT_TRUE(told.last().failure);
    try {
        std::rethrow_exception(told.last().failure);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
    EXPECT_EQ(told.only(LogEntry::Warning),
              QStringList{QStringLiteral("Error in convert of wDa while sRawDateTime was xx-Mar-2026  09:05")});
    EXPECT_TRUE(told.only(LogEntry::Alarm).isEmpty());
    EXPECT_EQ(site->watch().FailCount(), 0u);
}

// The site's clock is only compared when the page gave a valid date and a
// valid time: a midnight or a bare time of day is no clock, nor a date-time
// that the operator's rules could see standing still. The clock alarms and
// their texts stay as the rules have them; the journal gives them the offset.
TEST_F(ReadCycleTest, NoClockOffsetFromADateTimeThatWasNotComposed)
{
    configure([](SiteSettings& s) { s.rules.staleReadings = 1; });
    const QString notComposed = QStringLiteral("the site's date-time was not composed from a valid date and time");
    struct Case {
        const char* name;
        QByteArray dateTimeLine;
        bool offset;
        QString alarmDetail; // of each clock alarm; empty: none
    };
    const Case cases[] = {
        {"a valid date and time", dateTimeLine(clockNow), true, {}},
        {"two hours behind", dateTimeLine(clockNow.addSecs(-7200)), true,
         QStringLiteral("the site's clock is 2.00 h behind ours")},
        {"an hour of 24: the date's midnight alone", "07-Mar-2026  24:05", false, notComposed},
        {"a year of 0000: the time of day alone", "07-Mar-0000  09:05", false, notComposed},
        {"a day that does not convert", "xx-Mar-2026  09:05", false, notComposed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice the same page: a date-time that stands still, were there one.
        int staleEntries = 0;
        for (int i = 0; i < 2; ++i) {
            server.enqueue(Reply::http(200, "OK", statusPage(c.dateTimeLine, "61.0  60.0")));
            readOnce();
            for (const LogEntry& e : told.last().entries)
                staleEntries += e.text.startsWith(QStringLiteral("The site's date-time")) ? 1 : 0;
        }
        EXPECT_EQ(told.last().clockOffsetSeconds.has_value(), c.offset);
        EXPECT_EQ(told.last().clockAlarm, !c.alarmDetail.isEmpty());
        QStringList details;
        for (const LogEntry& e : told.last().entries)
            if (e.kind == LogEntry::Alarm && e.text.contains(QStringLiteral("Clocks ")))
                details << e.detail;
        EXPECT_EQ(details, c.alarmDetail.isEmpty() ? QStringList() : QStringList(2, c.alarmDetail));
        EXPECT_EQ(staleEntries > 0, c.offset);
    }
}

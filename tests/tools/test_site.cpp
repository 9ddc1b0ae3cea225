// SPDX-License-Identifier: GPL-3.0-or-later
#include "SiteCommandLine.h"
#include "SiteServer.h"

#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

using namespace kx53::site;

namespace {

// Tests the small web server that plays a watched site at three levels: the functions that build a
// page, a SiteServer inside the test process, and the finished program as a child process.
// Requests travel over real loopback sockets: exchange sends the bytes and collects the answer
// until the server closes, parseReply checks and splits it, and lineOf and temperaturesOf read the
// page by line number as the Watcher does. The fixture's server takes its time from the member
// now, so that tests can expect exact texts.
constexpr int kReplyTimeoutMs = 5000;

// A status of 0 means that no complete header was found; parseReply has then already reported a
// failure.
struct Reply {
    int status = 0;
    QByteArray reason;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray rawBody;                       // as sent, after the header
    QByteArray body;                          // chunked coding removed
    int chunkCount = 0;                       // data chunks, when chunked
    // The name must be given in lower case. A header that is absent and one with an empty value
    // both read as empty.
    QByteArray header(const QByteArray& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

// Sends raw bytes on a connection of its own and collects everything until
// the server closes it.
QByteArray exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    // Waiting on the signals rather than polling keeps hundreds of requests fast.
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    // Both spies exist before the connection is started, so neither signal can come too early to
    // be counted.
    QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // wait() only notices signals that arrive while it runs. One that has already come must be
    // looked for first, or the wait would last its full five seconds and fail.
    if (connected.isEmpty() && !connected.wait(kReplyTimeoutMs)) {
        ADD_FAILURE() << "no connection";
        return {};
    }
    socket.write(request);
    const bool closed = !disconnected.isEmpty() || disconnected.wait(kReplyTimeoutMs);
    // Takes what was still in the buffer when the connection closed.
    received += socket.readAll();
    EXPECT_TRUE(closed) << "the server kept the connection open";
    return received;
}

// Strict reading of chunked transfer coding: every size line in hex, every
// chunk followed by CR LF, a last chunk of 0 and nothing after its CR LF.
std::optional<QByteArray> dechunk(const QByteArray& coded, int& chunkCount, QString& why)
{
    // For "5", CR LF, "hello", CR LF, "0", CR LF, CR LF: the size line ends at 1, the data starts
    // at 3 and at moves on to 10; the size 0 there moves it to 13, where exactly one CR LF must be
    // left. The result is "hello" with a chunkCount of 1.
    QByteArray out;
    qsizetype at = 0;
    chunkCount = 0;
    for (;;) {
        const qsizetype eol = coded.indexOf("\r\n", at);
        if (eol < 0) {
            why = "size line without CR LF";
            return std::nullopt;
        }
        bool ok = false;
        const QByteArray sizeText = coded.mid(at, eol - at);
        const qsizetype size = sizeText.toLongLong(&ok, 16);
        // The whole line must be a number, so a chunk extension after a semicolon is refused too.
        if (!ok || sizeText.isEmpty() || size < 0) {
            why = "bad size line \"" + QString::fromLatin1(sizeText) + "\"";
            return std::nullopt;
        }
        at = eol + 2;
        if (size == 0) {
            if (coded.mid(at) != "\r\n") {
                why = "last chunk not ended by one empty line";
                return std::nullopt;
            }
            return out;
        }
        // Checks the length before the two bytes after the data, so a chunk cut short is reported
        // and not taken as complete.
        if (coded.size() < at + size + 2 || coded.mid(at + size, 2) != "\r\n") {
            why = "chunk data not followed by CR LF";
            return std::nullopt;
        }
        out += coded.mid(at, size);
        at += size + 2;
        ++chunkCount;
    }
}

Reply parseReply(const QByteArray& raw)
{
    Reply reply;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) {
        ADD_FAILURE() << "no complete reply header in: " << raw.left(200).toStdString();
        return reply;
    }
    // Keeping two bytes past end includes the CR LF of the last header line, so that every line is
    // ended alike. The split then yields one empty piece after the last LF.
    QList<QByteArray> lines = raw.left(end + 2).split('\n');
    lines.removeLast(); // what follows the last LF of the header: nothing
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r')) << "header line not ended by CR LF";
        line.chop(1);
    }
    static const QRegularExpression statusPattern(QStringLiteral("^HTTP/1\\.[01] (\\d{3}) (.+)$"));
    const auto match = statusPattern.match(QString::fromLatin1(lines.first()));
    EXPECT_TRUE(match.hasMatch()) << lines.first().toStdString();
    reply.status = match.captured(1).toInt();
    reply.reason = match.captured(2).toLatin1();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        EXPECT_GT(colon, 0) << lines[i].toStdString();
        reply.headers[lines[i].left(colon).toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    reply.rawBody = raw.mid(end + 4);
    // When chunked, body holds the joined data while rawBody keeps the coded bytes. A framing
    // error is reported with its reason and leaves body empty.
    if (reply.header("transfer-encoding") == "chunked") {
        QString why;
        const auto body = dechunk(reply.rawBody, reply.chunkCount, why);
        EXPECT_TRUE(body.has_value()) << why.toStdString();
        reply.body = body.value_or(QByteArray());
    } else {
        reply.body = reply.rawBody;
        // The length is optional, but when it is sent it must match the bytes that arrived.
        if (!reply.header("content-length").isEmpty()) {
            EXPECT_EQ(reply.header("content-length").toLongLong(), reply.rawBody.size());
        }
    }
    return reply;
}

// Lines as the Watcher counts them, from 1; a missing line reads as empty.
QString lineOf(const QByteArray& page, int number)
{
    // The number must be at least 1. The CR is cut only where there is one, so pages with either
    // line ending read the same.
    const QList<QByteArray> lines = page.split('\n');
    if (number > lines.size())
        return {};
    QByteArray line = lines[number - 1];
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// The Watcher's reading of the temperature line: up to the first blank,
// skip that blank and one more character, then up to the next blank.
std::pair<QString, QString> temperatureTokens(const QString& line)
{
    // "71.3  69.0" has its first blank at 4, so the rest starts at 6 and gives "69.0". With a
    // single blank between them the second token would lose its first digit and read "9.0", which
    // is why the page must send two.
    const qsizetype blank = line.indexOf(u' ');
    if (blank < 0)
        return {line, {}};
    const QString rest = line.mid(blank + 2);
    const qsizetype next = rest.indexOf(u' ');
    return {line.left(blank), next < 0 ? rest : rest.left(next)};
}

// A token that does not convert is reported and counts as 0.0, and the test goes on. Without a
// blank in the line the second token is empty and fails here.
std::pair<double, double> temperaturesOf(const QByteArray& page)
{
    const auto [token1, token2] = temperatureTokens(lineOf(page, kTemperatureLineNumber));
    bool ok1 = false;
    bool ok2 = false;
    const double t1 = token1.toDouble(&ok1);
    const double t2 = token2.toDouble(&ok2);
    EXPECT_TRUE(ok1 && ok2) << "tokens \"" << token1.toStdString() << "\" \"" << token2.toStdString() << "\"";
    return {t1, t2};
}

// Each test gets a fresh server with default settings on a port of its own, and every line the
// server logs is gathered in logLines.
class SiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is asked through the lambda, so a test that assigns now changes the time of
        // the next page without a new server. The last argument is the seed of the random
        // failures.
        server = std::make_unique<SiteServer>(
            SiteSettings{}, [this] { return now; }, 1);
        QObject::connect(server.get(), &SiteServer::requestServed,
                         [this](const QString& line) { logLines.append(line); });
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
    }

    quint16 port() const { return server->port(); }

    Reply get(const QByteArray& target)
    {
        return parseReply(exchange(
            port(), "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\n\r\n"));
    }

    // Changes single settings and keeps the others, whereas a direct call of the server's
    // setSettings with a new SiteSettings puts everything else back to its default. Being a plain
    // function pointer, change takes only lambdas without captures.
    void setSettings(void (*change)(SiteSettings&))
    {
        SiteSettings s = server->settings();
        change(s);
        server->setSettings(s);
    }

    // The 37 seconds show in the log line but not on the page, which stops at minutes.
    QDateTime now{QDate(2009, 3, 15), QTime(14, 5, 37)};
    std::unique_ptr<SiteServer> server;
    QStringList logLines;
};

TEST_F(SiteTest, PageHasDateTimeOnLine6AndTemperaturesOnLine17)
{
    const Reply reply = get("/status.htm");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("connection"), "close");
    // Equal counts of CR LF, LF and CR together mean that neither character stands alone anywhere.
    EXPECT_EQ(reply.body.count("\r\n"), reply.body.count("\n")) << "every line ends in CR LF";
    EXPECT_EQ(reply.body.count("\r"), reply.body.count("\r\n"));
    EXPECT_TRUE(reply.body.startsWith("<html>"));
    EXPECT_TRUE(reply.body.contains("<title>"));

    const QString dateTime = lineOf(reply.body, 6);
    EXPECT_EQ(dateTime, QStringLiteral("15-Mar-2009  14:05"));
    // The fields are checked by position, since a reader that cuts at fixed columns needs them
    // there: day at 0, month at 3, year at 7, hour at 13 after two blanks, minute at 16.
    EXPECT_EQ(dateTime.mid(0, 2), u"15");
    EXPECT_EQ(dateTime.mid(3, 3), u"Mar");
    EXPECT_EQ(dateTime.mid(7, 4), u"2009");
    EXPECT_EQ(dateTime.mid(13, 2), u"14");
    EXPECT_EQ(dateTime.mid(16, 2), u"05");
    EXPECT_EQ(dateTime.size(), 18);

    static const QRegularExpression temperatures(QStringLiteral("^\\d{1,3}\\.\\d  \\d{1,3}\\.\\d$"));
    EXPECT_TRUE(temperatures.match(lineOf(reply.body, 17)).hasMatch()) << lineOf(reply.body, 17).toStdString();
    const auto [t1, t2] = temperaturesOf(reply.body);
    EXPECT_GT(t2, 0.0);
    EXPECT_LT(t2, t1);

    // One request must give one line, and the size it names is that of the body without the
    // header.
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_EQ(logLines[0], QStringLiteral("2009-03-15 14:05:37 GET /status.htm 200 %1 bytes").arg(reply.body.size()));
}

TEST_F(SiteTest, SiteTimeFollowsZoneAndClockOffset)
{
    struct Case {
        QDateTime machine;
        int zoneHours;
        int offsetMinutes;
        const char* line6;
    };
    // The first case is 14:05 plus 5 hours and 50 minutes, 19:55. The others cross the end of a
    // year, go back into a February of 28 days, reach the 29th of a leap year, and go back over
    // midnight with 59 seconds that are dropped and not rounded up.
    const Case cases[] = {
        {QDateTime(QDate(2009, 3, 15), QTime(14, 5, 37)), 5, 50, "15-Mar-2009  19:55"},
        {QDateTime(QDate(2009, 12, 31), QTime(23, 30)), 1, 0, "01-Jan-2010  00:30"},
        {QDateTime(QDate(2009, 3, 1), QTime(0, 10)), 0, -20, "28-Feb-2009  23:50"},
        {QDateTime(QDate(2008, 2, 28), QTime(22, 0)), 3, 0, "29-Feb-2008  01:00"},
        {QDateTime(QDate(2009, 7, 4), QTime(3, 0, 59)), -5, 0, "03-Jul-2009  22:00"},
        {QDateTime(QDate(2009, 7, 4), QTime(3, 0)), 0, 61, "04-Jul-2009  04:01"},
    };
    for (const Case& c : cases) {
        now = c.machine;
        SiteSettings s;
        s.timeZoneHours = c.zoneHours;
        s.clockOffsetMinutes = c.offsetMinutes;
        server->setSettings(s);
        EXPECT_EQ(lineOf(get("/").body, 6), QString::fromLatin1(c.line6))
            << c.machine.toString(Qt::ISODate).toStdString() << " zone " << c.zoneHours << " offset "
            << c.offsetMinutes;
    }
}

TEST(SitePage, MonthsAreEnglishWhateverTheLocale)
{
    // A QLocale made without arguments is the current default. It is put back at the end because
    // the default holds for the whole process and would reach the tests that run later.
    const QLocale previous;
    // German has other short names for some months and a decimal comma, so text made with the
    // default locale would fail below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        const QDateTime t(QDate(2010, month, 7), QTime(9, 3), QTimeZone::utc());
        EXPECT_EQ(dateTimeLine(t), QStringLiteral("07-%1-2010  09:03").arg(names[month - 1]));
    }
    // One decimal, rounded: 71.34 gives 71.3 and 68.96 gives 69.0. A small number is not padded,
    // so the second token's column varies with the first.
    EXPECT_EQ(temperatureLine({71.34, 68.96}), QStringLiteral("71.3  69.0"));
    EXPECT_EQ(temperatureLine({100.04, 9.0}), QStringLiteral("100.0  9.0"));
    QLocale::setDefault(previous);
}

TEST(SitePage, TemperaturesDriftDailyAndStayOnTheirSideOf58)
{
    for (const bool cold : {false, true}) {
        SCOPED_TRACE(cold ? "cold" : "normal");
        // In UTC no change to summer time can shift the hours.
        const QDateTime midnight(QDate(2009, 6, 1), QTime(0, 0), QTimeZone::utc());
        double afternoon = 0.0;
        double night = 0.0;
        // Empty at the first step, which has nothing to be compared with.
        std::optional<std::pair<double, double>> previous;
        for (int step = 0; step < 6 * 24 * 3; ++step) { // three days, every ten minutes
            const QDateTime t = midnight.addSecs(step * 600);
            SiteSettings settings;
            settings.cold = cold;
            // Builds the page without a server but reads the values back from its text, so they
            // are the rounded ones a reader sees.
            const auto [t1, t2] = temperaturesOf(statusPage(t, settings));
            for (const double v : {t1, t2}) {
                EXPECT_GE(v, -49.0);
                EXPECT_LE(v, 259.0);
                if (cold) {
                    // Cold readings must stay below 58, and normal ones at least 2 degrees above
                    // it, so that neither kind crosses the threshold by its daily drift.
                    EXPECT_LT(v, 58.0);
                    EXPECT_GE(v, 30.0);
                } else {
                    EXPECT_GE(v, 60.0) << "too close to the default threshold";
                    EXPECT_LE(v, 85.0);
                }
            }
            EXPECT_LT(t2, t1) << "sensor 2 is the cooler one";
            if (previous) {
                EXPECT_LT(std::abs(t1 - previous->first), 1.5) << "jump at step " << step;
                EXPECT_LT(std::abs(t2 - previous->second), 1.5) << "jump at step " << step;
            }
            previous = {t1, t2};
            // Each window is two hours with six readings an hour over three days, 36 readings in
            // all; adding a 36th of each gives the mean directly.
            const int hour = t.time().hour();
            if (hour >= 14 && hour < 16)
                afternoon += t1 / 36.0;
            if (hour >= 2 && hour < 4)
                night += t1 / 36.0;
        }
        EXPECT_GT(afternoon - night, 5.0) << "warmest in mid-afternoon";
    }
}

TEST_F(SiteTest, GarbageLinesDoNotConvert)
{
    setSettings([](SiteSettings& s) { s.garbage = true; });
    const Reply reply = get("/");
    ASSERT_EQ(reply.status, 200);
    // The literal is split because two question marks followed by a hyphen form a trigraph, which
    // some compiler modes replace. Joined it has 18 characters, as many as a real date-time line.
    EXPECT_EQ(lineOf(reply.body, 6),
              QStringLiteral("xx-??"
                             "?-abcd  ab:cd"));
    // The two blanks are kept, so that the line still splits into two tokens and it is their
    // conversion to numbers that fails.
    EXPECT_EQ(lineOf(reply.body, 17), QStringLiteral("warm  cold"));
}

TEST_F(SiteTest, StatusSettingAnswersEveryPageRequestButNotControl)
{
    const std::pair<int, const char*> cases[]
        = {{404, "Not Found"}, {500, "Internal Server Error"}, {503, "Service Unavailable"}};
    for (const auto& [status, reason] : cases) {
        // The settings not named here go back to their defaults.
        server->setSettings(SiteSettings{.status = status});
        for (const char* target : {"/", "/any/page.htm"}) {
            const Reply reply = get(target);
            EXPECT_EQ(reply.status, status);
            EXPECT_EQ(reply.reason, reason);
            EXPECT_FALSE(reply.body.isEmpty());
            EXPECT_LT(reply.body.size(), 200);
        }
        // The control path has to go on working while a status is forced, or a running site could
        // not be set right again.
        EXPECT_EQ(get("/control").status, 200);
    }
    // 200 is accepted as a way to end the forced status and is stored as 0, the value for ordinary
    // answers.
    EXPECT_EQ(get("/control?status=200").status, 200);
    EXPECT_EQ(server->settings().status, 0);
    EXPECT_EQ(get("/").status, 200);
}

TEST_F(SiteTest, FailRateIsRepeatableWithASeed)
{
    auto outcomes = [this](std::uint64_t seed, double rate) {
        // Each call makes a new server, so the random sequence starts again from its seed. port()
        // follows the new server, and so does get.
        server = std::make_unique<SiteServer>(
            SiteSettings{.failRate = rate}, [this] { return now; }, seed);
        EXPECT_TRUE(server->listen());
        QString sequence;
        for (int i = 0; i < 60; ++i) {
            const int status = get("/").status;
            EXPECT_TRUE(status == 200 || status == 503) << status;
            sequence += status == 503 ? u'x' : u'.';
        }
        EXPECT_EQ(get("/control").status, 200) << "the control path never fails";
        return sequence;
    };
    const QString first = outcomes(42, 0.3);
    EXPECT_EQ(outcomes(42, 0.3), first);
    EXPECT_NE(outcomes(43, 0.3), first);
    // With a rate of 0.3, 60 requests should fail about 18 times; the bounds allow 9 either way.
    // As the seed is fixed, the count is the same at each run.
    EXPECT_GE(first.count(u'x'), 9) << first.toStdString();
    EXPECT_LE(first.count(u'x'), 27) << first.toStdString();
    // The ends of the range are exact: 0 never fails a request and 1 fails each one.
    EXPECT_EQ(outcomes(42, 0.0).count(u'x'), 0);
    EXPECT_EQ(outcomes(42, 1.0).count(u'x'), 60);
}

TEST_F(SiteTest, RedirectChainHasTheSetLength)
{
    for (const int redirects : {0, 1, 3, 6}) {
        server->setSettings(SiteSettings{.redirects = redirects});
        QByteArray target = "/page.htm";
        int hops = 0;
        Reply reply = get(target);
        // The limit of 20 ends the test if the server should redirect for ever; with 0 redirects
        // the loop is not entered.
        while (reply.status == 302 && hops < 20) {
            const QByteArray location = reply.header("location");
            const QByteArray prefix = "http://127.0.0.1:" + QByteArray::number(port()) + "/";
            ASSERT_TRUE(location.startsWith(prefix)) << location.toStdString();
            target = location.mid(prefix.size() - 1);
            ++hops;
            reply = get(target);
        }
        EXPECT_EQ(hops, redirects);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(lineOf(reply.body, 6), QStringLiteral("15-Mar-2009  14:05"));
    }
}

TEST_F(SiteTest, RedirectWithoutHostHeaderNamesOurAddress)
{
    server->setSettings(SiteSettings{.redirects = 1});
    // Sent by hand because get always adds a Host header. The server must then build the absolute
    // location from its own address and port.
    const Reply reply = parseReply(exchange(port(), "GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("location"), "http://127.0.0.1:" + QByteArray::number(port()) + "/r/0");
}

TEST_F(SiteTest, ChunkedPageIsFramedCorrectly)
{
    // Fetched before chunking is turned on. The clock stands still between the two requests, so
    // the bodies must be equal byte for byte.
    const QByteArray plain = get("/").body;
    setSettings([](SiteSettings& s) { s.chunked = true; });
    const Reply reply = get("/");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
    EXPECT_TRUE(reply.header("content-length").isEmpty());
    // With a single chunk the joining of chunks would not be tested.
    EXPECT_GE(reply.chunkCount, 2);
    EXPECT_EQ(reply.body, plain);
}

TEST_F(SiteTest, StalledPageSendsNothingWhileControlStillAnswers)
{
    setSettings([](SiteSettings& s) { s.stall = true; });
    // Uses a socket of its own, as exchange would wait for the close that a stalled request does
    // not get.
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress(QHostAddress::LocalHost), port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.state() == QAbstractSocket::ConnectedState; }, kReplyTimeoutMs));
    stalled.write("GET / HTTP/1.0\r\n\r\n");
    // The log line proves that the server has read the request. Without this wait the silence
    // checked next could just mean that the request had not arrived yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines.isEmpty(); }, kReplyTimeoutMs));
    EXPECT_TRUE(logLines.last().endsWith(u"GET / stalled")) << logLines.last().toStdString();

    // The one bounded wait: nothing may arrive in a short while.
    EXPECT_FALSE(QTest::qWaitFor([&] { return stalled.bytesAvailable() > 0; }, 200));
    EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);

    // Sent while the first connection is still open, so it also shows that a stalled request does
    // not block others.
    const Reply control = get("/control?stall=0");
    EXPECT_EQ(control.status, 200);
    EXPECT_TRUE(control.body.contains("stall=0\n"));
    EXPECT_EQ(get("/").status, 200);
    EXPECT_EQ(stalled.bytesAvailable(), 0) << "an earlier stalled request stays unanswered";
}

TEST_F(SiteTest, ControlPathChangesSettingsWhileRunning)
{
    // Names every setting, the two that stay off included, so the reply can be compared as a
    // whole.
    const Reply reply = get("/control?cold=1&fail-rate=0.2&status=503&redirects=2&chunked=1&stall=0&garbage=0"
                            "&clock-offset=50&time-zone-hours=5");
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.header("content-type").startsWith("text/plain"));
    EXPECT_EQ(reply.body,
              "cold=1\nfail-rate=0.2\nstatus=503\nredirects=2\nchunked=1\nstall=0\n"
              "garbage=0\nclock-offset=50\ntime-zone-hours=5\n");
    // stall and garbage are left out and keep their default, false.
    const SiteSettings expected{.cold = true,
                                .failRate = 0.2,
                                .status = 503,
                                .redirects = 2,
                                .chunked = true,
                                .clockOffsetMinutes = 50,
                                .timeZoneHours = 5};
    EXPECT_EQ(server->settings(), expected);

    // A subset changes only what it names, and the page follows at once.
    ASSERT_EQ(get("/control?status=0&fail-rate=0&redirects=0").status, 200);
    const Reply page = get("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("transfer-encoding"), "chunked");
    // The offset and zone of the first request still hold: 14:05 plus 5 hours and 50 minutes. So
    // does cold, which keeps both values below 58.
    EXPECT_EQ(lineOf(page.body, 6), QStringLiteral("15-Mar-2009  19:55"));
    const auto [t1, t2] = temperaturesOf(page.body);
    EXPECT_LT(t1, 58.0);
    EXPECT_LT(t2, 58.0);

    // Garbage hides the temperatures, so the return from cold to normal can only be seen after
    // garbage is off again.
    ASSERT_EQ(get("/control?cold=0&garbage=1").status, 200);
    EXPECT_EQ(lineOf(get("/").body, 17), QStringLiteral("warm  cold"));
    ASSERT_EQ(get("/control?garbage=0").status, 200);
    const auto [w1, w2] = temperaturesOf(get("/").body);
    EXPECT_GT(w1, 58.0);
    EXPECT_GT(w2, 58.0);
}

TEST_F(SiteTest, ControlRefusesBadValuesAndChangesNothing)
{
    // The last query has a good value before a bad one. A refusal must be complete, so cold may
    // not be set by it.
    const char* queries[] = {
        "fail-rate=1.5", "fail-rate=abc",      "status=99",        "status=600", "redirects=-1",
        "cold=maybe",    "time-zone-hours=99", "clock-offset=1e9", "bogus=1",    "cold=1&fail-rate=2",
    };
    for (const char* query : queries) {
        const Reply reply = get(QByteArray("/control?") + query);
        EXPECT_EQ(reply.status, 400) << query;
        // Compared after each query, so a value that slipped through is reported with the query
        // that set it.
        EXPECT_EQ(server->settings(), SiteSettings{}) << query;
    }
}

TEST_F(SiteTest, BadRequestsAreRefusedAndTheServerGoesOn)
{
    // The padding alone is as long as the limit, so the whole is over it. The header is never
    // ended by an empty line; the server has to refuse it by its size and not wait for the end.
    const QByteArray huge
        = "GET / HTTP/1.0\r\n" + QByteArray("X-Pad: ") + QByteArray(SiteServer::kMaxRequestHeaderBytes, 'a');
    // An HTTP version the server does not speak gets 505, but another protocol's name is a
    // malformed request and gets 400, as does a target without a leading slash.
    const std::pair<QByteArray, int> cases[] = {
        {huge, 400},
        {"junk\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / FTP/1.0\r\n\r\n", 400},
        {"GET nowhere HTTP/1.0\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nno colon here\r\n\r\n", 400},
        {"POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405},
    };
    for (const auto& [request, status] : cases) {
        EXPECT_EQ(parseReply(exchange(port(), request)).status, status) << request.left(40).toStdString();
    }
    // The refusals above must leave the server able to answer an ordinary request.
    EXPECT_EQ(get("/").status, 200);
}

TEST_F(SiteTest, RequestArrivingInPiecesIsServed)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, kReplyTimeoutMs));
    const QByteArray request = "GET /page HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\n";
    QByteArray received;
    // The request has 50 bytes, so steps of 7 make eight pieces, the last of them only the final
    // LF. The cuts fall inside words, and the server has to join the pieces before it reads them.
    for (qsizetype at = 0; at < request.size(); at += 7) {
        socket.write(request.mid(at, 7));
        // Hands the piece to the system at once; otherwise several could be sent together.
        socket.flush();
        // Let the server see each piece on its own.
        QCoreApplication::processEvents();
        received += socket.readAll();
        EXPECT_TRUE(received.isEmpty()) << "answered before the request was complete";
    }
    // The server closes the connection after its answer, even for HTTP/1.1, so the unconnected
    // state marks the end of the reply.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        kReplyTimeoutMs));
    received += socket.readAll();
    const Reply reply = parseReply(received);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(lineOf(reply.body, 6), QStringLiteral("15-Mar-2009  14:05"));
}

TEST(SiteListen, LoopbackUnlessAnotherAddressIsNamed)
{
    SiteServer server;
    ASSERT_TRUE(server.listen());
    EXPECT_EQ(server.address(), QHostAddress(QHostAddress::LocalHost));
    // A server without a chosen port takes a free one, and port() tells the real number once it
    // listens.
    EXPECT_NE(server.port(), 0);

    CommandLine defaults;
    // The first argument is the program's name, as in main. A successful parse returns no text; a
    // refusal returns its message.
    ASSERT_EQ(parseCommandLine({QStringLiteral("kx53-site")}, defaults), QString());
    EXPECT_EQ(defaults.listenAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(defaults.port, 0);
    EXPECT_EQ(defaults.settings, SiteSettings{});
    EXPECT_FALSE(defaults.seed.has_value());

    CommandLine named;
    ASSERT_EQ(
        parseCommandLine({QStringLiteral("kx53-site"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0")}, named),
        QString());
    EXPECT_EQ(named.listenAddress, QHostAddress(QHostAddress::AnyIPv4));
}

TEST(SiteCommandLine, OptionsSetTheSameSettingsAsTheControlPath)
{
    CommandLine parsed;
    // The values -50 and -3 begin like options but must be taken as the values of the options
    // before them.
    const QStringList args = {"kx53-site",   "--port",
                              "8123",        "--seed",
                              "7",           "--cold",
                              "--fail-rate", "0.25",
                              "--status",    "404",
                              "--redirects", "3",
                              "--chunked",   "--stall",
                              "--garbage",   "--clock-offset",
                              "-50",         "--time-zone-hours",
                              "-3"};
    ASSERT_EQ(parseCommandLine(args, parsed), QString());
    EXPECT_EQ(parsed.port, 8123);
    EXPECT_EQ(parsed.seed, 7u);
    const SiteSettings expected{.cold = true,
                                .failRate = 0.25,
                                .status = 404,
                                .redirects = 3,
                                .chunked = true,
                                .stall = true,
                                .garbage = true,
                                .clockOffsetMinutes = -50,
                                .timeZoneHours = -3};
    EXPECT_EQ(parsed.settings, expected);

    // Covers values out of range, values that are no numbers, an unknown option and a stray
    // argument. --cert and --key are refused when one comes without the other.
    const QStringList bad[] = {
        {"kx53-site", "--port", "70000"}, {"kx53-site", "--listen", "nowhere"}, {"kx53-site", "--fail-rate", "2"},
        {"kx53-site", "--status", "abc"}, {"kx53-site", "--seed", "-1x"},       {"kx53-site", "--no-such-option"},
        {"kx53-site", "stray"},           {"kx53-site", "--cert", "site.pem"},  {"kx53-site", "--key", "site.key"},
    };
    for (const QStringList& arguments : bad) {
        CommandLine untouched;
        // A mark that must survive: a refused command line may not leave half its settings in the
        // result.
        untouched.port = 1;
        EXPECT_FALSE(parseCommandLine(arguments, untouched).isEmpty()) << arguments.join(u' ').toStdString();
        EXPECT_EQ(untouched.port, 1);
    }
    EXPECT_TRUE(commandLineHelp().contains(QStringLiteral("--time-zone-hours")));
}

TEST(SiteProgram, PrintsItsAddressThenOneLinePerRequest)
{
    QProcess site;
    // Port 0 lets the system choose, so test runs side by side do not collide. The real port is
    // read from the banner.
    site.start(QStringLiteral(KX53_SITE_EXE), {QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(site.waitForStarted(kReplyTimeoutMs));
    // A line can be read only once its line end has arrived, so this also shows that the program
    // does not hold its output back while it runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.canReadLine(); }, 10000));
    const QString first = QString::fromUtf8(site.readLine()).trimmed();
    static const QRegularExpression banner(QStringLiteral("^kx53-site listening on http://127\\.0\\.0\\.1:(\\d+)/$"));
    const auto match = banner.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();

    const Reply reply = parseReply(exchange(quint16(match.captured(1).toUInt()), "GET /hello HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.canReadLine(); }, 10000));
    const QString line = QString::fromUtf8(site.readLine()).trimmed();
    // The child uses the real clock, so only the form of the date and time is checked, while the
    // size must match the body received.
    static const QRegularExpression logLine(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d GET /hello 200 (\\d+) bytes$"));
    const auto logged = logLine.match(line);
    ASSERT_TRUE(logged.hasMatch()) << line.toStdString();
    EXPECT_EQ(logged.captured(1).toLongLong(), reply.body.size());

    // The program serves until it is stopped, so it is ended by force and its exit code is not
    // looked at.
    site.kill();
    EXPECT_TRUE(site.waitForFinished(kReplyTimeoutMs));
}

TEST(SiteProgram, HelpAndBadArguments)
{
    QProcess help;
    help.start(QStringLiteral(KX53_SITE_EXE), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    // The same options the command line test sets must each be named in the help.
    for (const char* option : {"--port", "--listen", "--fail-rate", "--status", "--redirects", "--chunked", "--stall",
                               "--garbage", "--cold", "--seed", "--clock-offset", "--time-zone-hours"})
        EXPECT_TRUE(text.contains(option)) << option;

    QProcess bad;
    bad.start(QStringLiteral(KX53_SITE_EXE), {QStringLiteral("--fail-rate"), QStringLiteral("9")});
    ASSERT_TRUE(bad.waitForFinished(10000));
    // A refused argument must end the program with a failure code and name the option on the error
    // stream, apart from normal output.
    EXPECT_NE(bad.exitCode(), 0);
    EXPECT_TRUE(bad.readAllStandardError().contains("fail-rate"));
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Reads that fail although the site sent something, or nothing at all: each
// is counted, warned about with what it was, and from the sixth in a row
// raises the alarm, over http and https alike.
#include "support/Files.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"
#include "watch/SiteWatch.h"

#include <QSslCertificate>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kx53;
using namespace kx53::test;

namespace {

class FailedReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        WatchOptions o;
        o.readIdleTimeoutMs = 10000;
        watch = std::make_unique<SiteWatch>(o);
        // The throw-away certificates expire within days: their warning is
        // not what these reads are about.
        RuleSettings rules;
        rules.certificateDays = 0;
        watch->setRules(rules);
        QObject::connect(watch.get(), &SiteWatch::activity, [this](const QString& l) { activity << l; });
        QObject::connect(watch.get(), &SiteWatch::progress,
                         [this](const QString& caption, bool) { lastProgress = caption; });
        QObject::connect(watch.get(), &SiteWatch::readJudged, [this](const ReadOutcome& r) {
            outcomes << r;
            for (const LogEntry& e : r.entries)
                (e.kind == LogEntry::Alarm ? alarms : warnings) << e.text;
        });
    }

    void readOnce()
    {
        const qsizetype before = outcomes.size();
        activity.clear();
        watch->readOnce();
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.size() > before; }, 60000)) << "the read did not end";
    }

    ScopedWorkDir dir;
    std::unique_ptr<SiteWatch> watch;
    QStringList warnings;
    QStringList alarms;
    QStringList activity;
    QString lastProgress;
    QList<ReadOutcome> outcomes;
};

} // namespace

// A site that takes the connection and closes it without a word is not up
// with an empty page: the read fails below HTTP, and six in a row sound the
// alarm. Over https the handshake completes first.
TEST_F(FailedReads, AConnectionClosedWithoutAnAnswerIsAFailedRead)
{
    TestCertificates certificates;
    ASSERT_EQ(certificates.error(), QString());
    ASSERT_TRUE(certificates.makeSelfSigned()) << certificates.error().toStdString();
    const QString reason = QStringLiteral("the site closed the connection without answering");

    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        LoopbackServer server;
        if (tls) {
            ASSERT_EQ(server.useTls(certificates.selfSignedFile(), certificates.selfSignedKeyFile()), QString());
            const QSslCertificate device = QSslCertificate::fromPath(certificates.selfSignedFile()).value(0);
            watch->setTrust({{}, {CertificatePin{QStringLiteral("localhost"), server.port(), device}}});
            watch->setAddress(QStringLiteral("https://localhost:%1/status.htm").arg(server.port()));
        } else {
            watch->setAddress(server.address(QStringLiteral("/status.htm")));
        }
        // Every connection gets nothing but its close.
        warnings.clear();
        alarms.clear();
        outcomes.clear();
        for (int i = 1; i <= 6; ++i) {
            SCOPED_TRACE(i);
            readOnce();
            ASSERT_EQ(outcomes.size(), i);
            EXPECT_FALSE(outcomes.last().completed);
            EXPECT_EQ(outcomes.last().failCount, static_cast<std::uint32_t>(i));
            EXPECT_EQ(outcomes.last().failedReadsAlarm, i == 6);
            ASSERT_EQ(warnings.size(), i);
            EXPECT_EQ(warnings.last(),
                      QStringLiteral("Warning: Failed to read web page. %1 time(s) in a row so far. (%2)")
                          .arg(i)
                          .arg(reason));
            EXPECT_EQ(alarms.size(), i == 6 ? 1 : 0);
            EXPECT_EQ(lastProgress, QStringLiteral("Failed : 404 ") + reason);
            EXPECT_EQ(activity.last(), QStringLiteral("StatusCode = 404 (%1)").arg(reason));
        }
        EXPECT_EQ(alarms, QStringList{QStringLiteral("Failed to read web page MORE THAN FIVE TIMES")});
        EXPECT_EQ(server.connectionCount(), 6);
        // Each request went out whole before the site closed.
        for (const QByteArray& request : server.requests())
            EXPECT_TRUE(request.startsWith("GET /status.htm HTTP/1.0\r\n")) << request.toStdString();

        // A page in between starts the count again.
        server.enqueue(Reply::http(200, "OK", "a page"));
        readOnce();
        EXPECT_TRUE(outcomes.last().completed);
        EXPECT_EQ(outcomes.last().failCount, 0u);
    }
}

// The status the server gave decides: 400 is a failed read that shows the
// server's own reason, as every status from 400 on but 401 and 407.
TEST_F(FailedReads, A400ReplyIsAFailedReadWithTheServersReason)
{
    LoopbackServer server;
    server.enqueue(Reply::http(400, "Bad Request (no sensor 9)", "<p>no</p>"));
    watch->setAddress(server.address(QStringLiteral("/status.htm")));
    readOnce();
    EXPECT_FALSE(outcomes.last().completed);
    EXPECT_EQ(outcomes.last().failCount, 1u);
    EXPECT_EQ(lastProgress, QStringLiteral("Failed : 400 Bad Request (no sensor 9)"));
    EXPECT_EQ(
        activity.mid(activity.size() - 3),
        (QStringList{QStringLiteral("StatusCode   = 400"), QStringLiteral("ReasonPhrase = Bad Request (no sensor 9)"),
                     QStringLiteral("StatusCode = 400 (Bad Request (no sensor 9))")}));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.")});
}

// An IPv6 address typed without its brackets is refused before anything is
// looked up, and the warning says how to write it.
TEST_F(FailedReads, AnUnbracketedIpv6AddressIsAFailedReadThatSaysHowToWriteIt)
{
    watch->setAddress(QStringLiteral("http://::1/status.htm"));
    readOnce();
    EXPECT_FALSE(outcomes.last().completed);
    EXPECT_EQ(warnings,
              QStringList{QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far. IPv6 "
                                         "address without brackets: write it as http://[::1]/status.htm")});
}

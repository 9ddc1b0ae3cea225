// SPDX-License-Identifier: GPL-3.0-or-later
// Mail through a real SMTP server on loopback (Debian's aiosmtpd) that
// requires STARTTLS and a login, with a throw-away certificate made by openssl.
#include "alerts/AlertServers.h"
#include "alerts/AlertTestSupport.h"
#include "support/TestCertificates.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kx53;
using namespace kx53::test;

namespace {

// Each test starts its own MailServer, puts that server's port into the settings from mail(), sets
// up the sender with make(), and then waits on told.deliveries for the outcome.
class AlertMail : public AlertTest {
protected:
    void SetUp() override
    {
        if (!haveAiosmtpd())
            GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/setup.sh installs it)";
        // A failed ASSERT here, like the skip above, keeps the test body from running, so no test
        // starts a server without usable certificates.
        ASSERT_TRUE(certificates.error().isEmpty()) << certificates.error().toStdString();
        // The content must match the password in the login the servers are started with; the
        // newline is no part of it, the blank is. Mode 0600 matters, since a password file that
        // others may read turns the mail channel off.
        writeFile(dir.file(QStringLiteral("smtp-password")), "s3cret pass\n");
        ::chmod(QFile::encodeName(dir.file(QStringLiteral("smtp-password"))).constData(), 0600);
    }
    // Gives settings that work as they stand. A test that wants a failure or another scheme
    // changes the copy before it goes to make().
    AlertSettings mail(quint16 port) const
    {
        AlertSettings s;
        s.given = true;
        s.email = {QStringLiteral("ops@example.org"), QStringLiteral("oncall@example.org")};
        s.smtpServer = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
        s.smtpUser = QStringLiteral("kx53");
        s.smtpPasswordFile = QStringLiteral("smtp-password");
        s.smtpFrom = QStringLiteral("watcher@example.org");
        return s;
    }
    // The list is replaced, not added to, so the sender is given the authorities of the test's own
    // file and no others.
    void trustTheTestAuthority(AlertOptions& o) { o.authorities = QSslCertificate::fromPath(certificates.caFile()); }

    TestCertificates certificates;
};

} // namespace

TEST_F(AlertMail, AMailGoesOutOverStartTlsWithALogin)
{
    MailServer server;
    // The last argument is user and password joined by a colon. It has to agree with smtpUser and
    // with the password file, or the login is refused.
    ASSERT_TRUE(server.start(certificates.serverCertificateFile(), certificates.serverKeyFile(),
                             QStringLiteral("kx53:s3cret pass")))
        << server.process.error.toStdString();
    EXPECT_TRUE(make(mail(server.port), [this](AlertOptions& o) { trustTheTestAuthority(o); }).isEmpty());
    AlertEvent e = coldEvent();
    // A line of a single dot would end the mail early if it were not stuffed.
    e.text = QStringLiteral("Tture 1 is 51.2, below 58\n.\n.hidden");
    alerts->send(e);
    // The outcome comes in later than send() returns. The wait is an ASSERT because the next line
    // reads deliveries[0], which does not exist while the list is empty.
    ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
    EXPECT_TRUE(told.deliveries[0].outcome.startsWith(QStringLiteral("accepted by the mail server (250)")))
        << told.deliveries[0].outcome.toStdString();
    // Two recipients still make one mail: both stand in the envelope of a single message.
    ASSERT_EQ(server.mails().size(), 1);
    const QByteArray m = server.mails()[0];
    // The envelope lines end in a bare line feed and the mail's own headers in CR LF, so this
    // checks who the server was told to deliver to, apart from the To header below.
    EXPECT_TRUE(m.startsWith("MAIL FROM: watcher@example.org\nRCPT TO: ops@example.org,oncall@example.org\n"))
        << m.left(200).constData();
    EXPECT_TRUE(m.contains("\r\nSubject: [kx53] ALARM greenhouse: Tture 1 is 51.2, below 58\r\n")) << m.constData();
    EXPECT_TRUE(m.contains("\r\nTo: ops@example.org, oncall@example.org\r\n"));
    EXPECT_TRUE(m.contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
    // On the wire the lines travel as ".." and "..hidden", and the server takes one dot off each.
    // Unstuffed, the first would end the mail and the second would arrive as "hidden".
    EXPECT_TRUE(m.contains("\r\n.\r\n.hidden\r\n")) << "the dots arrive as they were sent";
    EXPECT_TRUE(m.contains("Value:      51.2 (limit 58)"));
    EXPECT_FALSE(m.contains("s3cret"));
    for (const Delivery& d : told.deliveries)
        EXPECT_FALSE(d.outcome.contains(QLatin1String("s3cret")));
}

TEST_F(AlertMail, ALoginOrATlsTheServerRefusesIsToldAndTriedAgain)
{
    struct Case {
        const char* name;
        bool serverTls;
        const char* smtpTls;
        const char* password;
        bool delivered;
        const char* says;
    };
    // The first case gets through TLS and fails at the login. The other two use the same kind of
    // plain server and differ in smtpTls alone: "on" refuses to go on without TLS, "off" delivers.
    const Case cases[] = {
        {"wrong password", true, "on", "not it\n", false, "refused the login"},
        {"no STARTTLS offered", false, "on", "s3cret pass\n", false, "TLS"},
        {"no STARTTLS offered, none asked for", false, "off", "s3cret pass\n", true, "accepted by the mail server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailServer server;
        ASSERT_TRUE(c.serverTls ? server.start(certificates.serverCertificateFile(), certificates.serverKeyFile(),
                                               QStringLiteral("kx53:s3cret pass"))
                                : server.start({}, {}, {}))
            << server.process.error.toStdString();
        writeFile(dir.file(QStringLiteral("smtp-password")), c.password);
        AlertSettings s = mail(server.port);
        s.smtpTls = QString::fromLatin1(c.smtpTls);
        if (!c.serverTls) { // aiosmtpd offers no AUTH without TLS
            // With user and password file both gone, the second case can fail over TLS alone and
            // not over a missing login.
            s.smtpUser.clear();
            s.smtpPasswordFile.clear();
        }
        EXPECT_TRUE(make(s, [this](AlertOptions& o) {
                        trustTheTestAuthority(o);
                        // The next try is 100 seconds off, so the outcome looked at is that of the
                        // first try and no second one runs during the checks.
                        o.retryFirstMs = 100000;
                    }).isEmpty());
        alerts->send(coldEvent());
        ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
        const QString outcome = told.deliveries[0].outcome;
        EXPECT_TRUE(outcome.contains(QLatin1String(c.says))) << outcome.toStdString();
        EXPECT_EQ(outcome.contains(QLatin1String("next try in")), !c.delivered) << outcome.toStdString();
        EXPECT_EQ(server.mails().size(), c.delivered ? 1 : 0);
        EXPECT_FALSE(outcome.contains(QLatin1String("s3cret")) || outcome.contains(QLatin1String("not it")));
        // The sender goes first, then its outbox. Two of the three cases end with an undelivered
        // mail, which the next case's sender could otherwise find and send.
        alerts.reset();
        QDir(dir.file(QLatin1String(kOutboxFolderName))).removeRecursively();
    }
}

TEST_F(AlertMail, SmtpsSpeaksTlsFromTheFirstByte)
{
    MailServer server;
    ASSERT_TRUE(server.start(certificates.serverCertificateFile(), certificates.serverKeyFile(),
                             QStringLiteral("kx53:s3cret pass"), true))
        << server.process.error.toStdString();
    AlertSettings s = mail(server.port);
    s.smtpServer = QStringLiteral("smtps://127.0.0.1:%1").arg(server.port);
    EXPECT_TRUE(make(s, [this](AlertOptions& o) { trustTheTestAuthority(o); }).isEmpty());
    alerts->send(coldEvent());
    ASSERT_TRUE(waitFor([&] { return !told.deliveries.isEmpty(); }));
    EXPECT_TRUE(told.deliveries[0].outcome.startsWith(QStringLiteral("accepted by the mail server (250)")))
        << told.deliveries[0].outcome.toStdString();
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_TRUE(server.mails()[0].contains("\r\nSubject: [kx53] ALARM greenhouse: Tture 1 is 51.2, below 58\r\n"));
}

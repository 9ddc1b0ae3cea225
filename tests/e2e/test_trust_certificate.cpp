// SPDX-License-Identifier: GPL-3.0-or-later
// Trusting a device's own certificate from the terminal, and the read that
// follows: the in-process site speaks https with a certificate made by openssl
// for the test, signed by itself as a controller's is.
#include "SiteServer.h"
#include "app/TrustCertificate.h"
#include "settings/SettingsLock.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"
#include "support/WatcherFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QTest>

#include <optional>

using namespace kx53;
using namespace kx53::test;

namespace {

class TrustingACertificate : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        ASSERT_EQ(certificates.error(), QString());
        ASSERT_TRUE(certificates.makeSelfSigned()) << certificates.error().toStdString();
        site = std::make_unique<site::SiteServer>(
            site::SiteSettings{}, [this] { return clockNow; }, 1);
        ASSERT_EQ(site->useTls(certificates.selfSignedFile(), certificates.selfSignedKeyFile()), QString());
        ASSERT_TRUE(site->listen()) << site->errorString().toStdString();
    }

    QString settingsPath() const { return dir->file(QStringLiteral("KX53ini.txt")); }
    QString pemPath() const { return dir->file(QStringLiteral("KX53trusted.pem")); }
    // The certificate names localhost, so this address passes the check of the host name.
    QString hostPort() const { return QStringLiteral("localhost:%1").arg(site->port()); }

    // The command as the terminal would run it, answering the question with
    // answer (nullopt: there is no terminal).
    int trust(const QString& target, std::optional<QString> answer)
    {
        // Some tests run the command more than once, and text from an earlier run could satisfy a
        // check on a later one.
        out.clear();
        err.clear();
        asked.clear();
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        TrustCommandIo io;
        io.out = &outStream;
        io.err = &errStream;
        io.settingsPath = settingsPath();
        io.timeoutMs = 10000;
        // The question is kept for the tests; if asked is still empty afterwards, the command
        // ended without asking.
        io.ask = [this, answer](const QString& question) {
            asked = question;
            return answer;
        };
        const int status = trustCertificateCommand(target, io);
        // Flushed so that out and err are complete when the caller looks at them.
        outStream.flush();
        errStream.flush();
        return status;
    }

    TestCertificates certificates;
    std::unique_ptr<site::SiteServer> site;
    QString out;
    QString err;
    QString asked;
};

} // namespace

TEST_F(TrustingACertificate, YesPinsItBesideTheSettingsAndTheNextReadSucceeds)
{
    const QString fingerprint = certificates.opensslFingerprint(certificates.selfSignedFile());
    ASSERT_EQ(fingerprint.size(), 32 * 3 - 1) << fingerprint.toStdString();
    const QByteArray settings
        = "[IP Settings]\nToMonitor=https://" + hostPort().toUtf8() + "/status.htm\n\n[Time Zone]\nDiff=0\n";
    writeFile(settingsPath(), settings);

    EXPECT_EQ(trust(hostPort(), QStringLiteral("y")), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("SHA-256:  ") + fingerprint)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Subject:  CN=localhost, O=kx53 test device"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("The system does not trust it: "))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("self-signed"), Qt::CaseInsensitive)) << out.toStdString();
    EXPECT_EQ(asked, QStringLiteral("Trust this certificate for %1? [y/N] ").arg(hostPort()));
    EXPECT_TRUE(out.contains(QStringLiteral("Pinned for %1 in ").arg(hostPort()))) << out.toStdString();

    const QList<QSslCertificate> kept = QSslCertificate::fromPath(pemPath());
    const QList<QSslCertificate> presented = QSslCertificate::fromPath(certificates.selfSignedFile());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept, presented);
    // The pin names its host and port on the line above the certificate,
    // and openssl reads the file as any certificate file.
    EXPECT_TRUE(
        readFile(pemPath()).contains("\nPinned for " + hostPort().toLatin1() + "\n-----BEGIN CERTIFICATE-----\n"))
        << readFile(pemPath()).toStdString();
    EXPECT_EQ(certificates.opensslFingerprint(pemPath()), fingerprint);
    // The settings file is not the pin's business.
    EXPECT_EQ(readFile(settingsPath()), settings);

    // A second time, "Y" as good as "y": it is there already, and nothing is written twice.
    EXPECT_EQ(trust(hostPort(), QStringLiteral("Y")), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("already"))) << out.toStdString();
    EXPECT_EQ(QSslCertificate::fromPath(pemPath()).size(), 1);

    startWatcher(quietOptions());
    // The start says what it trusts, by fingerprint, and where.
    EXPECT_TRUE(w().displayLines().contains(
        QStringLiteral("Pinned: 1 certificate from KX53trusted.pem, each trusted as itself only")))
        << w().displayLines().join(u'\n').toStdString();
    EXPECT_TRUE(w().displayLines().filter(fingerprint).value(0).endsWith(QStringLiteral(", for ") + hostPort()))
        << w().displayLines().join(u'\n').toStdString();
    EXPECT_TRUE(w().displayLines().filter(fingerprint).size() == 1) << w().displayLines().join(u'\n').toStdString();
    w().buReadTtures->click();
    waitForRead();
    EXPECT_EQ(w().watch().FailCount(), 0u);
    EXPECT_GE(w().documentLines().size(), 17);
    EXPECT_TRUE(warnings().lines().isEmpty()) << warnings().lines().join(u'\n').toStdString();
}

TEST_F(TrustingACertificate, AnythingButYesNoTerminalOrNoDeviceChangesNothing)
{
    const QByteArray settings = "[IP Settings]\r\nToMonitor=x\r\n";
    // A device whose certificate has expired.
    ASSERT_TRUE(certificates.makeExpired()) << certificates.error().toStdString();
    site::SiteServer expired(
        site::SiteSettings{}, [this] { return clockNow; }, 1);
    ASSERT_EQ(expired.useTls(certificates.expiredFile(), certificates.expiredKeyFile()), QString());
    ASSERT_TRUE(expired.listen()) << expired.errorString().toStdString();
    struct Case {
        const char* name;
        QString target;
        std::optional<QString> answer;
        int status;
        QString said; // in the output or the errors
    };
    const Case cases[] = {
        {"n", hostPort(), QStringLiteral("n"), 1, QStringLiteral("Nothing changed.")},
        {"yes spelt out is not y", hostPort(), QStringLiteral("yes please"), 1, QStringLiteral("Nothing changed.")},
        {"an empty answer", hostPort(), QString(), 1, QStringLiteral("Nothing changed.")},
        {"no terminal", hostPort(), std::nullopt, 1, QStringLiteral("no terminal to ask on")},
        {"an unreachable host", QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort()), QStringLiteral("y"), 1,
         QStringLiteral("cannot get the certificate of 127.0.0.1:")},
        {"an http address", QStringLiteral("http://localhost/"), QStringLiteral("y"), 2,
         QStringLiteral("an http:// address has no certificate")},
        {"a port out of range", QStringLiteral("localhost:65536"), QStringLiteral("y"), 2,
         QStringLiteral("no port 1 to 65535")},
        {"an expired certificate", QStringLiteral("localhost:%1").arg(expired.port()), QStringLiteral("y"), 1,
         QStringLiteral("trusting it would not be enough, reads would still fail: The certificate has expired")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(settingsPath(), settings);
        EXPECT_EQ(trust(c.target, c.answer), c.status);
        EXPECT_TRUE((out + err).contains(c.said)) << (out + err).toStdString();
        EXPECT_EQ(readFile(settingsPath()), settings);
        EXPECT_FALSE(QFileInfo::exists(pemPath()));
    }
}

// The settings file stays byte for byte, and so does an authority file it
// names: a pin goes into the pin file alone.
TEST_F(TrustingACertificate, NeitherTheSettingsNorAnAuthorityFileChange)
{
    const QByteArray latin1 = "; Einstellungen f\xfcr die Anlage\r\n"
                              "[ip settings]\r\n"
                              "ToMonitor = https://localhost/caf\xe9.htm\r\n"
                              "TrustedCertificate=mine.pem\r\n"
                              "[Watch]\r\n"
                              "Channel=2\r\n";
    writeFile(settingsPath(), latin1);
    const QByteArray authority = readFile(certificates.caFile());
    writeFile(dir->file(QStringLiteral("mine.pem")), authority);
    EXPECT_EQ(trust(hostPort(), QStringLiteral("y")), 0) << err.toStdString();
    EXPECT_EQ(readFile(settingsPath()), latin1);
    EXPECT_EQ(readFile(dir->file(QStringLiteral("mine.pem"))), authority);
    EXPECT_EQ(QSslCertificate::fromPath(pemPath()), QSslCertificate::fromPath(certificates.selfSignedFile()));
}

// The certificate is pinned for the address the operator named, even one
// its names do not cover: the pin says more than they do.
TEST_F(TrustingACertificate, AnAddressTheCertificateDoesNotNameCanBePinned)
{
    site::SiteServer elsewhere(
        site::SiteSettings{}, [this] { return clockNow; }, 1);
    ASSERT_EQ(elsewhere.useTls(certificates.selfSignedFile(), certificates.selfSignedKeyFile()), QString());
    ASSERT_TRUE(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2")))) << elsewhere.errorString().toStdString();
    const QString there = QStringLiteral("127.0.0.2:%1").arg(elsewhere.port());
    writeFile(settingsPath(), "[IP Settings]\nToMonitor=https://" + there.toUtf8() + "/status.htm\n");
    EXPECT_EQ(trust(there, QStringLiteral("y")), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("host name did not match"), Qt::CaseInsensitive)) << out.toStdString();

    startWatcher(quietOptions());
    w().buReadTtures->click();
    waitForRead();
    EXPECT_EQ(w().watch().FailCount(), 0u);
    EXPECT_TRUE(warnings().lines().isEmpty()) << warnings().lines().join(u'\n').toStdString();
}

// The hole a pin closes: a device's own certificate is a CA to openssl
// unless told otherwise, and trusted as one it would vouch for any
// certificate made with its key, for any host. Trusted with the command, it
// vouches for nothing but itself, at the address it was trusted for.
TEST_F(TrustingACertificate, ATrustedDeviceCertificateVouchesForNoOtherCertificate)
{
    ASSERT_TRUE(certificates.makeSignedByDevice()) << certificates.error().toStdString();
    site::SiteServer impostor(
        site::SiteSettings{}, [this] { return clockNow; }, 1);
    ASSERT_EQ(impostor.useTls(certificates.signedByDeviceFile(), certificates.signedByDeviceKeyFile()), QString());
    ASSERT_TRUE(impostor.listen()) << impostor.errorString().toStdString();
    writeFile(settingsPath(),
              "[IP Settings]\nToMonitor=https://localhost:" + QByteArray::number(impostor.port()) + "/status.htm\n");
    ASSERT_EQ(trust(hostPort(), QStringLiteral("y")), 0) << err.toStdString();

    startWatcher(quietOptions());
    w().buReadTtures->click();
    waitForRead();
    EXPECT_EQ(w().watch().FailCount(), 1u);
    ASSERT_EQ(warnings().lines().size(), 1);
    EXPECT_TRUE(warnings().lines().first().contains(QStringLiteral("Certificate of localhost not trusted")))
        << warnings().lines().first().toStdString();

    // The device itself still reads.
    w().eToMonitor->setText(QStringLiteral("https://") + hostPort() + QStringLiteral("/status.htm"));
    w().buReadTtures->click();
    waitForRead();
    EXPECT_EQ(w().watch().FailCount(), 0u);
}

// The window rewrites the settings when it closes, so it would undo the change.
TEST_F(TrustingACertificate, ARunningWatcherInTheFolderIsAskedToCloseFirstAServiceIsNot)
{
    const QByteArray settings = "[Time Zone]\nDiff=0\n";
    writeFile(settingsPath(), settings);
    {
        const FolderClaim held = claimFolder(settingsPath(), FolderUse::Window);
        ASSERT_TRUE(held.granted());
        EXPECT_EQ(trust(hostPort(), QStringLiteral("y")), 1);
        EXPECT_TRUE(err.contains(
            QStringLiteral("a Watcher is running in this folder (process %1)").arg(QCoreApplication::applicationPid())))
            << err.toStdString();
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(readFile(settingsPath()), settings);
    }
    // A service takes the trusted certificates again at SIGHUP: it may keep
    // watching meanwhile.
    const FolderClaim service = claimFolder(settingsPath(), FolderUse::Service);
    ASSERT_TRUE(service.granted());
    EXPECT_EQ(trust(hostPort(), QStringLiteral("y")), 0) << err.toStdString();
}

// The program itself, with its input a pipe: it shows the certificate and
// changes nothing, however "y" its input says.
TEST_F(TrustingACertificate, TheProgramWithoutATerminalOnlyShows)
{
    const QByteArray settings = "[Time Zone]\nDiff=0\n";
    writeFile(settingsPath(), settings);
    QProcess kx53;
    // The program works in the test's folder, where the settings and a possible new PEM file are
    // looked for afterwards.
    kx53.setWorkingDirectory(dir->path());
    kx53.start(QStringLiteral(KX53_EXE), {QStringLiteral("--trust-certificate"), hostPort()});
    ASSERT_TRUE(kx53.waitForStarted(10000));
    kx53.write("y\n");
    // Closing the pipe gives the program an end of input after the "y", so it cannot wait for
    // more.
    kx53.closeWriteChannel();
    // The site answers from this thread: wait with the event loop running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kx53.state() == QProcess::NotRunning; }, 60000));
    // Both streams are joined, as the certificate and the complaint need not come out on the same
    // one.
    const QString all = QString::fromLocal8Bit(kx53.readAllStandardOutput() + kx53.readAllStandardError());
    // The same status as for a missing terminal when the command is called directly.
    EXPECT_EQ(kx53.exitCode(), 1) << all.toStdString();
    EXPECT_TRUE(all.contains(certificates.opensslFingerprint(certificates.selfSignedFile()))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("no terminal to ask on"))) << all.toStdString();
    EXPECT_EQ(readFile(settingsPath()), settings);
    EXPECT_FALSE(QFileInfo::exists(pemPath()));
}

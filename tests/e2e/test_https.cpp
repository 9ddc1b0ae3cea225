// SPDX-License-Identifier: GPL-3.0-or-later
// The Watcher reading the simulated site over https: a device certificate
// trusted through the settings file, refused without it, and the http to
// https redirection most public sites answer with.
#include "SiteServer.h"
#include "settings/TrustedCertificates.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"
#include "support/WatcherFixture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

using namespace kx53;
using namespace kx53::test;

namespace {

// Runs the Watcher against a simulated site that speaks TLS, and checks when a read succeeds, when
// it counts as failed and what the warning then says. A test calls startSite first, because
// siteAddress needs the site's port, then startWatching with the address and the certificate file
// to trust, then readOnce. The counter served tells whether a request reached the site: 0 beside a
// FailCount of 1 means that the connection ended before the page was asked for. The last test uses
// a plain http site first, to see that TLS is not loaded too early.
QString failedWarning(int times)
{
    return QStringLiteral("Warning: Failed to read web page. %1 time(s) in a row so far.").arg(times);
}

class ReadingOverHttps : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        // The problem is reported as text, empty when the certificates could be made. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_EQ(certificates.error(), QString());
    }

    // The site over TLS on address, with the test's certificate.
    void startSite(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        site = std::make_unique<site::SiteServer>(
            site::SiteSettings{}, [this] { return clockNow; }, 1);
        ASSERT_EQ(site->useTls(certificates.serverCertificateFile(), certificates.serverKeyFile()), QString());
        ASSERT_TRUE(site->listen(address)) << site->errorString().toStdString();
        QObject::connect(site.get(), &site::SiteServer::requestServed, site.get(),
                         [this](const QString&) { ++served; });
    }

    void startWatching(const QString& address, const QString& trustedCertificate)
    {
        QByteArray settings = "[IP Settings]\r\nToMonitor=" + address.toUtf8() + "\r\n";
        // Without a file the key is left out altogether, rather than written with an empty value.
        // It has to come before quietSettings() is appended, so that it belongs to [IP Settings].
        if (!trustedCertificate.isEmpty())
            settings += "TrustedCertificate=" + trustedCertificate.toUtf8() + "\r\n";
        writeFile(dir->file(QStringLiteral("KX53ini.txt")), settings + quietSettings());
        startWatcher(quietOptions());
    }

    void readOnce()
    {
        // The click starts the read, and the checks of a test are meaningful only after
        // waitForRead has seen it end.
        w().buReadTtures->click();
        waitForRead();
    }
    QString siteAddress(const QString& host) const
    {
        return QStringLiteral("https://%1:%2/status.htm").arg(host).arg(site->port());
    }

    TestCertificates certificates;
    std::unique_ptr<site::SiteServer> site;
    int served = 0;
};

} // namespace

TEST_F(ReadingOverHttps, ADeviceCertificateTrustedInTheSettingsFileReadsThePage)
{
    startSite();
    startWatching(siteAddress(QStringLiteral("localhost")), certificates.caFile());
    readOnce();
    EXPECT_EQ(w().watch().FailCount(), 0);
    EXPECT_EQ(served, 1);
    EXPECT_GE(w().documentLines().size(), 17);
    EXPECT_NE(w().watch().Ttures()[1], 0.0f);
    EXPECT_TRUE(warnings().lines().isEmpty()) << warnings().lines().join(u'\n').toStdString();
    EXPECT_TRUE(w().displayLines().contains(QStringLiteral("StatusCode = 200 (OK)")))
        << w().displayLines().join(u'\n').toStdString();
    EXPECT_TRUE(w().displayLines().contains(QStringLiteral("cmd> Host: localhost:%1").arg(site->port())));
}

TEST_F(ReadingOverHttps, AnUntrustedCertificateIsACountedFailureThatSaysWhy)
{
    startSite();
    startWatching(siteAddress(QStringLiteral("localhost")), QString());
    readOnce();
    EXPECT_EQ(w().watch().FailCount(), 1);
    EXPECT_EQ(served, 0); // the request never went to the untrusted peer
    EXPECT_TRUE(w().documentLines().isEmpty());
    ASSERT_EQ(warnings().lines().size(), 1);
    const QString warning = warnings().lines().first();
    EXPECT_TRUE(warning.contains(failedWarning(1) + QStringLiteral(" Certificate of localhost not trusted: ")))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("issuer certificate"), Qt::CaseInsensitive)) << warning.toStdString();
    // Something to compare with the device, and what to do about it.
    const QString fingerprint = certificates.opensslFingerprint(certificates.serverCertificateFile());
    ASSERT_FALSE(fingerprint.isEmpty());
    EXPECT_TRUE(warning.endsWith(QStringLiteral(". SHA-256 fingerprint %1; to trust it: kx53 --trust-certificate "
                                                "localhost:%2")
                                     .arg(fingerprint)
                                     .arg(site->port())))
        << warning.toStdString();
}

TEST_F(ReadingOverHttps, TheHostNameIsCheckedAgainstTheCertificate)
{
    // Trusted, but made for localhost and 127.0.0.1 only.
    startSite(QHostAddress(QStringLiteral("127.0.0.2")));
    startWatching(siteAddress(QStringLiteral("127.0.0.2")), certificates.caFile());
    readOnce();
    EXPECT_EQ(w().watch().FailCount(), 1);
    EXPECT_EQ(served, 0);
    ASSERT_EQ(warnings().lines().size(), 1);
    EXPECT_TRUE(warnings().lines().first().contains(QStringLiteral("host name did not match")))
        << warnings().lines().first().toStdString();
}

TEST_F(ReadingOverHttps, ARedirectionFromHttpToHttpsIsFollowed)
{
    startSite();
    LoopbackServer plain;
    plain.enqueue(Reply::redirect(siteAddress(QStringLiteral("localhost")).toUtf8(), 301));
    startWatching(QStringLiteral("http://") + plain.address(QStringLiteral("/status.htm")), certificates.caFile());
    readOnce();
    EXPECT_EQ(w().watch().FailCount(), 0);
    EXPECT_EQ(plain.connectionCount(), 1);
    EXPECT_EQ(served, 1);
    EXPECT_GE(w().documentLines().size(), 17);
    EXPECT_TRUE(warnings().lines().isEmpty()) << warnings().lines().join(u'\n').toStdString();
}

TEST_F(ReadingOverHttps, AMissingTrustedCertificateFileIsAWarningAtStartAndTrustsNothingMore)
{
    startSite();
    startWatching(siteAddress(QStringLiteral("localhost")), QStringLiteral("nosuch.pem"));
    ASSERT_EQ(warnings().lines().size(), 1);
    EXPECT_TRUE(warnings().lines().first().contains(
        QStringLiteral("Warning: TrustedCertificate file \"nosuch.pem\" cannot be read")))
        << warnings().lines().first().toStdString();
    readOnce();
    EXPECT_EQ(w().watch().FailCount(), 1);
    EXPECT_EQ(served, 0);
}

namespace {

// Whether this process has the TLS library or Qt's backend for it mapped.
bool tlsLibraryLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true; // cannot tell: the caller skips rather than passes
    const QByteArray all = maps.readAll();
    // Parts of the names are enough, so whatever version follows ".so" does not matter.
    return all.contains("/libssl.so") || all.contains("/libcrypto.so") || all.contains("opensslbackend");
}

// Taken before any test runs: what the program's own linking maps.
const bool kTlsMappedAtStart = tlsLibraryLoaded();

bool mapped(const char* library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

// An operator reading over http never pays for TLS: not for the banner, not
// for a read. An https address read later still works (the site here loads
// the library in this process first; bench/first_use.cpp reads from a site
// of its own process).
TEST_F(ReadingOverHttps, TheTlsLibraryWaitsForTheFirstHttpsAddress)
{
    // The libraries of the alerts and of a secured listener are loaded
    // when those are used, not linked.
    ASSERT_FALSE(kTlsMappedAtStart) << "the TLS library is mapped from the start (or /proc/self/maps is unreadable)";
    for (const char* library : {"/libcurl.so", "/libyaml-cpp.so", "/libcrypt.so", "/libmosquitto.so"})
        EXPECT_FALSE(mapped(library)) << library;
    if (tlsLibraryLoaded())
        GTEST_SKIP() << "an earlier test of this process loaded the TLS library; CTest runs each test in a "
                        "process of its own";
    site::SiteServer plainSite(
        site::SiteSettings{}, [this] { return clockNow; }, 1);
    ASSERT_TRUE(plainSite.listen(QHostAddress(QHostAddress::LocalHost)));
    startWatching(QStringLiteral("http://127.0.0.1:%1/status.htm").arg(plainSite.port()), QString());
    ASSERT_TRUE(w().displayLines().join(u'\n').contains(QStringLiteral("TLS: ")));
    readOnce();
    ASSERT_EQ(w().watch().FailCount(), 0);
    ASSERT_TRUE(w().displayLines().contains(QStringLiteral("StatusCode = 200 (OK)")));
    EXPECT_FALSE(tlsLibraryLoaded());

    startSite();
    QString problem;
    SiteSettings trusting = w().site().settings();
    trusting.trust = {loadAuthorityFile(certificates.caFile(), problem), {}};
    w().site().configure(trusting);
    ASSERT_EQ(problem, QString());
    w().eToMonitor->setText(siteAddress(QStringLiteral("localhost")));
    readOnce();
    EXPECT_EQ(w().watch().FailCount(), 0);
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(warnings().lines().isEmpty()) << warnings().lines().join(u'\n').toStdString();
}

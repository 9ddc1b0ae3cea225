// SPDX-License-Identifier: GPL-3.0-or-later
// The two files of what is trusted for https: the pin file that
// --trust-certificate writes, each certificate under the host and port it is
// trusted for, and the authority file the settings name by hand.
#include "settings/TrustedCertificates.h"
#include "support/Files.h"
#include "support/TestCertificates.h"

#include <QFileInfo>
#include <QSslCertificate>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

// Pins and authorities go through real files in a scratch folder: a test writes or adds to the
// file at pinPath(), then reads it back with parsePinFile or loadTrustSettings. SetUp first makes
// a fresh self-signed certificate, kept both as PEM text, for comparing file contents, and parsed,
// for comparing what was read. The settings path serves to locate the folder; no test creates that
// file. placesOf reduces pins to host and port so that whole lists can be compared in order.
class TrustedCertificatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on null
        // certificates.
        ASSERT_EQ(certificates.error(), QString());
        ASSERT_TRUE(certificates.makeSelfSigned()) << certificates.error().toStdString();
        devicePem = readFile(certificates.selfSignedFile());
        // value(0) gives a null certificate when nothing was parsed, so bad input ends at the
        // checks below instead of an out-of-range read.
        device = QSslCertificate::fromData(devicePem).value(0);
        authority = QSslCertificate::fromPath(certificates.caFile()).value(0);
        ASSERT_FALSE(device.isNull());
        ASSERT_FALSE(authority.isNull());
    }

    static CertificateTarget at(const char* hostPort) { return parseCertificateTarget(QString::fromLatin1(hostPort)); }
    QString settingsPath() const { return dir.file(QStringLiteral("KX53ini.txt")); }
    QString pinPath() const { return dir.file(QStringLiteral("KX53trusted.pem")); }

    // Declared before certificates, so the working folder is already the scratch folder when that
    // member is built, and is left only after it is destroyed.
    ScopedWorkDir dir;
    TestCertificates certificates;
    QByteArray devicePem;
    QSslCertificate device;
    QSslCertificate authority;
};

// Where a pin applies, without its certificate. An empty host with port 0 stands for a certificate
// that has no pin line above it.
struct Pin {
    QString host;
    quint16 port;
    bool operator==(const Pin&) const = default;
};
// googletest finds this by argument lookup and uses it when a comparison fails, printing
// "localhost:8443" instead of raw bytes.
void PrintTo(const Pin& p, std::ostream* os) { *os << '"' << p.host.toStdString() << ':' << p.port << '"'; }

// Keeps the order of the pins, so the comparisons also check that they come in the order of the
// file.
std::vector<Pin> placesOf(const QList<CertificatePin>& pins)
{
    std::vector<Pin> out;
    for (const CertificatePin& p : pins)
        out.push_back({p.host, p.port});
    return out;
}

} // namespace

TEST_F(TrustedCertificatesTest, EachPinNamesItsHostAndPortInAFileOpensslReads)
{
    const TrustSaved first = addCertificatePin(settingsPath(), at("localhost:8443"), device);
    EXPECT_EQ(first.pemFile, pinPath());
    EXPECT_FALSE(first.alreadyThere);
    EXPECT_FALSE(addCertificatePin(settingsPath(), at("192.168.1.20"), device).alreadyThere);
    // Taken before the repeated add, so that the comparison below shows any byte it changed.
    const QByteArray written = readFile(pinPath());
    // The same pin again, the host in another case: nothing is written.
    EXPECT_TRUE(addCertificatePin(settingsPath(), at("LocalHost:8443"), device).alreadyThere);
    EXPECT_EQ(readFile(pinPath()), written);
    EXPECT_TRUE(
        written.contains("\nPinned for localhost:8443\n" + devicePem + "Pinned for 192.168.1.20:443\n" + devicePem))
        << written.toStdString();
    // The text lines between the PEM blocks must not stop openssl from finding a certificate. Both
    // entries hold the same one, so the fingerprint must equal that of the source file.
    EXPECT_EQ(certificates.opensslFingerprint(pinPath()),
              certificates.opensslFingerprint(certificates.selfSignedFile()));
    EXPECT_FALSE(QFileInfo::exists(settingsPath())); // the settings are not the pin's business

    // The empty setting names no authority file; the pins are loaded all the same.
    const LoadedTrust loaded = loadTrustSettings(settingsPath(), QString());
    EXPECT_EQ(placesOf(loaded.settings.pins), (std::vector<Pin>{{"localhost", 8443}, {"192.168.1.20", 443}}));
    // value() rather than at(): with too few pins it gives a null certificate and the comparison
    // fails, where at() would be out of range.
    EXPECT_EQ(loaded.settings.pins.value(1).certificate, device);
    EXPECT_TRUE(loaded.settings.authorities.isEmpty());
    EXPECT_TRUE(loaded.warnings.isEmpty()) << loaded.warnings.join(u'\n').toStdString();
    // Two pins give three lines, the summary first. This must be fatal, since first() and at(1)
    // below need the lines to exist.
    ASSERT_EQ(loaded.activity.size(), 3);
    EXPECT_EQ(loaded.activity.first(), "Pinned: 2 certificates from KX53trusted.pem, each trusted as itself only");
    EXPECT_TRUE(loaded.activity.at(1).endsWith(", for localhost:8443")) << loaded.activity.at(1).toStdString();
}

// What the file says above each certificate decides how far it is trusted,
// and a line that cannot say where it belongs trusts it nowhere.
TEST_F(TrustedCertificatesTest, TheLineAboveEachCertificateSaysWhereItIsTrusted)
{
    const QByteArray pem = devicePem;
    QByteArray crlf = "Pinned for localhost:8443\n" + pem;
    // Changes the line ends inside the PEM block as well as the one after the pin line.
    crlf.replace("\n", "\r\n");
    struct Case {
        const char* name;
        QByteArray file;
        // The places expected, in file order; empty when no certificate may be trusted.
        std::vector<Pin> pins;
        // Expected both as problems from parsePinFile and as warnings from loadTrustSettings.
        int problems;
    };
    // chopped(1) drops just the last line feed. left(80) keeps the 27-character BEGIN line, its
    // line feed and some base64, but no END line. With two certificates under one pin line, the
    // first uses the line up and the second gets the empty host and port 0.
    const Case cases[] = {
        {"an entry from before pins named their host", pem, {{"", 0}}, 0},
        {"no line end after the last line", "Pinned for localhost:8443\n" + pem.chopped(1), {{"localhost", 8443}}, 0},
        {"CR LF line ends", crlf, {{"localhost", 8443}}, 0},
        {"an IPv6 host", "Pinned for [fd00::20]:8443\n" + pem, {{"[fd00::20]", 8443}}, 0},
        {"the last pin line above it counts",
         "Pinned for a.example:1\nPinned for b.example:2\n\n" + pem,
         {{"b.example", 2}},
         0},
        {"a pin line names the next certificate only",
         "Pinned for a.example:1\n" + pem + pem,
         {{"a.example", 1}, {"", 0}},
         0},
        {"a pin line without its port", "Pinned for localhost\n" + pem, {}, 1},
        {"a pin line that names no host", "Pinned for somewhere over the rainbow\n" + pem, {}, 1},
        {"a certificate cut short", "Pinned for localhost:8443\n" + pem.left(80), {}, 1},
        {"a certificate that is no certificate",
         "Pinned for localhost:8443\n-----BEGIN CERTIFICATE-----\nbm90aGluZw==\n-----END CERTIFICATE-----\n",
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PinFile read = parsePinFile(c.file);
        EXPECT_EQ(placesOf(read.pins), c.pins);
        // Line ends and a missing final line feed must not alter the certificate itself.
        for (const CertificatePin& p : read.pins)
            EXPECT_EQ(p.certificate, device);
        EXPECT_EQ(read.problems.size(), c.problems) << read.problems.join(u'\n').toStdString();

        // The same bytes again, now through the file. writeFile truncates, so nothing of the
        // previous case is left.
        writeFile(pinPath(), c.file);
        const LoadedTrust loaded = loadTrustSettings(settingsPath(), QString());
        EXPECT_EQ(loaded.warnings.size(), c.problems);
        // Only the first pin is looked at, because its activity line is at index 1, after the
        // summary. The case whose second pin lacks a host does not enter here.
        if (!c.pins.empty() && c.pins.front().host.isEmpty()) {
            EXPECT_TRUE(loaded.activity.value(1).contains(QStringLiteral("kept without its host")))
                << loaded.activity.join(u'\n').toStdString();
        }
    }
}

// A file that ends without a line end is added to without gluing the new
// certificate onto its last line: both are read back.
TEST_F(TrustedCertificatesTest, APinAddedToAFileWithoutAFinalLineEndKeepsEveryCertificate)
{
    // The file now ends in "-----END CERTIFICATE-----" with no line feed, so a plain append would
    // put "Pinned for" on that same line.
    writeFile(pinPath(), devicePem.chopped(1));
    addCertificatePin(settingsPath(), at("localhost:8443"), device);
    EXPECT_EQ(placesOf(parsePinFile(readFile(pinPath())).pins), (std::vector<Pin>{{"", 0}, {"localhost", 8443}}));
    // Qt's own PEM reader counts the certificates independently of parsePinFile.
    EXPECT_EQ(QSslCertificate::fromPath(pinPath()).size(), 2);
}

// TrustedCertificate names an authority file; naming the pin file itself,
// as an earlier version wrote the setting, makes nothing an authority.
TEST_F(TrustedCertificatesTest, TheSettingNamesAnAuthorityFileUnlessItIsThePinFile)
{
    writeFile(pinPath(), devicePem);
    // Also without its last line feed, so the authority file is shown to need none either.
    writeFile(dir.file(QStringLiteral("ca.pem")), readFile(certificates.caFile()).chopped(1));
    struct Case {
        const char* setting;
        qsizetype authorities;
        QString warning; // how the one warning begins; empty: none
    };
    // Scratch folder, settings folder and working folder are the same here, so the relative names
    // find these files. "./KX53trusted.pem" checks that the pin file is recognised under another
    // spelling.
    const Case cases[] = {
        {"ca.pem", 1, {}},
        {"KX53trusted.pem", 0, {}},
        {"./KX53trusted.pem", 0, {}},
        {"nosuch.pem", 0, QStringLiteral("Warning: TrustedCertificate file \"nosuch.pem\" cannot be read")},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const LoadedTrust loaded = loadTrustSettings(settingsPath(), QString::fromLatin1(c.setting));
        // Fatal, because first() below must not run on an empty list.
        ASSERT_EQ(loaded.settings.authorities.size(), c.authorities);
        if (c.authorities > 0) {
            EXPECT_EQ(loaded.settings.authorities.first(), authority);
            EXPECT_TRUE(loaded.activity.contains(
                QStringLiteral("Trusted as authorities besides the system's: 1 certificate from ca.pem")))
                << loaded.activity.join(u'\n').toStdString();
        }
        // The setting has no effect on the pins: naming the pin file neither drops its entry nor
        // loads it twice.
        EXPECT_EQ(placesOf(loaded.settings.pins), (std::vector<Pin>{{"", 0}}));
        // Naming the pin file or nothing at all gives no warning; only the unreadable file gives
        // one.
        ASSERT_EQ(loaded.warnings.size(), c.warning.isEmpty() ? 0 : 1);
        if (!c.warning.isEmpty()) {
            EXPECT_TRUE(loaded.warnings.first().startsWith(c.warning)) << loaded.warnings.first().toStdString();
        }
    }
}

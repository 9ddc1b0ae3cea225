// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace kx53::test {

TestCertificates::TestCertificates()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    QFile ext(m_dir.filePath(QStringLiteral("site.ext")));
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
            < 0) {
        m_error = ext.errorString();
        return;
    }
    ext.close();
    const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
    // P-256 keys: quick to make, and every TLS library takes them.
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", m_dir.filePath("ca.key"), "-out",
         caFile(), "-days", "2", "-subj", "/CN=kx53 test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"})
        && run({"req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", serverKeyFile(), "-out",
                m_dir.filePath("site.csr"), "-subj", "/CN=localhost"})
        && run({"x509", "-req", "-in", m_dir.filePath("site.csr"), "-CA", caFile(), "-CAkey", m_dir.filePath("ca.key"),
                "-CAcreateserial", "-out", serverCertificateFile(), "-days", "2", "-extfile", ext.fileName()});
}

bool TestCertificates::makeSelfSigned()
{
    return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                selfSignedKeyFile(), "-out", selfSignedFile(), "-days", "2", "-subj",
                "/CN=localhost/O=kx53 test device", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
}

QString TestCertificates::opensslFingerprint(const QString& certificateFile)
{
    QByteArray output;
    if (!run({"x509", "-noout", "-fingerprint", "-sha256", "-in", certificateFile}, &output))
        return {};
    // "sha256 Fingerprint=AB:CD:..." (the word's case varies between versions)
    const qsizetype at = output.indexOf('=');
    return at < 0 ? QString() : QString::fromLatin1(output.mid(at + 1).trimmed());
}

bool TestCertificates::run(const QStringList& arguments, QByteArray* output)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.first(), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    if (output)
        *output = openssl.readAll();
    return true;
}

} // namespace kx53::test

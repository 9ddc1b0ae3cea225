// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace kx53::test {

// Makes keys and certificates for TLS tests by running the openssl command in a temporary folder
// that goes away with the object. The constructor writes the CA, then a server certificate signed
// by it, and the make methods add further pairs on request from those files. Each command goes
// through run, which leaves the text of a failure in m_error, so a caller checks error() after
// construction and the result of each later call. makeSignedByDevice needs the files of
// makeSelfSigned as well as the extension file the constructor wrote.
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
    // Closing flushes the text to disk; openssl is a separate process and reads the file by its
    // name.
    ext.close();
    // The three commands below depend on each other: the CA's key and certificate, then the
    // server's key and request, then the signature that needs both. The && chain stops at the
    // first failure, so m_error keeps the message of the command that caused it. -nodes leaves the
    // keys without a passphrase, as nobody is there to type one.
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

// Signs with the CA the constructor made, so it can only succeed after a construction without
// error. The extended key usage is clientAuth, where the server's certificate has serverAuth.
bool TestCertificates::makeClientCertificate()
{
    QFile ext(m_dir.filePath(QStringLiteral("client.ext")));
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n")
            < 0) {
        m_error = ext.errorString();
        return false;
    }
    ext.close();
    const QString csr = m_dir.filePath(QStringLiteral("client.csr"));
    return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                clientKeyFile(), "-out", csr, "-subj", "/CN=kx53 test client"})
        && run({"x509", "-req", "-in", csr, "-CA", caFile(), "-CAkey", m_dir.filePath("ca.key"), "-CAcreateserial",
                "-out", clientCertificateFile(), "-days", "2", "-extfile", ext.fileName()});
}

// With -x509 a single command writes the key and the finished certificate, so there is no request
// file. The O= part of the subject tells this certificate from the one of makeSignedByDevice,
// which has the same common name.
bool TestCertificates::makeSelfSigned()
{
    return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                selfSignedKeyFile(), "-out", selfSignedFile(), "-days", "2", "-subj",
                "/CN=localhost/O=kx53 test device", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
}

// The device's certificate and key stand in the place of the CA's here. The extensions come from
// site.ext, which the constructor left in the folder, so the result itself is CA:FALSE and names
// localhost and 127.0.0.1.
bool TestCertificates::makeSignedByDevice()
{
    const QString csr = m_dir.filePath(QStringLiteral("signed-by-device.csr"));
    return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                signedByDeviceKeyFile(), "-out", csr, "-subj", "/CN=localhost/O=not the device"})
        && run({"x509", "-req", "-in", csr, "-CA", selfSignedFile(), "-CAkey", selfSignedKeyFile(), "-CAcreateserial",
                "-out", signedByDeviceFile(), "-days", "2", "-extfile", m_dir.filePath(QStringLiteral("site.ext"))});
}

bool TestCertificates::makeExpired()
{
    // Only `openssl ca` sets dates in the past; it wants a configuration and
    // a database of its own.
    const QString db = m_dir.filePath(QStringLiteral("expired-index.txt"));
    QFile index(db);
    QFile config(m_dir.filePath(QStringLiteral("expired-ca.cnf")));
    QFile serial(m_dir.filePath(QStringLiteral("expired-serial")));
    // The empty index tells openssl that nothing has been issued yet, and the serial file gives
    // the first number to issue, 01 in hex.
    if (!index.open(QIODevice::WriteOnly) || !serial.open(QIODevice::WriteOnly) || serial.write("01\n") < 0
        || !config.open(QIODevice::WriteOnly)
        || config.write("[ca]\ndefault_ca = d\n[d]\ndatabase = " + db.toUtf8()
                        + "\nnew_certs_dir = " + m_dir.path().toUtf8() + "\nserial = " + serial.fileName().toUtf8()
                        + "\ndefault_md = sha256\npolicy = p\nunique_subject = no\ncopy_extensions = copy\n"
                          "[p]\ncommonName = supplied\n")
            < 0) {
        m_error = QStringLiteral("cannot write the files openssl ca needs");
        return false;
    }
    index.close();
    serial.close();
    config.close();
    const QString csr = m_dir.filePath(QStringLiteral("expired.csr"));
    // The host names are put into the request, and copy_extensions = copy in the configuration
    // carries them into the certificate. -selfsign signs with the key that signed the request, and
    // -batch keeps openssl from asking for confirmation.
    return run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                expiredKeyFile(), "-out", csr, "-subj", "/CN=localhost", "-addext",
                "subjectAltName=DNS:localhost,IP:127.0.0.1"})
        && run({"ca", "-batch", "-config", config.fileName(), "-selfsign", "-keyfile", expiredKeyFile(), "-in", csr,
                "-out", expiredFile(), "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-notext"});
}

QString TestCertificates::opensslFingerprint(const QString& certificateFile)
{
    QByteArray output;
    if (!run({"x509", "-noout", "-fingerprint", "-sha256", "-in", certificateFile}, &output))
        return {};
    // "sha256 Fingerprint=AB:CD:..." (the word's case varies between versions)
    const qsizetype at = output.indexOf('=');
    // For "sha256 Fingerprint=AB:CD" and a line end, the text after the equals sign is taken and
    // trimmed to "AB:CD".
    return at < 0 ? QString() : QString::fromLatin1(output.mid(at + 1).trimmed());
}

// Runs one openssl command to its end and tells whether it exited with 0. The first argument is
// the subcommand and is named in the error text, so the list must not be empty. A success leaves
// m_error as it was.
bool TestCertificates::run(const QStringList& arguments, QByteArray* output)
{
    QProcess openssl;
    // What openssl writes to its error stream then comes with readAll, so the message below can
    // quote it.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // A program that could not be started also makes waitForFinished return false, as does one
    // still running after 60 seconds; errorString then tells which.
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

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A certificate authority and a server certificate for localhost and
// 127.0.0.1, made afresh by the openssl command in a folder of their own, so
// that no key is kept with the sources and none outlives the test.
#include <QString>
#include <QTemporaryDir>

namespace kx53::test {

class TestCertificates {
public:
    TestCertificates();
    // Empty when every file was made; else what went wrong.
    QString error() const { return m_error; }

    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString caKeyFile() const { return m_dir.filePath(QStringLiteral("ca.key")); }
    QString serverCertificateFile() const { return m_dir.filePath(QStringLiteral("site.pem")); }
    QString serverKeyFile() const { return m_dir.filePath(QStringLiteral("site.key")); }

    // A client's certificate signed by the CA, for a server that checks
    // who its clients are; made on request.
    bool makeClientCertificate();
    QString clientCertificateFile() const { return m_dir.filePath(QStringLiteral("client.pem")); }
    QString clientKeyFile() const { return m_dir.filePath(QStringLiteral("client.key")); }

    // A device's own certificate, signed by itself, for localhost and
    // 127.0.0.1, as a controller makes one; made on request.
    bool makeSelfSigned();
    QString selfSignedFile() const { return m_dir.filePath(QStringLiteral("device.pem")); }
    QString selfSignedKeyFile() const { return m_dir.filePath(QStringLiteral("device.key")); }
    // Another certificate for localhost and 127.0.0.1, signed with the key of
    // the device's own (makeSelfSigned first), which openssl made a CA as it
    // makes every self-signed certificate unless told otherwise.
    bool makeSignedByDevice();
    QString signedByDeviceFile() const { return m_dir.filePath(QStringLiteral("signed-by-device.pem")); }
    QString signedByDeviceKeyFile() const { return m_dir.filePath(QStringLiteral("signed-by-device.key")); }
    // A device's own certificate for localhost and 127.0.0.1 that expired in 2020.
    bool makeExpired();
    QString expiredFile() const { return m_dir.filePath(QStringLiteral("expired.pem")); }
    QString expiredKeyFile() const { return m_dir.filePath(QStringLiteral("expired.key")); }
    // "AB:CD:..." as `openssl x509 -fingerprint -sha256` prints it; empty on failure.
    QString opensslFingerprint(const QString& certificateFile);

private:
    bool run(const QStringList& arguments, QByteArray* output = nullptr);

    QTemporaryDir m_dir;
    QString m_error;
};

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A device's certificate as the operator meets it: what it presents, how it
// is told apart from another (its SHA-256 fingerprint), and the words that
// say what to do when a read refuses it. Everything in a certificate came
// from the network, so every text taken from one is bounded and freed of
// control characters before it is shown.
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

namespace kx53 {

// How long the certificate fetch waits for the device, connection and handshake together.
inline constexpr int kCertificateFetchTimeoutMs = 15000;

// "AB:CD:...": the SHA-256 digest of the certificate's DER form, as
// `openssl x509 -fingerprint -sha256` prints it.
QString sha256Fingerprint(const QSslCertificate& certificate);

// "CN=..., O=..., C=..." of the subject or the issuer, bounded and printable.
QString subjectText(const QSslCertificate& certificate);
QString issuerText(const QSslCertificate& certificate);

// A certificate's own text (a name, a reason) made safe to print anywhere:
// control characters shown as \xNN, and bounded like every remote text.
QString printableRemote(const QString& text);

// Where to connect for --trust-certificate: "HOST[:PORT]" (443 by default),
// or an https address pasted whole. Empty host: problem says why.
struct CertificateTarget {
    QString host;        // as given, brackets of an IPv6 literal included
    QString connectHost; // what is looked up and connected to
    quint16 port = 443;
    QString problem;
    QString hostPort() const { return host + QLatin1Char(':') + QString::number(port); }
};
CertificateTarget parseCertificateTarget(const QString& text);

// What a device presented in a TLS handshake.
struct PresentedCertificate {
    QList<QSslCertificate> chain; // as presented, the device's own first; empty when nothing came
    QList<QSslError> errors;      // why the system's authorities do not vouch for it; empty: they do
    QString failure;              // no certificate arrived: why
};

// Connects, completes a handshake whatever the certificate, and disconnects
// before any request is sent. Returns within timeoutMs, running the event
// loop meanwhile.
PresentedCertificate fetchPresentedCertificate(const CertificateTarget& target, int timeoutMs);

// The errors that trusting the device's own certificate would leave: a name
// that is not the host's, an expired certificate. Empty: trusting it is enough.
QList<QSslError> errorsIfTrusted(const PresentedCertificate& presented, const QString& host);

// Lines that describe the certificate for the terminal.
QStringList describeCertificate(const QSslCertificate& certificate);

// One line per distinct reason.
QString errorsText(const QList<QSslError>& errors);

// Said after a read refused the certificate: its fingerprint and the command
// that trusts it. peer is "host:port" of the refused connection.
QString refusedCertificateAdvice(const QSslCertificate& certificate, const QString& peer);

// What the failed read's warning adds for a secure connection that failed:
// " " and the reason, bounded, and for a refused certificate the advice above.
QString tlsFailureNote(const QString& reason, const QSslCertificate& refused, const QString& peer);

// The activity log's lines at start for certificates trusted from fileName.
QStringList trustedCertificateLines(const QString& fileName, const QList<QSslCertificate>& certificates);

} // namespace kx53

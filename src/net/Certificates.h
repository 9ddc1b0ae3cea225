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

#include <optional>

namespace kx53 {

// A certificate the operator trusted for one device: accepted there as
// itself, compared by its SHA-256 fingerprint, and never as an authority that
// could vouch for another certificate, whatever its CA flag says.
struct CertificatePin {
    // The host as the address writes it (brackets of an IPv6 literal
    // included) and its port. An empty host: an entry kept before pins named
    // their host, trusted only as itself for the names it carries, on any port.
    QString host;
    quint16 port = 0;
    QSslCertificate certificate;
    bool bound() const { return !host.isEmpty(); }
    QString hostPort() const { return host + QLatin1Char(':') + QString::number(port); }
    bool operator==(const CertificatePin&) const = default;
};

// What a read trusts for https besides the system's authorities. Both lists
// stay empty for an operator who reads over http only: an empty list makes no
// certificate, so the TLS library stays unloaded.
struct TrustSettings {
    QList<QSslCertificate> authorities; // vouch for what they signed, as the system's do
    QList<CertificatePin> pins;         // each trusted as itself for its host
    bool operator==(const TrustSettings&) const = default;
};

// The errors of a handshake with host:port that the pins leave standing.
// When a pin for host:port holds the presented certificate itself, no error
// that only says no authority vouches for it remains, and for a pin that
// names its host no host-name mismatch either: the operator bound this very
// certificate to this address. An expired or not yet valid certificate, or
// one not meant for a server, stays refused. Without such a pin the errors
// come back as given.
QList<QSslError> errorsLeftByPins(const QList<CertificatePin>& pins, const QString& host, quint16 port,
                                  const QSslCertificate& presented, const QList<QSslError>& errors);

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

// The errors that pinning the device's own certificate for target would
// leave (an expired certificate, for one). Empty: pinning it is enough.
QList<QSslError> errorsIfPinned(const PresentedCertificate& presented, const CertificateTarget& target);

// Lines that describe the certificate for the terminal.
QStringList describeCertificate(const QSslCertificate& certificate);

// One line per distinct reason.
QString errorsText(const QList<QSslError>& errors);

// Said after a read refused the certificate: its fingerprint and the command
// that trusts it. peer is "host:port" of the refused connection.
QString refusedCertificateAdvice(const QSslCertificate& certificate, const QString& peer);

// What the failed read's warning adds for a secure connection that failed:
// " " and the reason, bounded, and for a refused certificate the advice above.
QString tlsFailureNote(const QString& reason, const std::optional<QSslCertificate>& refused, const QString& peer);

} // namespace kx53

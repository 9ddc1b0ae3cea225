// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Certificates.h"

#include "core/RemoteText.h"
#include "net/HttpAddress.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace kx53 {

namespace {

// Joins the attributes in the fixed order of the table, not in the certificate's own, for example
// "CN=printer, O=Example". An attribute given several times appears once for each value. The text
// comes from the other side, so it goes through printableRemote() before it is returned.
QString nameText(const QSslCertificate& certificate, bool subject)
{
    struct Part {
        QSslCertificate::SubjectInfo info;
        const char* label;
    };
    static const Part parts[] = {
        {QSslCertificate::CommonName, "CN"},          {QSslCertificate::OrganizationalUnitName, "OU"},
        {QSslCertificate::Organization, "O"},         {QSslCertificate::LocalityName, "L"},
        {QSslCertificate::StateOrProvinceName, "ST"}, {QSslCertificate::CountryName, "C"},
    };
    QStringList out;
    for (const Part& p : parts) {
        const QStringList values = subject ? certificate.subjectInfo(p.info) : certificate.issuerInfo(p.info);
        for (const QString& v : values)
            out << QString::fromLatin1(p.label) + QLatin1Char('=') + v;
    }
    // Also the result for a name made up only of attributes that the table does not list.
    return out.isEmpty() ? QStringLiteral("(no name)") : printableRemote(out.join(QStringLiteral(", ")));
}

QString utcText(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")) : QStringLiteral("(none)");
}

// Only these make a host that can be pasted into a shell as it stands.
bool plainHost(const QString& host)
{
    // The loop below would accept an empty host, since it finds no character to object to.
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        // The colon and the brackets are there for a port and for IPv6, as in "[::1]:8443".
        // Spaces, quotes, "$" and ";" are among those that fail, and so are letters outside ASCII.
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
            || c == u'-' || c == u'_' || c == u':' || c == u'[' || c == u']';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Pairs of upper-case hex digits with colons between them: 32 bytes give 64 digits and 31 colons,
// 95 characters.
QString sha256Fingerprint(const QSslCertificate& certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString subjectText(const QSslCertificate& certificate) { return nameText(certificate, true); }
QString issuerText(const QSslCertificate& certificate) { return nameText(certificate, false); }

// Works on what quoteRemote() returns and escapes the control and format characters still in it.
// Format characters are invisible but can change how a line reads: U+202E, which reverses the
// direction of text, becomes \x202e.
QString printableRemote(const QString& text)
{
    QString out;
    for (QChar c : quoteRemote(text)) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Returns the errors that still stand once the pins are taken into account; an empty list means
// nothing is left to object to. A pin can only take errors away, and only when its certificate has
// the same SHA-256 digest as the one presented.
QList<QSslError> errorsLeftByPins(const QList<CertificatePin>& pins, const QString& host, quint16 port,
                                  const QSslCertificate& presented, const QList<QSslError>& errors)
{
    if (errors.isEmpty() || presented.isNull())
        return errors;
    const QByteArray fingerprint = presented.digest(QCryptographicHash::Sha256);
    const CertificatePin* match = nullptr;
    for (const CertificatePin& pin : pins) {
        // A bound pin counts only at its own host and port, the host compared without regard to
        // case. An unbound one counts at any address.
        const bool here = !pin.bound() || (pin.port == port && pin.host.compare(host, Qt::CaseInsensitive) == 0);
        if (here && pin.certificate.digest(QCryptographicHash::Sha256) == fingerprint) {
            // After an unbound match the search goes on, so the order of the pins does not matter:
            // with the same certificate kept first unbound and then bound to this address, the
            // bound entry wins.
            match = &pin;
            // A pin bound to this address makes more errors moot than an
            // entry kept without its host.
            if (pin.bound())
                break;
        }
    }
    if (!match)
        return errors;
    QList<QSslError> left;
    for (const QSslError& e : errors) {
        switch (e.error()) {
        // Who vouches for the certificate no longer matters: it is the one
        // the operator compared and kept.
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted: break;
        // The names in it stand in for the address it is trusted at; a pin
        // that names that address says more. An entry kept without its host
        // has only those names to bind it.
        case QSslError::HostNameMismatch:
            if (!match->bound())
                left << e;
            break;
        // Everything else stays, even under a bound pin: an expired certificate is still reported
        // as expired.
        default: left << e; break;
        }
    }
    return left;
}

CertificateTarget parseCertificateTarget(const QString& text)
{
    CertificateTarget target;
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        target.problem = QStringLiteral("an http:// address has no certificate; give HOST[:PORT] of the https site");
        return target;
    }
    const QString url = trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        ? trimmed
        : QStringLiteral("https://") + trimmed;
    const HttpAddress address = HttpAddress::parse(url.toUtf8());
    if (address.problem == HttpAddress::Problem::NoHost || address.host.isEmpty()) {
        target.problem = QStringLiteral("no host in \"%1\"").arg(printableRemote(text));
        return target;
    }
    if (address.problem == HttpAddress::Problem::BadPort) {
        target.problem = QStringLiteral("no port 1 to 65535 in \"%1\"").arg(printableRemote(text));
        return target;
    }
    if (address.problem == HttpAddress::Problem::UnbracketedIpv6) {
        target.problem = QStringLiteral("an IPv6 address goes in brackets, with any port after them: [%1]:443")
                             .arg(printableRemote(QString::fromLatin1(address.host)));
        return target;
    }
    // Both forms of the host are kept: `connectHost` is what the socket connects to, `host` is
    // what a pin is bound to.
    target.host = QString::fromLatin1(address.host);
    target.connectHost = QString::fromLatin1(address.connectHost);
    target.port = address.port;
    return target;
}

// Fills in either a chain or a failure text. The chain may come with errors, which are recorded
// and then ignored so that the handshake can finish. It blocks its caller in a local event loop
// until the connection is encrypted, fails, closes or times out.
PresentedCertificate fetchPresentedCertificate(const CertificateTarget& target, int timeoutMs)
{
    PresentedCertificate presented;
    if (!QSslSocket::supportsSsl()) {
        presented.failure = QStringLiteral("no TLS library is available");
        return presented;
    }
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(config);
    // A loop of its own rather than the socket's blocking waits: whatever
    // else the thread serves (a site in the same process) goes on meanwhile.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // The handshake goes on whatever the certificate, so that it can be
    // shown; nothing is ever sent over this connection.
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError>& errors) {
        presented.errors = errors;
        presented.chain = socket.peerCertificateChain();
        socket.ignoreSslErrors();
    });
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    socket.connectToHostEncrypted(target.connectHost, target.port, target.connectHost);
    // A connection that has already failed or finished has sent its signal, and quit() has no
    // effect on a loop that is not running. Entering the loop then would mean waiting for the
    // timeout.
    if (!socket.isEncrypted() && socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    // sslErrors is emitted only when there is something to object to, so the chain of a
    // certificate that verified cleanly is picked up here.
    if (presented.chain.isEmpty())
        presented.chain = socket.peerCertificateChain();
    // Once there is a chain, no failure is reported, even if the connection broke off afterwards:
    // the certificate is what was asked for.
    if (presented.chain.isEmpty()) {
        // Asked first because the socket has no error of its own when the timer ends the wait. A
        // timeoutMs of 1500 reads as 1.5 seconds.
        if (timedOut)
            presented.failure = QStringLiteral("no answer within %1 seconds").arg(timeoutMs / 1000.0);
        else if (socket.isEncrypted())
            presented.failure = QStringLiteral("the device presented no certificate");
        else
            presented.failure = socket.errorString();
    }
    socket.abort();
    return presented;
}

QList<QSslError> errorsIfPinned(const PresentedCertificate& presented, const CertificateTarget& target)
{
    // An empty list here does not mean that the certificate is fine; callers tell the cases apart
    // by the chain.
    if (presented.chain.isEmpty())
        return {};
    // What the read would be left with, through the very check the read makes.
    const CertificatePin pin{target.host, target.port, presented.chain.first()};
    // For a self-signed certificate that has also expired, the first error goes and the expiry
    // remains, so pinning it would not be enough.
    return errorsLeftByPins({pin}, target.host, target.port, presented.chain.first(), presented.errors);
}

QStringList describeCertificate(const QSslCertificate& certificate)
{
    return {
        QStringLiteral("  Subject:  ") + subjectText(certificate),
        QStringLiteral("  Issuer:   ") + issuerText(certificate),
        QStringLiteral("  Valid:    %1 to %2")
            .arg(utcText(certificate.effectiveDate()), utcText(certificate.expiryDate())),
        QStringLiteral("  SHA-256:  ") + sha256Fingerprint(certificate),
    };
}

QString errorsText(const QList<QSslError>& errors)
{
    QStringList texts;
    for (const QSslError& e : errors)
        texts << printableRemote(e.errorString());
    // Several certificates of one chain can have the same fault; its text is given once, at its
    // first place.
    texts.removeDuplicates();
    return texts.join(QStringLiteral("; "));
}

QString refusedCertificateAdvice(const QSslCertificate& certificate, const QString& peer)
{
    // The empty text tells tlsFailureNote() to leave the advice out.
    if (certificate.isNull())
        return {};
    const QString fingerprint = QStringLiteral("SHA-256 fingerprint ") + sha256Fingerprint(certificate);
    // A host that came from the site (a redirection) is not offered as a
    // command to paste unless it is a plain name.
    if (!plainHost(peer))
        return fingerprint + QStringLiteral("; to trust it: kx53 --trust-certificate HOST:PORT");
    return fingerprint + QStringLiteral("; to trust it: kx53 --trust-certificate ") + quoteRemote(peer);
}

QString tlsFailureNote(const QString& reason, const std::optional<QSslCertificate>& refused, const QString& peer)
{
    // Starts with a space, so the note can be put straight after the caller's own words.
    QString note = QLatin1Char(' ') + quoteRemote(reason);
    const QString advice = refused ? refusedCertificateAdvice(*refused, peer) : QString();
    if (!advice.isEmpty())
        note += QStringLiteral(". ") + advice;
    return note;
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/TrustedCertificates.h"

#include "core/Failure.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace kx53 {

namespace {

// A certificate file is a few kilobytes; a bundle, a few hundred.
constexpr qint64 kPemFileLimit = 16 * 1024 * 1024;

// These markers cut the pin file into blocks. Text outside them is free: parsePinFile looks there
// for pin lines and ignores the rest, such as the heading addCertificatePin writes.
const QByteArray kBegin = "-----BEGIN CERTIFICATE-----";
const QByteArray kEnd = "-----END CERTIFICATE-----";

// The pin file is found from the settings file's folder alone. Reading and adding pins both go
// through here, so they cannot end up at different files.
QString pinFilePath(const QString& settingsPath)
{
    return QDir(QFileInfo(settingsPath).absolutePath()).filePath(QString::fromLatin1(kTrustedCertificateFileName));
}

bool sameFile(const QString& a, const QString& b)
{
    // Canonical paths see through symbolic links but are empty for a file that does not exist, so
    // two different missing files would compare equal. Unless both exist, the cleaned absolute
    // paths are compared instead.
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

QString count(qsizetype n)
{
    return n == 1 ? QStringLiteral("1 certificate") : QStringLiteral("%1 certificates").arg(n);
}

QString certificateLine(const QSslCertificate& c, const QString& tail = {})
{
    return QStringLiteral("   SHA-256 %1 %2").arg(sha256Fingerprint(c), subjectText(c)) + tail;
}

} // namespace

// Handles one certificate block at a time, so a block that is refused adds a problem and the ones
// after it are still read.
PinFile parsePinFile(const QByteArray& bytes)
{
    PinFile out;
    const QByteArray prefix(kPinLinePrefix);
    qsizetype from = 0; // the text before the next certificate starts here
    for (;;) {
        const qsizetype begin = bytes.indexOf(kBegin, from);
        if (begin < 0)
            break;
        const qsizetype end = bytes.indexOf(kEnd, begin);
        // Without an END there is nothing to cut out and no later block to find, so parsing stops;
        // the pins read so far are kept.
        if (end < 0) {
            out.problems << QStringLiteral("a certificate without its END line");
            break;
        }
        const QByteArray before = bytes.mid(from, begin - from);
        const QByteArray block = bytes.mid(begin, end + kEnd.size() - begin);
        // Moved on before the checks below, so their continue goes to the next block. The next
        // search for a pin line starts after this END, so a line never counts for a second
        // certificate.
        from = end + kEnd.size();

        // The last pin line above the certificate is the one that names its place.
        std::optional<QByteArray> place;
        for (const QByteArray& line : before.split('\n')) {
            const QByteArray text = line.trimmed();
            if (text.startsWith(prefix))
                place = text.mid(prefix.size()).trimmed();
        }
        const QList<QSslCertificate> read = QSslCertificate::fromData(block, QSsl::Pem);
        // Exactly one certificate is expected, since the block runs from one BEGIN to the first
        // END after it.
        if (read.size() != 1 || read.first().isNull()) {
            out.problems << QStringLiteral("a certificate that cannot be read");
            continue;
        }
        CertificatePin pin;
        pin.certificate = read.first();
        // Without a pin line the certificate is kept with no host. A pin line that cannot be used
        // drops the certificate instead: keeping it unbound would trust it in more places than the
        // line meant.
        if (place) {
            const QString text = QString::fromLatin1(*place);
            const CertificateTarget target = parseCertificateTarget(text);
            // Only HOST:PORT as the command writes it: a line that says
            // anything else cannot tell where the certificate belongs.
            if (!target.problem.isEmpty() || target.hostPort().compare(text, Qt::CaseInsensitive) != 0) {
                out.problems << QStringLiteral("the pin line \"%1%2\" names no HOST:PORT")
                                    .arg(QString::fromLatin1(prefix), printableRemote(text));
                continue;
            }
            pin.host = target.host;
            pin.port = target.port;
        }
        out.pins << pin;
    }
    return out;
}

QList<QSslCertificate> loadAuthorityFile(const QString& fileName, QString& problem, const QString& folder)
{
    // Cleared first, so a text left from an earlier call is not taken for this one's. An empty
    // file name is no problem: no authority file is configured.
    problem.clear();
    if (fileName.isEmpty())
        return {};
    const QString lead = QStringLiteral("Warning: TrustedCertificate file \"%1\" ").arg(fileName);
    const QString tail = QStringLiteral("; no authority is trusted besides the system's.");
    // QDir::filePath() returns an absolute name unchanged, so only relative names are looked up in
    // the folder.
    QFile file(folder.isEmpty() ? fileName : QDir(folder).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        problem = lead + QStringLiteral("cannot be read (%1)").arg(file.errorString()) + tail;
        return {};
    }
    // Reads at most kPemFileLimit bytes; certificates beyond that are not seen.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(kPemFileLimit), QSsl::Pem);
    if (certificates.isEmpty())
        problem = lead + QStringLiteral("holds no PEM certificate") + tail;
    return certificates;
}

// Does not fail over a bad file: whatever could be loaded is returned, and the rest is told in
// warnings. The pins and the authorities are loaded independently, so trouble with one leaves the
// other in place.
LoadedTrust loadTrustSettings(const QString& settingsPath, const QString& authorityFile)
{
    LoadedTrust loaded;
    const QString pinPath = pinFilePath(settingsPath);
    const QString pinName = QString::fromLatin1(kTrustedCertificateFileName);

    QFile pinFile(pinPath);
    // A missing pin file is the normal state before the first pin, so it gives no warning.
    if (pinFile.exists()) {
        if (!pinFile.open(QIODevice::ReadOnly)) {
            loaded.warnings << QStringLiteral("Warning: %1 cannot be read (%2); no certificate is pinned.")
                                   .arg(pinName, pinFile.errorString());
        } else {
            const PinFile pins = parsePinFile(pinFile.read(kPemFileLimit));
            for (const QString& p : pins.problems)
                loaded.warnings << QStringLiteral("Warning: %1 holds %2; it is not trusted.").arg(pinName, p);
            loaded.settings.pins = pins.pins;
        }
    }
    if (!loaded.settings.pins.isEmpty()) {
        loaded.activity << QStringLiteral("Pinned: %1 from %2, each trusted as itself only")
                               .arg(count(loaded.settings.pins.size()), pinName);
        for (const CertificatePin& pin : loaded.settings.pins)
            loaded.activity << certificateLine(
                pin.certificate,
                pin.bound() ? QStringLiteral(", for %1").arg(printableRemote(pin.hostPort()))
                            : QStringLiteral(", for the names it carries, on any port (kept without its host: "
                                             "kx53 --trust-certificate HOST:PORT binds it to one)"));
    }

    const QString folder = QFileInfo(settingsPath).absolutePath();
    // If the setting names the pin file itself, it is not loaded a second time here. Otherwise
    // each pinned certificate would also become an authority, able to vouch for others and no
    // longer trusted as itself only.
    if (!authorityFile.isEmpty() && !sameFile(QDir(folder).filePath(authorityFile), pinPath)) {
        QString problem;
        loaded.settings.authorities = loadAuthorityFile(authorityFile, problem, folder);
        if (!problem.isEmpty())
            loaded.warnings << problem;
        if (!loaded.settings.authorities.isEmpty()) {
            loaded.activity << QStringLiteral("Trusted as authorities besides the system's: %1 from %2")
                                   .arg(count(loaded.settings.authorities.size()), authorityFile);
            for (const QSslCertificate& c : loaded.settings.authorities)
                loaded.activity << certificateLine(c);
        }
    }
    return loaded;
}

TrustSaved addCertificatePin(const QString& settingsPath, const CertificateTarget& target,
                             const QSslCertificate& certificate)
{
    TrustSaved saved;
    saved.pemFile = pinFilePath(settingsPath);

    // An existing file that cannot be read stops the call. Taken as empty, it would be replaced
    // below by a file holding only the new pin, and the earlier pins would be lost.
    QByteArray old;
    QFile file(saved.pemFile);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot read %1: %2").arg(saved.pemFile, file.errorString()));
        old = file.readAll();
        file.close();
    }
    // Only a pin bound to the same host and port with the same certificate counts. An unbound copy
    // does not, so the command can still bind it, and a different certificate for the same place
    // is added beside the old one.
    for (const CertificatePin& pin : parsePinFile(old).pins)
        saved.alreadyThere = saved.alreadyThere
            || (pin.bound() && pin.port == target.port && pin.host.compare(target.host, Qt::CaseInsensitive) == 0
                && pin.certificate == certificate);
    if (saved.alreadyThere)
        return saved;

    // The old bytes are carried over as they are, with notes and blocks that parsePinFile refuses.
    // The added newline keeps the pin line at the start of a line of its own, where parsePinFile
    // looks for its prefix.
    QByteArray bytes = old;
    if (bytes.isEmpty())
        bytes = "Certificates pinned by kx53 --trust-certificate: each is trusted as itself, only for the\n"
                "host and port on the line above it.\n";
    else if (!bytes.endsWith('\n'))
        bytes += '\n';
    // The pin line has to come before the certificate, because parsePinFile takes a place only
    // from the text above a block. Latin-1 matches how it reads the line back.
    bytes += kPinLinePrefix + target.hostPort().toLatin1() + '\n' + certificate.toPem();
    if (!replaceFileWhole(saved.pemFile, bytes))
        throw Failure(QStringLiteral("Cannot write %1 (its folder or the file refuses it).").arg(saved.pemFile));
    return saved;
}

} // namespace kx53

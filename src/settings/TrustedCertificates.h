// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Watcher trusts for https besides the system's authorities, as the
// settings folder keeps it, in two PEM files of different meaning:
// - the pins, in KX53trusted.pem beside the settings file, which
//   `kx53 --trust-certificate HOST[:PORT]` writes: each certificate follows
//   a line "Pinned for HOST:PORT" and is trusted there only, as itself;
// - the authorities, in the file [IP Settings] TrustedCertificate names, put
//   there by hand: they vouch for every certificate they signed.
// A PEM reader skips any text outside the BEGIN and END lines, so openssl
// reads both as it reads any certificate file.
#include "net/Certificates.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

namespace kx53 {

// The pin file, beside the settings file.
inline constexpr char kTrustedCertificateFileName[] = "KX53trusted.pem";
// What stands before the host and port on the line above a pinned certificate.
inline constexpr char kPinLinePrefix[] = "Pinned for ";

struct PinFile {
    QList<CertificatePin> pins;
    QStringList problems; // an entry that cannot be read, and is not trusted: why
};
// The pins in a pin file's bytes. A certificate with no pin line before it
// was kept by a version that did not record the host it was fetched from:
// it becomes a pin without a host (CertificatePin), which binds it no more
// than the names it carries. A pin line that names no host and port leaves
// its certificate untrusted rather than trusted anywhere.
PinFile parsePinFile(const QByteArray& bytes);

// The certificates of a PEM file of authorities (a name without a folder is
// taken from folder, when one is given). An empty name trusts nothing more,
// quietly; a file that cannot be read or holds no certificate trusts nothing
// more and says so in problem.
QList<QSslCertificate> loadAuthorityFile(const QString& fileName, QString& problem, const QString& folder = {});

struct LoadedTrust {
    TrustSettings settings;
    QStringList warnings; // for the warnings log, one line each
    QStringList activity; // the activity log's lines at start: what is trusted, by fingerprint
};
// The pins beside settingsPath and the authorities of authorityFile, the
// TrustedCertificate setting (a name without a folder is in the settings
// file's). A setting that names the pin file itself, as an earlier version
// wrote it, adds no authority: what the file holds is pins.
LoadedTrust loadTrustSettings(const QString& settingsPath, const QString& authorityFile);

struct TrustSaved {
    QString pemFile;           // where the pin is kept
    bool alreadyThere = false; // the file held that pin before: nothing was written
};

// Adds a pin of certificate for target's host and port to the pin file
// beside the settings file, which keeps every entry it held and is replaced
// whole. The settings file does not change. Throws kx53::Failure with what to
// do by hand when the file refuses the change.
TrustSaved addCertificatePin(const QString& settingsPath, const CertificateTarget& target,
                             const QSslCertificate& certificate);

} // namespace kx53

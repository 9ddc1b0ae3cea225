// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The certificates trusted for https besides the system's: a PEM file that
// the settings file names in [IP Settings] TrustedCertificate.
#include <QSslCertificate>
#include <QString>

namespace kx53 {

// The file made beside the settings file when the settings name none.
inline constexpr char kTrustedCertificateFileName[] = "KX53trusted.pem";

struct TrustSaved {
    QString pemFile;           // where the certificate is kept
    bool alreadyThere = false; // the file held it before: nothing was written
    bool settingAdded = false; // TrustedCertificate was set in the settings file
};

// Adds the certificate to the file the settings name, or to a new
// kTrustedCertificateFileName beside them, whose name then goes into the
// settings. The file keeps every certificate it held; both files are replaced
// whole, and the settings file changes in that one key only. Throws
// kx53::Failure with what to do by hand when a file refuses the change.
TrustSaved addTrustedCertificate(const QString& settingsPath, const QSslCertificate& certificate);

} // namespace kx53

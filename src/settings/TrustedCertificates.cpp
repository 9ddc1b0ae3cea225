// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/TrustedCertificates.h"

#include "core/Failure.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kx53 {

TrustSaved addTrustedCertificate(const QString& settingsPath, const QSslCertificate& certificate)
{
    const QString configured = readStartupSettings(settingsPath).site.trustedCertificate;
    const QString name = configured.isEmpty() ? QString::fromLatin1(kTrustedCertificateFileName) : configured;
    // A relative name is taken from the folder the Watcher runs in, which is
    // the settings file's.
    TrustSaved saved;
    saved.pemFile = QDir(QFileInfo(settingsPath).absolutePath()).filePath(name);

    QByteArray old;
    QFile file(saved.pemFile);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot read %1: %2").arg(saved.pemFile, file.errorString()));
        old = file.readAll();
        file.close();
    }
    saved.alreadyThere = QSslCertificate::fromData(old, QSsl::Pem).contains(certificate);
    if (!saved.alreadyThere) {
        QByteArray bytes = old;
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes += '\n';
        bytes += certificate.toPem();
        if (!replaceFileWhole(saved.pemFile, bytes))
            throw Failure(QStringLiteral("Cannot write %1 (its folder or the file refuses it).").arg(saved.pemFile));
    }
    if (configured.isEmpty()) {
        IniFile settings(settingsPath);
        writeSetting(settings, Setting::TrustedCertificate, name);
        if (!settings.saveInPlace())
            throw Failure(QStringLiteral("%1 refuses the change (read-only?). The certificate is in %2; add the line "
                                         "\"TrustedCertificate=%3\" under [IP Settings] yourself.")
                              .arg(settingsPath, saved.pemFile, name));
        saved.settingAdded = true;
    }
    return saved;
}

} // namespace kx53

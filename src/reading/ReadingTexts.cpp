// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/ReadingTexts.h"

#include "net/HttpClient.h"

#include <QSslSocket>
#include <QtGlobal>

namespace kx53 {

QString socketBanner()
{
    const QString tls = QSslSocket::supportsSsl() ? QSslSocket::sslLibraryVersionString()
                                                  : QStringLiteral("no TLS library");
    return QStringLiteral("QSslSocket (Qt Network %1, TLS: %2)").arg(QString::fromLatin1(qVersion()), tls);
}

QString httpClientBanner() { return HttpClient::banner(); }

QString socketLayerVersion()
{
    // There is no socket start-up data with a highest-version word here; the
    // layer's own version stands in for it.
    return QString::asprintf("%d.%d", QT_VERSION_MAJOR, QT_VERSION_MINOR);
}

QString readSkippedText() { return QStringLiteral("Read skipped: the previous read is still waiting for the site"); }

} // namespace kx53

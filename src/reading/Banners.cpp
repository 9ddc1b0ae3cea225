// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/Banners.h"

#include "net/HttpClient.h"

#include <QtGlobal>

// The version the build saw; asking Qt for the library's own would load the
// TLS backend (about 4 MB and several milliseconds) at every start, for
// operators who may never read over https.
#if __has_include(<openssl/opensslv.h>)
#include <openssl/opensslv.h>
#define KX53_TLS_BUILD_VERSION OPENSSL_VERSION_TEXT
#endif

namespace kx53 {

QString tlsBanner()
{
#ifdef KX53_TLS_BUILD_VERSION
    return QStringLiteral("%1 at build, loaded at first use").arg(QLatin1String(KX53_TLS_BUILD_VERSION));
#else
    return QStringLiteral("loaded at first use");
#endif
}

QString socketBanner()
{
    return QStringLiteral("QSslSocket (Qt Network %1, TLS: %2)").arg(QString::fromLatin1(qVersion()), tlsBanner());
}

QString httpClientBanner() { return HttpClient::banner(); }

QString socketLayerVersion()
{
    // There is no socket start-up data with a highest-version word here; the
    // layer's own version stands in for it.
    return QString::asprintf("%d.%d", QT_VERSION_MAJOR, QT_VERSION_MINOR);
}

} // namespace kx53

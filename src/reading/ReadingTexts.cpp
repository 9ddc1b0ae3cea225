#include "reading/ReadingTexts.h"

#include "platform/HttpClient.h"

#include <QtGlobal>

namespace kx53 {

QString socketBanner() { return QStringLiteral("QTcpSocket (Qt Network %1)").arg(QString::fromLatin1(qVersion())); }

QString httpClientBanner() { return HttpClient::banner(); }

QString socketLayerVersion()
{
    // There is no socket start-up data with a highest-version word here; the
    // layer's own version stands in for it.
    return QString::asprintf("%d.%d", QT_VERSION_MAJOR, QT_VERSION_MINOR);
}

} // namespace kx53

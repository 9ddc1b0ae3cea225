// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/ReadTexts.h"

#include "core/RemoteText.h"
#include "net/Certificates.h"
#include "net/HttpRequest.h"

namespace kx53 {

// Words a failed read's note and the skipped-read line; SiteWatch::finishRead appends the note
// directly to its warning, so those built here start with a space.
QString failedReadNote(const HttpResult& result)
{
    // The certificate is passed on only when it was itself refused, not for other TLS failures.
    if (result.failure == HttpFailureKind::Tls)
        return tlsFailureNote(result.failureText, result.certificateRefused ? result.peerCertificate : std::nullopt,
                              result.peer);
    if (result.failure != HttpFailureKind::BelowHttp)
        return {};
    if (result.tooManyRedirections || result.unbracketedIpv6)
        return QLatin1Char(' ') + quoteRemote(result.reasonPhrase);
    if (result.closedWithoutAnswer)
        return QStringLiteral(" (%1)").arg(result.reasonPhrase);
    return {};
}

QString readSkippedText() { return QStringLiteral("Read skipped: the previous read is still waiting for the site"); }

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One read as values: what the read cycle asks of the HTTP client, and what
// it hears back when the read has ended.
#include "net/Certificates.h"

#include <QSslCertificate>
#include <QString>

#include <exception>
#include <optional>

namespace kx53 {

// A read that receives no byte for this long ends.
constexpr int kReadIdleTimeoutMs = 60000;

// What one read asks for.
struct HttpRequest {
    QString url; // "http://" or "https://" and the address as typed
    int maxRedirections = 5;
    int idleTimeoutMs = kReadIdleTimeoutMs;
    QString version = QStringLiteral("1.0");
    QString agent = QStringLiteral("Mozilla/4.0 (compatible; ICS)");
    QString accept = QStringLiteral("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    TrustSettings trust; // for https, besides the system's authorities
};

// How a read ended. The read cycle counts every kind but Output as a failed
// read; Output ends the cycle as a failure of the program's own.
enum class HttpFailureKind {
    None,      // completed: a status below 400, or 401 or 407
    Http,      // the server answered 400 or above, but not 401 or 407
    BelowHttp, // no answer to go by (status 404 and a reason naming why)
    Tls,       // the secure connection failed: a certificate refused, no handshake agreed
    Aborted,   // abort() ended it
    Output,    // the output refused the body, or a listener of a signal threw
};

struct HttpResult {
    HttpFailureKind failure = HttpFailureKind::None;
    QString failureText;       // the reason of a failure; for Output, what was thrown
    std::exception_ptr thrown; // for Output, the exception itself
    int statusCode = 0;        // of the last reply; 404 for a failure below HTTP
    QString reasonPhrase;      // of the last reply, Latin-1; for a failure below HTTP, what failed
    qint64 bytesReceived = 0;  // body bytes of the last reply
    int redirections = 0;      // followed
    bool tooManyRedirections = false;
    bool closedWithoutAnswer = false; // the connection ended before any status line
    bool unbracketedIpv6 = false;     // the address could not be read as a host and a port
    QString peer;                     // where the read connected last: "host:port", the port always named
    // The certificate the peer presented over https, accepted or refused;
    // none for http: making even an empty certificate loads the TLS library,
    // which an http read never needs.
    std::optional<QSslCertificate> peerCertificate;
    bool certificateRefused = false;

    bool failed() const { return failure != HttpFailureKind::None; }
};

} // namespace kx53

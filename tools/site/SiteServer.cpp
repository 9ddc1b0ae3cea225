// SPDX-License-Identifier: GPL-3.0-or-later
#include "SiteServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace kx53::site {

namespace {

// A client that opens a connection and never finishes its request is
// dropped after this long, so idle sockets cannot pile up.
constexpr int kHeaderTimeoutMs = 30000;
// After answering we stop writing but keep reading for a while: closing with
// unread input would reset the connection and could swallow our reply.
constexpr int kLingerMs = 2000;

// Compared with the path after the query is cut off and without percent-decoding, so
// "/control?cold=1" matches while "/control/" gets the status page.
const QByteArray kControlPath = "/control";

// The status setting allows codes up to 599, so one without an entry is named after its class: 299
// gives "Success", 418 "Client Error".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: break;
    }
    if (status < 300)
        return "Success";
    if (status < 400)
        return "Redirection";
    if (status < 500)
        return "Client Error";
    return "Server Error";
}

// HTTP gives these answers no body, so send() leaves out both the body and the header that would
// announce its length.
bool hasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

// Whatever a client puts in its request line ends up in our log; keep the
// log one printable line per request.
QString printable(const QByteArray& bytes)
{
    // The cut is made before the replacement, so a logged field has at most 200 characters plus
    // the three dots. CR and LF become '?' too, which keeps a request on one line.
    constexpr qsizetype kMaxLogged = 200;
    QByteArray out = bytes.left(kMaxLogged);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    }
    if (bytes.size() > kMaxLogged)
        out += "...";
    return QString::fromLatin1(out);
}

// The characters HTTP allows in a method or header name. A blank is not among them, so "Host : x"
// and folded continuation lines are refused by readRequest().
bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// Decides whether the client's host may be copied into the Location header and the HTML of a
// redirect. "localhost:8080" and "[::1]:8080" pass; anything with a slash, quote, blank or angle
// bracket does not.
bool isHostText(const QByteArray& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9.\\-]+(:[0-9]{1,5})?$|"
                                                           "^\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?$"));
    return !text.isEmpty() && pattern.match(QString::fromLatin1(text)).hasMatch();
}

// The end of the request header, either CR LF CR LF or, from lax clients,
// LF LF; -1 while it has not arrived.
qsizetype headerEnd(const QByteArray& buffer, qsizetype& separatorLength)
{
    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    // The separator that comes first wins, so a blank line of the other kind further on cannot
    // stretch the header. For "GET / HTTP/1.0" followed by LF LF the result is 14.
    if (crlf >= 0 && (lf < 0 || crlf <= lf)) {
        separatorLength = 4;
        return crlf;
    }
    separatorLength = 2;
    return lf;
}

QList<QByteArray> chunksOf(const QByteArray& body)
{
    // Uneven pieces, so a reader that assumes equal chunks is caught out.
    const qsizetype n = body.size();
    const qsizetype cuts[] = {0, n / 5, n / 2, n * 3 / 4, n};
    QList<QByteArray> chunks;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        // Equal cuts must be skipped, because a chunk of length zero would end the body early.
        // With n = 3 the cuts are 0, 0, 1, 2, 3, so the first piece is dropped and three of one
        // byte remain.
        if (cuts[i + 1] > cuts[i])
            chunks.append(body.mid(cuts[i], cuts[i + 1] - cuts[i]));
    }
    return chunks;
}

// Stops writing and lets the client close first; see kLingerMs.
void finish(QTcpSocket* socket)
{
    // Over TLS the reply is still to be encrypted and sent when the plain
    // bytes are gone, and the end is the close_notify alert: the socket's
    // own orderly close does both in turn.
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        tls->disconnectFromHost();
        // An upper limit for clients that do not close. The socket is the timer's context, so the
        // call is dropped if the socket has been deleted before.
        QTimer::singleShot(kLingerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        return;
    }
    // Shared, because the lambda is copied into the signal connection below and also called
    // directly; both copies have to see the same flag.
    auto closed = std::make_shared<bool>(false);
    auto halfClose = [socket, closed] {
        // Shutting down while bytes are still queued in Qt would cut the reply short, so this
        // returns and is tried again at the next bytesWritten.
        if (*closed || socket->bytesToWrite() > 0)
            return;
        *closed = true;
#ifdef Q_OS_UNIX
        // QTcpSocket has no half-close of its own, so the descriptor is shut down directly: the
        // client sees the end of the reply while we can still read its input. Elsewhere
        // disconnectFromHost() has to do.
        if (socket->socketDescriptor() >= 0) {
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            return;
        }
#endif
        socket->disconnectFromHost();
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, halfClose);
    socket->flush();
    // If flush() has already emptied the queue, no further bytesWritten may come, so the first try
    // is made here.
    halfClose();
    QTimer::singleShot(kLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace

// One parsed request. The "-" defaults keep the columns of the log line filled when an answer goes
// out before the request line was understood, as for a timeout or an oversized header.
struct SiteServer::Request {
    QByteArray method = "-";
    QByteArray target = "-";
    QByteArray path;
    QByteArray query;
    // Empty when the client named none; hostForLocation() then falls back to the socket's own
    // address.
    QByteArray host;
    bool headOnly = false;
};

// State of one socket while its header arrives. The lambdas connected in acceptConnections() share
// ownership, so it lasts as long as those connections do.
struct SiteServer::Connection {
    QByteArray buffer;
    // Set once and not reset: from then on input is only drained, and neither the timer nor a
    // second request can produce another answer.
    bool answered = false;
    QTimer* headerTimer = nullptr; // owned by the socket
};

// The seed fixes the sequence of failure draws, so the same seed and the same order of requests
// give the same 503 answers.
SiteServer::SiteServer(SiteSettings settings, Clock clock, std::uint64_t seed, QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_settings(settings), m_clock(std::move(clock)), m_random(seed)
{
    connect(m_server, &QTcpServer::newConnection, this, &SiteServer::acceptConnections);
}

SiteServer::~SiteServer()
{
    // The sockets die with m_server after this body has run; cut them loose
    // first so that none of their last signals reaches a half-destroyed us.
    m_server->close();
    // Sockets returned by nextPendingConnection() are children of the server, so this finds the
    // ones still open.
    const auto sockets = m_server->findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect();
        socket->abort();
    }
}

// m_server is replaced only after the certificate and key have loaded, so a refusal leaves the
// plain server as it was. The replacement does not inherit a listening port, hence the call before
// listen().
QString SiteServer::useTls(const QString& certificateFile, const QString& keyFile)
{
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("no TLS library is available");
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty())
        return QStringLiteral("no PEM certificate in \"%1\"").arg(certificateFile);
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the key \"%1\": %2").arg(keyFile, keyIn.errorString());
    const QByteArray keyPem = keyIn.readAll();
    // QSslKey has to be told the algorithm, so EC is tried first and RSA second. No passphrase is
    // passed, so an encrypted key ends up null as well.
    QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        return QStringLiteral("no unencrypted EC or RSA private key in \"%1\"").arg(keyFile);

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // The server asks clients for no certificate of their own.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto* server = new QSslServer(this);
    server->setSslConfiguration(config);
    // A TLS socket joins the queue only after its handshake. This signal is sent once it is there,
    // whereas newConnection does not promise that nextPendingConnection() has something to return.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &SiteServer::acceptConnections);
    // The member already points to the new server when the old one is destroyed.
    delete std::exchange(m_server, server);
    m_tls = true;
    return {};
}

bool SiteServer::listen(const QHostAddress& address, quint16 port) { return m_server->listen(address, port); }

QHostAddress SiteServer::address() const { return m_server->serverAddress(); }
// After listening on port 0 this is the port the system picked.
quint16 SiteServer::port() const { return m_server->serverPort(); }
QString SiteServer::errorString() const { return m_server->errorString(); }

void SiteServer::acceptConnections()
{
    // One signal may stand for several waiting connections, so the queue is emptied until it
    // returns null.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        // The request's timer belongs to the socket and stops once the
        // request is answered: a timer left running would keep the
        // connection's state alive for its whole period after the socket
        // has gone, and a busy site would hold thousands of them.
        connection->headerTimer = new QTimer(socket);
        connection->headerTimer->setSingleShot(true);
        connect(connection->headerTimer, &QTimer::timeout, socket, [this, socket, connection] {
            if (connection->answered)
                return;
            connection->answered = true;
            connection->buffer = QByteArray();
            sendBadRequest(socket, Request{}, 408, "the request did not arrive in time");
        });
        connection->headerTimer->start(kHeaderTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, socket,
                [this, socket, connection] { readRequest(socket, *connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected, for instance right behind the TLS
        // handshake, may cause no further signal, so they are read now.
        if (socket->bytesAvailable() > 0)
            readRequest(socket, *connection);
    }
}

// Runs at each readyRead and collects bytes until the header is complete or too long; from there
// on it runs through to exactly one answer, or to a deliberate stall.
void SiteServer::readRequest(QTcpSocket* socket, Connection& connection)
{
    if (connection.answered) {
        socket->readAll(); // drained while lingering, or ignored after the header
        return;
    }
    // Only what has arrived: QIODevice::read(n) reserves n bytes whatever
    // it then reads.
    const qint64 room = kMaxRequestHeaderBytes + 4 - connection.buffer.size();
    // At most 16384 + 4 bytes are kept, so a header of the full permitted length still fits with
    // its CR LF CR LF. We wait for more only while the buffer holds 16384 or less, so room is at
    // least 4 here.
    connection.buffer += socket->read(std::min(room, socket->bytesAvailable()));
    // A stray empty line before the request line is allowed.
    while (connection.buffer.startsWith("\r\n") || connection.buffer.startsWith("\n"))
        connection.buffer.remove(0, connection.buffer.startsWith("\r\n") ? 2 : 1);

    qsizetype separatorLength = 0;
    const qsizetype end = headerEnd(connection.buffer, separatorLength);
    if (end < 0 && connection.buffer.size() <= kMaxRequestHeaderBytes)
        return;
    // Marked before anything is sent, so that later input is only drained. What followed the
    // header, a body or a second request, is thrown away.
    connection.answered = true;
    connection.headerTimer->stop();
    socket->readAll();
    // Empties the connection's buffer, so a lingering or stalled connection does not hold on to
    // the header.
    const QByteArray header = std::exchange(connection.buffer, QByteArray());

    Request request;
    if (end < 0 || end > kMaxRequestHeaderBytes) {
        sendBadRequest(socket, request, 400, "request header too large");
        return;
    }

    // Splitting at LF and then dropping a trailing CR accepts both kinds of line ending.
    QList<QByteArray> lines = header.left(end).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> parts = lines.first().split(' ');
    // Exactly one blank is expected between the parts: a doubled blank or one inside the target
    // gives more than three and is refused.
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
        sendBadRequest(socket, request, 400, "malformed request line");
        return;
    }
    request.method = parts[0];
    request.target = parts[1];
    const QByteArray& version = parts[2];
    if (!version.startsWith("HTTP/")) {
        sendBadRequest(socket, request, 400, "malformed request line");
        return;
    }
    // Text without the "HTTP/" prefix got 400 above; a well-formed but different version such as
    // "HTTP/2.0" gets 505.
    if (version != "HTTP/1.0" && version != "HTTP/1.1") {
        sendBadRequest(socket, request, 505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
        return;
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Covers a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0 || !isToken(lines[i].left(colon))) {
            sendBadRequest(socket, request, 400, "malformed header line");
            return;
        }
        if (lines[i].left(colon).compare("host", Qt::CaseInsensitive) == 0)
            request.host = lines[i].mid(colon + 1).trimmed();
    }

    // For "/a?b=1" the path is "/a" and the query "b=1"; both stay percent-encoded.
    if (request.target.startsWith('/')) {
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    } else if (request.target.toLower().startsWith("http://")) {
        // The absolute form, as sent to a proxy. A Host header takes precedence over the host in
        // the URL, which only fills the gap.
        const QUrl url(QString::fromLatin1(request.target), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            sendBadRequest(socket, request, 400, "malformed request target");
            return;
        }
        request.path = url.path(QUrl::FullyEncoded).toLatin1();
        if (request.path.isEmpty())
            request.path = "/";
        request.query = url.query(QUrl::FullyEncoded).toLatin1();
        if (request.host.isEmpty())
            request.host = url.authority(QUrl::FullyEncoded).toLatin1();
    } else {
        sendBadRequest(socket, request, 400, "malformed request target");
        return;
    }

    // Checked after the syntax, so a malformed request gets 400 whatever its method.
    if (request.method != "GET" && request.method != "HEAD") {
        send(socket, request, 405, {{"Allow", "GET, HEAD"}, {"Content-Type", "text/plain"}},
             "Only GET and HEAD are answered here.\n");
        return;
    }
    request.headOnly = request.method == "HEAD";
    answer(socket, request);
}

void SiteServer::answer(QTcpSocket* socket, const Request& request)
{
    // Tested before any setting is looked at, so a site told to stall or fail can still be
    // switched back through the control path.
    if (request.path == kControlPath)
        answerControl(socket, request);
    else
        answerPage(socket, request);
}

void SiteServer::answerControl(QTcpSocket* socket, const Request& request)
{
    const QUrlQuery query(QString::fromLatin1(request.query));
    // Applied before the summary is made, so the reply shows the settings now in force, which are
    // the old ones after a refusal. HEAD changes settings just as GET does; only the reply's body
    // is left out.
    const QString error = applySettingItems(query.queryItems(QUrl::FullyDecoded), m_settings);
    const QByteArray summary = settingsSummary(m_settings).toUtf8();
    const QList<QPair<QByteArray, QByteArray>> headers
        = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    if (error.isEmpty())
        send(socket, request, 200, headers, summary);
    else
        send(socket, request, 400, headers, "Settings not changed: " + error.toUtf8() + "\n\n" + summary);
}

void SiteServer::answerPage(QTcpSocket* socket, const Request& request)
{
    const QList<QPair<QByteArray, QByteArray>> htmlHeaders
        = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    // The settings rank in the order of these tests: stall, fixed status, random failure,
    // redirects, page. The header timer has already been stopped, so it does not end a stalled
    // request.
    if (m_settings.stall) {
        log(request, QStringLiteral("stalled"));
        return; // the socket stays open until the client gives up
    }
    if (m_settings.status != 0) {
        const QByteArray text = QByteArray::number(m_settings.status) + ' ' + reasonPhrase(m_settings.status);
        send(socket, request, m_settings.status, htmlHeaders, "<html><body><h1>" + text + "</h1></body></html>\r\n");
        return;
    }
    if (m_settings.failRate > 0.0) {
        std::uniform_real_distribution<double> draw(0.0, 1.0);
        // The draw lies in [0, 1), so a rate of 1 fails each request and 0.25 about a quarter.
        // Every hop of a redirect chain passes here too and draws anew.
        if (draw(m_random) < m_settings.failRate) {
            send(socket, request, 503, htmlHeaders, "<html><body><h1>503 Service Unavailable</h1></body></html>\r\n");
            return;
        }
    }

    // A chain carries the number of hops still to go in its path, so it
    // runs its full length even if the setting changes half-way.
    static const QRegularExpression hop(QStringLiteral("^/r/([0-9]{1,4})$"));
    const QRegularExpressionMatch match = hop.match(QString::fromLatin1(request.path));
    // With redirects = 2, "/" is sent to /r/1, that to /r/0, and /r/0 serves the page: two 302
    // answers. Four digits at most keep toInt() in range, and the cap turns /r/9999 into 50 hops.
    const int remaining = match.hasMatch() ? std::min(match.captured(1).toInt(), 50) : m_settings.redirects;
    if (remaining > 0) {
        const QByteArray location = (m_tls ? "https://" : "http://") + hostForLocation(socket, request) + "/r/"
            + QByteArray::number(remaining - 1);
        send(socket, request, 302, {{"Location", location}, htmlHeaders[0]},
             "<html><body><a href=\"" + location + "\">Moved</a></body></html>\r\n");
        return;
    }

    // Only this page honours the chunked setting; error pages, redirects and control replies go
    // out with a Content-Length.
    const QByteArray page = statusPage(siteTime(m_clock(), m_settings), m_settings);
    send(socket, request, 200, htmlHeaders, page, m_settings.chunked);
}

void SiteServer::sendBadRequest(QTcpSocket* socket, const Request& request, int status, const QByteArray& reason)
{
    send(socket, request, status, {{"Content-Type", "text/plain"}}, reason + "\n");
}

// Each answer passes through here: header, body, log line, then finish(), after which the socket
// must not be written to.
void SiteServer::send(QTcpSocket* socket, const Request& request, int status,
                      const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body, bool chunked)
{
    const bool withBody = !hasNoBody(status);
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\nServer: kx53-site\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    if (withBody) {
        // For HEAD this still states the length GET would have, although no body follows.
        head += chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                        : "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    const qsizetype sent = withBody && !request.headOnly ? body.size() : 0;
    if (sent > 0 && chunked) {
        for (const QByteArray& chunk : chunksOf(body)) {
            // Chunk sizes are hexadecimal: 122 bytes are announced as "7a". Flushing after each
            // one lets the client meet chunk boundaries between its reads.
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            socket->flush();
        }
        // The zero-length chunk tells the client that the body is complete.
        socket->write("0\r\n\r\n");
    } else if (sent > 0) {
        socket->write(body);
    }
    log(request, QStringLiteral("%1 %2 bytes").arg(status).arg(sent));
    finish(socket);
}

// Stamped with the machine's clock, not the shifted site time. Method and target come from the
// client and go through printable(); the outcome is our own text.
void SiteServer::log(const Request& request, const QString& outcome)
{
    const QString time = m_clock().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    Q_EMIT requestServed(time + u' ' + printable(request.method) + u' ' + printable(request.target) + u' ' + outcome);
}

QByteArray SiteServer::hostForLocation(QTcpSocket* socket, const Request& request) const
{
    if (isHostText(request.host))
        return request.host;
    const QHostAddress local = socket->localAddress();
    QByteArray host = local.toString().toLatin1();
    // An IPv6 address needs brackets to set its colons apart from the one before the port, as in
    // "[::1]:8080".
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    return host + ':' + QByteArray::number(socket->localPort());
}

} // namespace kx53::site

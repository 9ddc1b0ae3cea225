// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <crypt.h>

#include <memory>

namespace kx53::test {

namespace {

// Sends one raw HTTP request over a plain or TLS socket, collects the answer while the calling
// thread's event loop keeps turning, and builds the request bytes, credentials and hashes that go
// with it. askServer opens the connection and hands it to askOn, which adds arriving bytes to a
// buffer until whole() finds a complete answer there. A failed connection, handshake or read comes
// back as a default WebAnswer, with status 0.
constexpr int kWaitMs = 30000; // generous: the test machine is shared

// Whether `data` holds a whole answer: a head and the body its length says
// (none for HEAD).
bool whole(const QByteArray& data, WebAnswer& a, bool head)
{
    // Parsing starts afresh at each call, and `a` may already hold head and status when the result
    // is false, so callers use it only after true.
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    a.head = data.left(headEnd);
    // In "HTTP/1.1 200 OK" the three digits start at index 9.
    a.status = a.head.mid(9, 3).toInt();
    qsizetype length = 0;
    for (const QByteArray& line : a.head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    // An answer to HEAD may state the length of a body that never follows; waiting for it would
    // last until the deadline.
    if (head)
        length = 0;
    if (data.size() < headEnd + 4 + length)
        return false;
    a.body = data.mid(headEnd + 4, length);
    return true;
}

} // namespace

WebAnswer askServer(quint16 port, const QByteArray& request, const std::optional<TlsClient>& tls)
{
    std::unique_ptr<QTcpSocket> socket;
    if (tls) {
        auto ssl = std::make_unique<QSslSocket>();
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates(QSslCertificate::fromPath(tls->caFile));
        conf.setProtocol(tls->protocol);
        if (!tls->certificateFile.isEmpty()) {
            conf.setLocalCertificate(QSslCertificate::fromPath(tls->certificateFile).value(0));
            QFile key(tls->keyFile);
            if (key.open(QIODevice::ReadOnly))
                conf.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        }
        ssl->setSslConfiguration(conf);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        QSslSocket* s = ssl.get();
        // A refused handshake ends the wait at once through UnconnectedState, so isEncrypted() is
        // asked again to tell the two endings apart.
        if (!QTest::qWaitFor([s] { return s->isEncrypted() || s->state() == QAbstractSocket::UnconnectedState; },
                             kWaitMs)
            || !s->isEncrypted())
            return {};
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket->waitForConnected(kWaitMs))
            return {};
    }
    return askOn(*socket, request);
}

WebAnswer askOn(QTcpSocket& socket, const QByteArray& request)
{
    // Started after connecting, so elapsedMs leaves out the connection and any TLS handshake.
    QElapsedTimer clock;
    clock.start();
    socket.write(request);
    WebAnswer a;
    QByteArray data;
    QTcpSocket* s = &socket;
    const bool head = request.startsWith("HEAD ");
    // Events are handled between short waits on the socket, rather than in
    // qWaitFor's steps of 10 ms, so that the time measured is the answer's.
    const QDeadlineTimer deadline(kWaitMs);
    while (!whole(data, a, head) && s->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        s->waitForReadyRead(1);
        data += s->readAll();
    }
    // Takes in bytes still buffered on a socket that was already disconnected when the loop was
    // reached.
    data += s->readAll();
    if (!whole(data, a, head))
        return {};
    a.elapsedMs = clock.elapsed();
    return a;
}

QByteArray webRequest(const QByteArray& method, const QByteArray& target, const QByteArray& headers,
                      const QByteArray& body, bool keepAlive)
{
    // `headers` is inserted as it stands: without its final CRLF, the next line would run into it.
    QByteArray r = method + ' ' + target + " HTTP/1.1\r\nHost: x\r\n"
        + (keepAlive ? QByteArray() : QByteArray("Connection: close\r\n")) + headers;
    if (!body.isEmpty())
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

QByteArray basicAuthorization(const QByteArray& user, const QByteArray& password)
{
    // "user" and "pass" give "dXNlcjpwYXNz", the base64 of "user:pass".
    return "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
}

QByteArray bcryptHash(const QByteArray& password, int cost, const char* variant)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed, the library draws the salt itself, so equal passwords hash
    // differently from call to call.
    if (!crypt_gensalt_rn(variant, static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
        return {};
    // The hash returned points into `data`, hence the copy before it goes out of scope.
    crypt_data data{};
    const char* hash = crypt_rn(password.constData(), setting, &data, sizeof data);
    return hash ? QByteArray(hash) : QByteArray();
}

} // namespace kx53::test

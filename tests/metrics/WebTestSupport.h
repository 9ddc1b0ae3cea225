// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A client of the metrics listener for the tests of its security: one
// request on a connection of its own, plain or over TLS with a client
// certificate or without, the answer read while the event loop runs (so that
// what the server hands to this thread is handled meanwhile); and the bcrypt
// hashes and web configurations those tests give it.
#include <QByteArray>
#include <QSsl>
#include <QString>

#include <optional>

class QTcpSocket;

namespace kx53::test {

struct WebAnswer {
    int status = 0; // 0: no answer came
    QByteArray head;
    QByteArray body;
    qint64 elapsedMs = 0; // from the request's sending to its answer's last byte
};

struct TlsClient {
    QString caFile;          // the server's certificate is checked against it
    QString certificateFile; // the client's own; empty: none
    QString keyFile;
    QSsl::SslProtocol protocol = QSsl::SecureProtocols;
};

// Sends `request` on a new connection to 127.0.0.1:port and reads one answer.
WebAnswer askServer(quint16 port, const QByteArray& request, const std::optional<TlsClient>& tls = std::nullopt);
// The same on a connection the caller holds.
WebAnswer askOn(QTcpSocket& socket, const QByteArray& request);

// "METHOD TARGET HTTP/1.1" with Host, Connection: close (unless
// `keepAlive`), the header lines given (each ending in CRLF) and the body
// with its length.
QByteArray webRequest(const QByteArray& method, const QByteArray& target, const QByteArray& headers = {},
                      const QByteArray& body = {}, bool keepAlive = false);
// "Authorization: Basic ...\r\n".
QByteArray basicAuthorization(const QByteArray& user, const QByteArray& password);

// A bcrypt hash of `password` made by the system's crypt; `variant` is
// "$2a$", "$2b$" or "$2y$".
QByteArray bcryptHash(const QByteArray& password, int cost = 4, const char* variant = "$2b$");

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The address of one request, kept as the bytes the operator typed (or the
// server's Location held). Embedded servers tell "%41" from "A" and "LocalHost"
// from "localhost", so nothing is decoded, re-encoded or dropped; only bytes
// that cannot stand in a request line at all are percent-encoded, and a CR or
// LF therefore never reaches the request.
#include <QByteArray>
#include <QString>

namespace kx53 {

struct HttpAddress {
    bool tls = false;       // https
    QByteArray host;        // as written, brackets of an IPv6 literal included
    QByteArray connectHost; // what is looked up and connected to
    quint16 port = 80;
    QByteArray target = "/"; // path, query and anything after them
    // Why no request can be made to it. An IPv6 literal without its brackets
    // cannot be told from a host and a port.
    enum class Problem { None, NoHost, BadPort, UnbracketedIpv6 };
    Problem problem = Problem::None;

    quint16 defaultPort() const { return tls ? 443 : 80; }
    // The Host field: the host, and the port only when it is not the scheme's own.
    QByteArray hostField() const;
    QString schemeText() const { return tls ? QStringLiteral("https") : QStringLiteral("http"); }
    // For UnbracketedIpv6: the address as it would read with the brackets.
    QByteArray bracketedSuggestion() const;

    // An address with "http://" or "https://" in front (either in any case);
    // without either it is taken as http.
    static HttpAddress parse(const QByteArray& url);

    // Where a redirection's Location leads from here. Only http and https are
    // followed: for any other scheme the result is empty and refusedScheme
    // names it ("ftp:").
    HttpAddress resolved(const QByteArray& location, QString& refusedScheme) const;
};

// Text typed into the address box as the URL to read: blanks and control
// characters around it dropped (as a browser's address bar drops them), and
// "http://" put in front unless it already starts with http:// or https://.
QString urlForTypedAddress(const QString& typed);

// The bytes of a request target with every blank, control character and
// byte above 127 percent-encoded; all else stays as it is.
QByteArray encodeTargetBytes(const QByteArray& bytes);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a web configuration makes of the metrics listener once its files are
// loaded: the TLS clients meet, and the users a request must name. Made at
// start, so that a certificate or key that cannot be used stops the start
// rather than the first scrape.
//
// The reading of the file (yaml-cpp), the TLS (OpenSSL) and the passwords'
// check (the system's crypt) are the web module's, kx53-web.so
// (metrics/WebFiles.h), loaded when a configuration is first asked for: a
// listener without one never maps those libraries.
#include "metrics/WebConfig.h"

#include <QByteArrayView>

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace kx53 {

class TlsConnection;

class WebSecurity {
public:
    virtual ~WebSecurity() = default;

    virtual const WebConfig& config() const = 0;
    bool tls() const { return config().tls.has_value(); }
    bool asksForUsers() const { return !config().users.empty(); }
    // A client certificate the handshake took says who the client is.
    bool verifiesClients() const { return config().tls && kx53::verifiesClients(config().tls->clientAuth); }

    // A Basic credential: true for a user of the configuration with its
    // password. The system's bcrypt does the work; a name it does not know
    // is checked against a stand-in hash of the highest cost among the
    // users, so that the time of the answer does not tell which names
    // exist. Slow by design (tens of milliseconds at cost 10): the server
    // calls it off its own thread. Safe from any thread.
    virtual bool checkPassword(QByteArrayView user, QByteArrayView password) const = 0;

    // The TLS a connection accepted on `socket` speaks; only with tls().
    virtual std::unique_ptr<TlsConnection> tlsConnection(boost::asio::ip::tcp::socket socket) const = 0;
};

// The configuration in `path` read and its files loaded, the web module
// loaded for it first. What cannot be used throws kx53::Failure, one line
// naming the file and the key (WebConfig.h), or saying why the module
// cannot be loaded.
std::shared_ptr<const WebSecurity> loadWebSecurity(const QString& path);

using WebSecurityFactory = std::shared_ptr<const WebSecurity> (*)(const QString& path);
// The module's code calls this as it is loaded, linked in or as the module.
void registerWebSecurity(WebSecurityFactory factory);

} // namespace kx53

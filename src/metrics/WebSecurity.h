// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a web configuration makes of the metrics listener once its files are
// loaded: the TLS context clients meet, and the users a request must name.
// Made at start, so that a certificate or key that cannot be used stops the
// start rather than the first scrape.
#include "metrics/WebConfig.h"

#include <QByteArrayView>

#include <memory>

namespace boost::asio::ssl {
class context;
}

namespace kx53 {

class WebSecurity {
public:
    // Loads the certificate and its key and the client CA. A file that
    // cannot be read or used throws kx53::Failure, one line naming the key
    // and the file; nothing of the file's content is quoted.
    explicit WebSecurity(const WebConfig& config);
    ~WebSecurity();
    WebSecurity(const WebSecurity&) = delete;
    WebSecurity& operator=(const WebSecurity&) = delete;

    const WebConfig& config() const { return m_config; }
    bool tls() const { return m_config.tls.has_value(); }
    bool asksForUsers() const { return !m_config.users.empty(); }
    // A client certificate the handshake took says who the client is.
    bool verifiesClients() const { return m_config.tls && kx53::verifiesClients(m_config.tls->clientAuth); }

    // A Basic credential: true for a user of the configuration with its
    // password. The system's bcrypt does the work; a name it does not know
    // is checked against a stand-in hash of the highest cost among the
    // users, so that the time of the answer does not tell which names
    // exist. Slow by design (tens of milliseconds at cost 10): the server
    // calls it off its own thread. Safe from any thread.
    bool checkPassword(QByteArrayView user, QByteArrayView password) const;

    // For the server's streams; null without TLS.
    boost::asio::ssl::context* tlsContext() const { return m_tls.get(); }

private:
    WebConfig m_config;
    QByteArray m_standIn; // bcrypt settings of a hash no password has
    std::unique_ptr<boost::asio::ssl::context> m_tls;
};

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The web module's code: a web configuration read (WebConfig.h), its TLS
// files loaded into an OpenSSL context, the users' bcrypt hashes checked by
// the system's crypt. The program reaches it through loadWebSecurity();
// tests link it in.
#include "metrics/WebSecurity.h"

#include <memory>

namespace boost::asio::ssl {
class context;
}

namespace kx53 {

class FileWebSecurity final : public WebSecurity {
public:
    // Loads the certificate and its key and the client CA. A file that
    // cannot be read or used throws kx53::Failure, one line naming the key
    // and the file; nothing of the file's content is quoted.
    explicit FileWebSecurity(const WebConfig& config);
    ~FileWebSecurity() override;
    FileWebSecurity(const FileWebSecurity&) = delete;
    FileWebSecurity& operator=(const FileWebSecurity&) = delete;

    const WebConfig& config() const override { return m_config; }
    bool checkPassword(QByteArrayView user, QByteArrayView password) const override;
    std::unique_ptr<TlsConnection> tlsConnection(boost::asio::ip::tcp::socket socket) const override;

private:
    WebConfig m_config;
    QByteArray m_standIn; // bcrypt settings of a hash no password has
    std::unique_ptr<boost::asio::ssl::context> m_tls;
};

} // namespace kx53

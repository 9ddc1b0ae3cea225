// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/WebFiles.h"

#include "core/Failure.h"
#include "metrics/TlsStream.h"

#include <QFile>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <crypt.h>

#include <algorithm>
#include <cstring>

namespace kx53 {

namespace {

namespace ssl = boost::asio::ssl;

// A key locked by a passphrase is refused, never asked for on a terminal a
// service does not have.
int noPassphrase(char*, int, int, void*) { return 0; }

class Loader {
public:
    explicit Loader(const WebConfig& config) : m_config(config) {}

    [[noreturn]] void refuse(const char* key, const QString& problem) const
    {
        // OpenSSL's queue would otherwise hold this failure for the next caller.
        ERR_clear_error();
        throw Failure(QStringLiteral("%1: tls_server_config.%2: %3").arg(m_config.file, QLatin1String(key), problem));
    }

    // The reason the system gives, which OpenSSL's "system lib" would hide.
    void readable(const char* key, const QString& path) const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            refuse(key, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    }

    std::unique_ptr<ssl::context> load() const
    {
        const WebTlsConfig& tls = *m_config.tls;
        auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
        SSL_CTX* ctx = context->native_handle();
        SSL_CTX_set_min_proto_version(ctx, tls.minVersion == TlsMinimum::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);

        const QByteArray cert = QFile::encodeName(tls.certFile);
        readable("cert_file", tls.certFile);
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.constData()) != 1)
            refuse("cert_file", QStringLiteral("no PEM certificate in %1").arg(tls.certFile));
        const QByteArray key = QFile::encodeName(tls.keyFile);
        readable("key_file", tls.keyFile);
        // Read apart from its use, so that a key that is not one is told
        // from another certificate's.
        EVP_PKEY* pkey = nullptr;
        if (BIO* bio = BIO_new_file(key.constData(), "r")) {
            pkey = PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr);
            BIO_free(bio);
        }
        if (!pkey)
            refuse("key_file",
                   QStringLiteral("no PEM private key in %1, or one locked by a passphrase").arg(tls.keyFile));
        const bool taken = SSL_CTX_use_PrivateKey(ctx, pkey) == 1 && SSL_CTX_check_private_key(ctx) == 1;
        EVP_PKEY_free(pkey);
        if (!taken)
            refuse("key_file", QStringLiteral("%1 is not the key of cert_file %2").arg(tls.keyFile, tls.certFile));

        if (!tls.clientCaFile.isEmpty()) {
            const QByteArray ca = QFile::encodeName(tls.clientCaFile);
            readable("client_ca_file", tls.clientCaFile);
            if (SSL_CTX_load_verify_locations(ctx, ca.constData(), nullptr) != 1)
                refuse("client_ca_file", QStringLiteral("no PEM certificate in %1").arg(tls.clientCaFile));
            // Named in the request, so that a client holding several
            // certificates sends the one these sign.
            if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca.constData()))
                SSL_CTX_set_client_CA_list(ctx, names);
        }
        // Asking for a certificate makes sessions depend on who the client
        // is: OpenSSL refuses to resume one without a context to tie it to.
        static const unsigned char kSessionContext[] = "kx53 metrics";
        SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
        const auto anyCertificate = [](int, X509_STORE_CTX*) { return 1; };
        switch (tls.clientAuth) {
        case ClientAuth::NoClientCert: SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr); break;
        case ClientAuth::RequestClientCert: SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, anyCertificate); break;
        case ClientAuth::RequireAnyClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, anyCertificate);
            break;
        case ClientAuth::VerifyClientCertIfGiven: SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr); break;
        case ClientAuth::RequireAndVerifyClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            break;
        }
        ERR_clear_error();
        return context;
    }

private:
    const WebConfig& m_config;
};

int costOf(const QByteArray& hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

class OpenSslConnection final : public TlsConnection {
public:
    OpenSslConnection(boost::asio::ip::tcp::socket socket, ssl::context& context)
        : m_stream(boost::beast::tcp_stream(std::move(socket)), context)
    {
    }

    boost::beast::tcp_stream& lowest() override { return boost::beast::get_lowest_layer(m_stream); }
    void handshake(Done done) override
    {
        m_stream.async_handshake(ssl::stream_base::server,
                                 [done = std::move(done)](boost::beast::error_code ec) mutable { done(ec); });
    }
    void readSome(boost::asio::mutable_buffer buffer, Transferred done) override
    {
        m_stream.async_read_some(
            buffer, [done = std::move(done)](boost::beast::error_code ec, std::size_t n) mutable { done(ec, n); });
    }
    void writeSome(boost::asio::const_buffer buffer, Transferred done) override
    {
        m_stream.async_write_some(
            buffer, [done = std::move(done)](boost::beast::error_code ec, std::size_t n) mutable { done(ec, n); });
    }
    bool clientVerified() override
    {
        SSL* handle = m_stream.native_handle();
        return SSL_get0_peer_certificate(handle) && SSL_get_verify_result(handle) == X509_V_OK;
    }
    bool isTruncation(const boost::beast::error_code& ec) const override { return ec == ssl::error::stream_truncated; }

private:
    boost::beast::ssl_stream<boost::beast::tcp_stream> m_stream;
};

std::shared_ptr<const WebSecurity> fromFile(const QString& path)
{
    return std::make_shared<const FileWebSecurity>(readWebConfig(path));
}

// As the module is loaded, or as a program that links the code in starts.
const bool kRegistered = (registerWebSecurity(fromFile), true);

} // namespace

FileWebSecurity::FileWebSecurity(const WebConfig& config) : m_config(config)
{
    if (m_config.tls)
        m_tls = Loader(m_config).load();
    if (!m_config.users.empty()) {
        int cost = 4;
        for (const WebUser& u : m_config.users)
            cost = std::max(cost, costOf(u.hash));
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // Random salt from the system: a stand-in no one can have a password for.
        if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
            throw Failure(QStringLiteral("%1: basic_auth_users: the system's crypt cannot make bcrypt hashes: %2")
                              .arg(m_config.file, QString::fromLocal8Bit(std::strerror(errno))));
        m_standIn = setting;
    }
}

FileWebSecurity::~FileWebSecurity() = default;

std::unique_ptr<TlsConnection> FileWebSecurity::tlsConnection(boost::asio::ip::tcp::socket socket) const
{
    return std::make_unique<OpenSslConnection>(std::move(socket), *m_tls);
}

bool FileWebSecurity::checkPassword(QByteArrayView user, QByteArrayView password) const
{
    const WebUser* found = nullptr;
    for (const WebUser& u : m_config.users)
        if (!found && QByteArrayView(u.name) == user)
            found = &u;
    // crypt() takes a C string: a password with a NUL in it would be checked
    // as its part before the NUL.
    const bool whole = !password.contains('\0');
    const QByteArray& setting = found && whole ? found->hash : m_standIn;
    if (setting.isEmpty())
        return false;
    QByteArray phrase = password.toByteArray();
    // About 32 KiB: too much for the stack of a thread that may be small.
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_rn(phrase.constData(), setting.constData(), data.get(), sizeof(crypt_data));
    const bool same = hashed && std::strlen(hashed) == static_cast<std::size_t>(setting.size())
        && CRYPTO_memcmp(hashed, setting.constData(), static_cast<std::size_t>(setting.size())) == 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    OPENSSL_cleanse(phrase.data(), static_cast<std::size_t>(phrase.size()));
    return found && whole && same;
}

} // namespace kx53

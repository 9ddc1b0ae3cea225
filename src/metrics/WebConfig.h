// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The metrics listener's web configuration (--web.config.file): a YAML file
// in the layout Prometheus exporters read, so that one file, and the habits
// around it, serve the Watcher as they serve the exporters beside it.
//
//   tls_server_config:
//     cert_file: server.pem          # relative names are the file's folder's
//     key_file: server.key
//     client_ca_file: clients-ca.pem
//     client_auth_type: RequireAndVerifyClientCert
//     min_version: TLS13             # TLS12 unless given
//   basic_auth_users:
//     prometheus: $2b$10$...         # a bcrypt hash, never the password
//
// Everything else is refused, naming the key: a key misspelt or one this
// program does not implement must not leave the listener less guarded than
// the operator wrote it.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kx53 {

// As the exporters name them; the order is the strength of the demand.
enum class ClientAuth {
    NoClientCert,
    RequestClientCert,          // asked for, neither required nor checked
    RequireAnyClientCert,       // required, not checked
    VerifyClientCertIfGiven,    // checked when given
    RequireAndVerifyClientCert, // required and checked
};

enum class TlsMinimum { Tls12, Tls13 };

struct WebTlsConfig {
    QString certFile;     // absolute
    QString keyFile;      // absolute
    QString clientCaFile; // absolute; empty: none
    ClientAuth clientAuth = ClientAuth::NoClientCert;
    TlsMinimum minVersion = TlsMinimum::Tls12;
};

struct WebUser {
    QByteArray name;
    QByteArray hash; // bcrypt: $2a$, $2b$ or $2y$
};

struct WebConfig {
    QString file;                    // as given, for the messages about it
    std::optional<WebTlsConfig> tls; // none: plain HTTP
    std::vector<WebUser> users;      // none: no authentication asked
};

// Whether a client certificate this policy takes has been checked against
// the client CA, and so says who the client is.
inline bool verifiesClients(ClientAuth auth)
{
    return auth == ClientAuth::VerifyClientCertIfGiven || auth == ClientAuth::RequireAndVerifyClientCert;
}

// Reads the file. A configuration that cannot be used throws kx53::Failure
// with one line naming the file and the key: "FILE: tls_server_config.
// min_version: \"TLS10\" is not TLS12 or TLS13". No hash is ever quoted.
WebConfig readWebConfig(const QString& path);

// The same from the file's text; relative names are taken from the folder
// of `path`.
WebConfig parseWebConfig(const QByteArray& yaml, const QString& path);

} // namespace kx53

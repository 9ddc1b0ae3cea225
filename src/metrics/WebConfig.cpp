// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/WebConfig.h"

#include "core/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace kx53 {

namespace {

// More than any web configuration needs; a larger file is not one.
constexpr qint64 kWebConfigLimitBytes = 1 << 20;

// A key, a user's name or a value as the file wrote it, quoted in a message:
// bounded, and with nothing in it that a terminal or the journal would take
// for anything but text.
QString shown(const std::string& text)
{
    // The limit counts bytes of the input, not characters of the output: an escaped byte takes
    // four, so 64 bytes can grow to 256 characters between the quotes. The UTF-8 bytes c3 bc come
    // out as \xc3\xbc, since only printable ASCII passes unchanged.
    QString out = QStringLiteral("\"");
    const std::size_t limit = 64;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        // Without the cast a byte from 0x80 up could be negative where char is signed, and would
        // be escaped with the wrong digits.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\')
            out += u'\\' + QChar(c);
        else if (c >= 0x20 && c < 0x7f)
            out += QChar(c);
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QChar(u'0'));
    }
    if (text.size() > limit)
        out += QStringLiteral("...");
    return out + u'"';
}

// Holds the path for the messages and its folder for relative names. read() parses the text and
// checks the top level, then hands each section to readTls() or readUsers(); all of them leave
// through refuse() at the first fault, so a WebConfig comes back whole or not at all.
class Reader {
public:
    explicit Reader(const QString& path) : m_path(path), m_folder(QFileInfo(path).absolutePath()) {}

    [[noreturn]] void refuse(const QString& key, const QString& problem) const
    {
        // The three arguments go in together, in one pass: a "%1" inside the path or a key stays
        // as it is and is not taken for a place to fill.
        throw Failure(QStringLiteral("%1: %2: %3").arg(m_path, key, problem));
    }

    // The keys of a mapping, each once, each one of `known`; a key the
    // exporters know and this program does not is told apart from a typo.
    template <std::size_t N, std::size_t M>
    void checkKeys(const YAML::Node& map, const QString& where, const std::array<const char*, N>& known,
                   const std::array<const char*, M>& notHere) const
    {
        // The mapping is walked entry by entry, because a lookup by name would return one of two
        // equal keys and say nothing of the other. Repetition is tested first, then `known`, then
        // `notHere`: in the TLS section "cipher_suites" is told as not supported, "cert_fil" as
        // unknown.
        std::set<std::string> seen;
        for (const auto& item : map) {
            if (!item.first.IsScalar())
                refuse(where, QStringLiteral("a key that is not a name"));
            const std::string key = item.first.Scalar();
            const QString named = where.isEmpty() ? shown(key) : where + u'.' + shown(key);
            if (!seen.insert(key).second)
                refuse(named, QStringLiteral("given twice"));
            if (std::find_if(known.begin(), known.end(), [&key](const char* k) { return key == k; }) != known.end())
                continue;
            if (std::find_if(notHere.begin(), notHere.end(), [&key](const char* k) { return key == k; })
                != notHere.end())
                refuse(named, QStringLiteral("not supported by kx53"));
            refuse(named, QStringLiteral("unknown key"));
        }
    }

    // A text value; empty when the key is absent or null.
    std::string text(const YAML::Node& map, const char* key, const QString& where) const
    {
        // The node is taken as const, so looking up an absent key only yields an undefined node
        // and adds nothing to the mapping. A key written as "" also gives an empty string, so
        // callers treat absent, null and empty alike.
        const YAML::Node value = map[key];
        if (!value || value.IsNull())
            return {};
        if (!value.IsScalar())
            refuse(where + u'.' + QLatin1String(key), QStringLiteral("not a single value"));
        return value.Scalar();
    }

    // A file's name, absolute: a relative one is taken from the folder of
    // the configuration, wherever the program was started.
    QString file(const std::string& name) const
    {
        // With the configuration at /etc/web/web.yml, "server.pem" becomes /etc/web/server.pem.
        // Only the name is worked out here; whether the file exists is not looked at.
        const QString given = QString::fromStdString(name);
        return QDir::isAbsolutePath(given) ? given : QDir(m_folder).absoluteFilePath(given);
    }

    WebConfig read(const QByteArray& yaml) const
    {
        YAML::Node root;
        try {
            root = YAML::Load(yaml.toStdString());
        } catch (const YAML::Exception& e) {
            // The parser's own words name the fault, never the text around it.
            refuse(QStringLiteral("line %1, column %2").arg(e.mark.line + 1).arg(e.mark.column + 1),
                   QStringLiteral("not YAML: ") + QString::fromStdString(e.msg));
        }
        WebConfig config;
        config.file = m_path;
        if (!root || root.IsNull())
            return config; // an empty file asks for nothing, as with the exporters
        if (!root.IsMap())
            refuse(QStringLiteral("the whole file"), QStringLiteral("not a mapping of keys to values"));
        // The keys are checked before any section is read, so a misspelt section name stops the
        // reading instead of leaving that section out. The empty `where` keeps a leading dot out
        // of the names in the messages.
        checkKeys(root, {}, std::array{"tls_server_config", "basic_auth_users"}, std::array{"http_server_config"});
        // A section whose value is null counts as not given and leaves `tls` unset.
        if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull())
            config.tls = readTls(tls);
        if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull())
            config.users = readUsers(users);
        return config;
    }

private:
    // Returns no value only for an empty mapping, "{}". Any other section either yields a
    // configuration with both certificate and key or is refused.
    std::optional<WebTlsConfig> readTls(const YAML::Node& tls) const
    {
        const QString where = QStringLiteral("tls_server_config");
        if (!tls.IsMap())
            refuse(where, QStringLiteral("not a mapping of keys to values"));
        checkKeys(tls, where, std::array{"cert_file", "key_file", "client_ca_file", "client_auth_type", "min_version"},
                  std::array{"cert", "key", "client_ca", "client_allowed_sans", "cipher_suites", "curve_preferences",
                             "max_version", "prefer_server_cipher_suites"});
        // Comes after the check of the keys and before the demand for a certificate, which an
        // empty section would fail.
        if (tls.size() == 0)
            return std::nullopt;
        WebTlsConfig c;
        const std::string cert = text(tls, "cert_file", where);
        const std::string key = text(tls, "key_file", where);
        // A section without its certificate would otherwise serve plain HTTP
        // while the operator believes the client checks are in force.
        if (cert.empty())
            refuse(where + QStringLiteral(".cert_file"), QStringLiteral("missing: TLS needs a certificate"));
        if (key.empty())
            refuse(where + QStringLiteral(".key_file"), QStringLiteral("missing: TLS needs the certificate's key"));
        c.certFile = file(cert);
        c.keyFile = file(key);
        if (const std::string ca = text(tls, "client_ca_file", where); !ca.empty())
            c.clientCaFile = file(ca);

        // The entries must stand in the order of the enumerators in ClientAuth: the message about
        // a missing client CA uses the policy's number as an index into this table. The match on
        // the names is exact, case included.
        static constexpr std::array<std::pair<const char*, ClientAuth>, 5> kAuth = {{
            {"NoClientCert", ClientAuth::NoClientCert},
            {"RequestClientCert", ClientAuth::RequestClientCert},
            {"RequireAnyClientCert", ClientAuth::RequireAnyClientCert},
            {"VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven},
            {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert},
        }};
        // Without this key the policy stays NoClientCert, which the check on client_ca_file below
        // relies on to catch a CA given with no policy.
        if (const std::string auth = text(tls, "client_auth_type", where); !auth.empty()) {
            const auto found
                = std::find_if(kAuth.begin(), kAuth.end(), [&auth](const auto& a) { return auth == a.first; });
            if (found == kAuth.end())
                refuse(where + QStringLiteral(".client_auth_type"),
                       shown(auth)
                           + QStringLiteral(" is not one of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                                            "VerifyClientCertIfGiven, RequireAndVerifyClientCert"));
            c.clientAuth = found->second;
        }
        // The two checks tie the CA file and the policy together: a policy that verifies needs the
        // file, and the file needs a policy other than NoClientCert. RequestClientCert and
        // RequireAnyClientCert pass with or without it.
        if (verifiesClients(c.clientAuth) && c.clientCaFile.isEmpty())
            refuse(where + QStringLiteral(".client_ca_file"),
                   QStringLiteral("missing: client_auth_type %1 checks client certificates against it")
                       .arg(QLatin1String(kAuth[static_cast<std::size_t>(c.clientAuth)].first)));
        if (!c.clientCaFile.isEmpty() && c.clientAuth == ClientAuth::NoClientCert)
            refuse(where + QStringLiteral(".client_auth_type"),
                   QStringLiteral("missing: client_ca_file is given, but no client certificate is asked for"));

        if (const std::string version = text(tls, "min_version", where); !version.empty()) {
            if (version == "TLS12")
                c.minVersion = TlsMinimum::Tls12;
            else if (version == "TLS13")
                c.minVersion = TlsMinimum::Tls13;
            else
                refuse(where + QStringLiteral(".min_version"),
                       shown(version) + QStringLiteral(" is not TLS12 or TLS13"));
        }
        return c;
    }

    // User names are free text, so checkKeys() with its fixed lists does not fit; repeated names
    // are caught here with a set of their own. The users keep the order in which the mapping
    // yields them.
    std::vector<WebUser> readUsers(const YAML::Node& users) const
    {
        const QString where = QStringLiteral("basic_auth_users");
        if (!users.IsMap())
            refuse(where, QStringLiteral("not a mapping of user names to bcrypt hashes"));
        std::vector<WebUser> out;
        std::set<std::string> seen;
        for (const auto& item : users) {
            if (!item.first.IsScalar() || item.first.Scalar().empty())
                refuse(where, QStringLiteral("a user without a name"));
            const std::string name = item.first.Scalar();
            const QString named = where + u'.' + shown(name);
            if (!seen.insert(name).second)
                refuse(named, QStringLiteral("given twice"));
            // The name goes before the first colon of a Basic credential.
            if (name.find(':') != std::string::npos)
                refuse(named, QStringLiteral("a user name cannot hold \":\""));
            // The message carries the user's name but not the value, which might be a password
            // written by mistake.
            if (!item.second.IsScalar() || !isBcrypt(item.second.Scalar()))
                refuse(named,
                       QStringLiteral("not a bcrypt hash ($2a$, $2b$ or $2y$, a cost of 04 to 31, 53 more "
                                      "characters): htpasswd -nBC 10 USER makes one"));
            out.push_back({QByteArray::fromStdString(name), QByteArray::fromStdString(item.second.Scalar())});
        }
        return out;
    }

    // Checks the form only, not whether a password fits. The later reading of the cost from
    // characters 4 and 5 of the hash depends on this having passed.
    static bool isBcrypt(const std::string& h)
    {
        // The length is tested first, which keeps every index below within the string. In
        // "$2b$10$" the variant is at 2, the cost at 4 and 5, and the dollar signs at 0, 3 and 6;
        // these 7 characters and the 53 after them make 60.
        if (h.size() != 60 || h.compare(0, 2, "$2") != 0 || (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') || h[3] != '$'
            || h[6] != '$')
            return false;
        if (h[4] < '0' || h[4] > '3' || h[5] < '0' || h[5] > '9')
            return false;
        // "10" gives 1 * 10 + 0 = 10. The digit test above still lets 00 to 03 and 32 to 39
        // through, and the range refuses them.
        const int cost = (h[4] - '0') * 10 + (h[5] - '0');
        if (cost < 4 || cost > 31)
            return false;
        return std::all_of(h.begin() + 7, h.end(), [](char c) {
            return c == '.' || c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    }

    QString m_path;
    QString m_folder;
};

} // namespace

WebConfig parseWebConfig(const QByteArray& yaml, const QString& path) { return Reader(path).read(yaml); }

WebConfig readWebConfig(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("%1: cannot read the web configuration: %2").arg(path, f.errorString()));
    // A file of exactly 1048576 bytes still passes; one byte more is refused before anything is
    // read.
    if (f.size() > kWebConfigLimitBytes)
        throw Failure(QStringLiteral("%1: not a web configuration: larger than 1 MiB").arg(path));
    const QByteArray yaml = f.read(kWebConfigLimitBytes + 1);
    // read() returns an empty array on failure as well as for an empty file. Without this check a
    // failed read would be parsed as an empty configuration, meaning plain HTTP and no users.
    if (f.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("%1: cannot read the web configuration: %2").arg(path, f.errorString()));
    return parseWebConfig(yaml, path);
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
// The web configuration as an operator writes it, and as an operator gets it
// wrong: every refusal is one line naming the file and the key, and quotes
// nothing secret.
#include "WebTestSupport.h"
#include "core/Failure.h"
#include "metrics/WebConfig.h"
#include "metrics/WebFiles.h"
#include "support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kx53::ClientAuth;
using kx53::TlsMinimum;
using kx53::WebSecurity;

namespace {

class WebConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(certs.error(), QString());
        ASSERT_TRUE(certs.makeSelfSigned()) << certs.error().toStdString();
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("certs")));
        for (const auto& [from, to] :
             {std::pair{certs.serverCertificateFile(), "certs/site.pem"},
              std::pair{certs.serverKeyFile(), "certs/site.key"}, std::pair{certs.caFile(), "certs/ca.pem"},
              std::pair{certs.selfSignedKeyFile(), "certs/other.key"}})
            ASSERT_TRUE(QFile::copy(from, dir.filePath(QLatin1String(to))));
        // What a wrong file holds must never reach a message.
        write("certs/garbage.pem", "-----BEGIN PRIVATE KEY-----\nSECRET-BYTES-OF-A-KEY\n-----END PRIVATE KEY-----\n");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"pkey", "-in", dir.filePath("certs/site.key"), "-aes256", "-passout", "pass:hunter2-passphrase",
                       "-out", dir.filePath("certs/locked.key")});
        ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    }

    void write(const char* name, const QByteArray& text)
    {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // The configuration at web.yml, read and its files loaded; the refusal's
    // message, or empty.
    QString refusal(const QByteArray& yaml)
    {
        write("web.yml", yaml);
        try {
            kx53::FileWebSecurity(kx53::readWebConfig(dir.filePath(QStringLiteral("web.yml"))));
        } catch (const kx53::Failure& e) {
            return e.message();
        }
        return {};
    }

    QTemporaryDir dir;
    kx53::test::TestCertificates certs;
};

const QByteArray kTls = "tls_server_config:\n  cert_file: certs/site.pem\n  key_file: certs/site.key\n";

} // namespace

TEST_F(WebConfigTest, EachRefusalIsOneLineNamingTheFileAndTheKeyAndNoSecret)
{
    const QByteArray hash = kx53::test::bcryptHash("pw");
    struct Case {
        const char* name;
        QByteArray yaml;
        QString says; // after "FILE: "
    };
    const QString here = dir.path();
    const std::vector<Case> cases = {
        {"a key misspelt", "tls_server_confg:\n  cert_file: a.pem\n", "\"tls_server_confg\": unknown key"},
        {"a key of the format not implemented", kTls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
         "tls_server_config.\"cipher_suites\": not supported by kx53"},
        {"a section not implemented", "http_server_config:\n  http2: false\n",
         "\"http_server_config\": not supported by kx53"},
        {"a client auth type unknown", kTls + "  client_auth_type: Sometimes\n",
         "tls_server_config.client_auth_type: \"Sometimes\" is not one of NoClientCert, RequestClientCert, "
         "RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
        {"a version below TLS 1.2", kTls + "  min_version: TLS11\n",
         "tls_server_config.min_version: \"TLS11\" is not TLS12 or TLS13"},
        {"a key given twice", kTls + "  min_version: TLS12\n  min_version: TLS13\n",
         "tls_server_config.\"min_version\": given twice"},
        {"a certificate without its key", "tls_server_config:\n  cert_file: certs/site.pem\n",
         "tls_server_config.key_file: missing: TLS needs the certificate's key"},
        {"client checks without a CA", kTls + "  client_auth_type: RequireAndVerifyClientCert\n",
         "tls_server_config.client_ca_file: missing: client_auth_type RequireAndVerifyClientCert checks client "
         "certificates against it"},
        {"a CA that asks for nothing", kTls + "  client_ca_file: certs/ca.pem\n",
         "tls_server_config.client_auth_type: missing: client_ca_file is given, but no client certificate is "
         "asked for"},
        {"a certificate that is not there",
         "tls_server_config:\n  cert_file: nowhere.pem\n  key_file: certs/site.key\n",
         QStringLiteral("tls_server_config.cert_file: cannot read %1/nowhere.pem: No such file or directory")
             .arg(here)},
        {"a certificate that is not one", "tls_server_config:\n  cert_file: certs/garbage.pem\n  key_file: x\n",
         QStringLiteral("tls_server_config.cert_file: no PEM certificate in %1/certs/garbage.pem").arg(here)},
        {"a key that is not one", "tls_server_config:\n  cert_file: certs/site.pem\n  key_file: certs/garbage.pem\n",
         QStringLiteral("tls_server_config.key_file: no PEM private key in %1/certs/garbage.pem, or one locked by a "
                        "passphrase")
             .arg(here)},
        {"a key locked by a passphrase, never asked for",
         "tls_server_config:\n  cert_file: certs/site.pem\n  key_file: certs/locked.key\n",
         QStringLiteral("tls_server_config.key_file: no PEM private key in %1/certs/locked.key, or one locked by a "
                        "passphrase")
             .arg(here)},
        {"another certificate's key", "tls_server_config:\n  cert_file: certs/site.pem\n  key_file: certs/other.key\n",
         QStringLiteral("tls_server_config.key_file: %1/certs/other.key is not the key of cert_file %1/certs/site.pem")
             .arg(here)},
        {"a client CA that is not one",
         kTls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: certs/garbage.pem\n",
         QStringLiteral("tls_server_config.client_ca_file: no PEM certificate in %1/certs/garbage.pem").arg(here)},
        {"a password where the hash goes", "basic_auth_users:\n  alice: my-plain-password\n",
         "basic_auth_users.\"alice\": not a bcrypt hash ($2a$, $2b$ or $2y$, a cost of 04 to 31, 53 more "
         "characters): htpasswd -nBC 10 USER makes one"},
        {"a hash of another kind",
         "basic_auth_users:\n  bob: "
         "$6$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5KiA2/jctKu9YterLp8wwnSq.qc.eoxqOmSuNp2xS0ktL3nh/\n",
         "basic_auth_users.\"bob\": not a bcrypt hash"},
        {"bcrypt's variant that libraries refuse", "basic_auth_users:\n  carol: \"$2x" + hash.mid(3) + "\"\n",
         "basic_auth_users.\"carol\": not a bcrypt hash"},
        {"a bcrypt hash cut short", "basic_auth_users:\n  dave: \"" + hash.left(50) + "\"\n",
         "basic_auth_users.\"dave\": not a bcrypt hash"},
        {"a user given twice", "basic_auth_users:\n  alice: \"" + hash + "\"\n  alice: \"" + hash + "\"\n",
         "basic_auth_users.\"alice\": given twice"},
        {"a name a credential cannot carry", "basic_auth_users:\n  \"a:b\": \"" + hash + "\"\n",
         "basic_auth_users.\"a:b\": a user name cannot hold \":\""},
        {"a name with a line break, quoted", "basic_auth_users:\n  \"x\\ny\": nothing\n",
         "basic_auth_users.\"x\\x0ay\": not a bcrypt hash"},
        {"not YAML", "tls_server_config: [unclosed\n", "line 2, column 1: not YAML: "},
        {"a list", "- tls_server_config\n", "the whole file: not a mapping of keys to values"},
    };
    const QString prefix = dir.filePath(QStringLiteral("web.yml")) + QStringLiteral(": ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString why = refusal(c.yaml);
        EXPECT_TRUE(why.startsWith(prefix + c.says)) << why.toStdString();
        EXPECT_FALSE(why.contains(u'\n')) << why.toStdString();
        for (const QByteArray& secret : {QByteArray("SECRET-BYTES"), QByteArray("my-plain-password"), hash.mid(7, 22),
                                         QByteArray("saltsalt"), QByteArray("hunter2")})
            EXPECT_FALSE(why.contains(QLatin1String(secret))) << why.toStdString();
    }
}

TEST_F(WebConfigTest, FilesAreTheConfigurationFoldersAndEveryBcryptVariantChecksItsPassword)
{
    const QByteArray a = kx53::test::bcryptHash("alpha", 4, "$2a$");
    const QByteArray b = kx53::test::bcryptHash("bravo", 5, "$2b$");
    const QByteArray y = kx53::test::bcryptHash("yankee", 4, "$2y$");
    ASSERT_TRUE(a.startsWith("$2a$04$") && b.startsWith("$2b$05$") && y.startsWith("$2y$04$"));
    write("web.yml",
          kTls
              + "  client_ca_file: certs/ca.pem\n  client_auth_type: RequireAndVerifyClientCert\n"
                "  min_version: TLS13\nbasic_auth_users:\n  ann: "
              + a + "\n  ben: '" + b + "'\n  \"yu\": \"" + y + "\"\n");
    // Started elsewhere: the names are still the configuration's folder's.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QDir::rootPath()));
    const kx53::WebConfig config = kx53::readWebConfig(dir.filePath(QStringLiteral("web.yml")));
    QDir::setCurrent(cwd);
    ASSERT_TRUE(config.tls);
    EXPECT_EQ(config.tls->certFile, dir.filePath(QStringLiteral("certs/site.pem")));
    EXPECT_EQ(config.tls->keyFile, dir.filePath(QStringLiteral("certs/site.key")));
    EXPECT_EQ(config.tls->clientCaFile, dir.filePath(QStringLiteral("certs/ca.pem")));
    EXPECT_EQ(config.tls->clientAuth, ClientAuth::RequireAndVerifyClientCert);
    EXPECT_EQ(config.tls->minVersion, TlsMinimum::Tls13);

    const kx53::FileWebSecurity security(config);
    EXPECT_TRUE(security.tls());
    EXPECT_TRUE(security.verifiesClients());
    struct Case {
        QByteArray user;
        QByteArray password;
        bool passes;
    };
    const Case cases[] = {
        {"ann", "alpha", true},     {"ben", "bravo", true}, {"yu", "yankee", true},
        {"ann", "bravo", false},    {"ben", "", false},     {"Ann", "alpha", false},
        {"nobody", "alpha", false}, {"", "", false},        {"yu", QByteArray("yankee\0x", 8), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(security.checkPassword(c.user, c.password), c.passes)
            << c.user.constData() << " " << c.password.constData();
}

TEST_F(WebConfigTest, AnEmptyFileAsksForNothingAndAFileThatCannotBeReadIsRefused)
{
    write("web.yml", "");
    const kx53::WebConfig empty = kx53::readWebConfig(dir.filePath(QStringLiteral("web.yml")));
    EXPECT_FALSE(empty.tls);
    EXPECT_TRUE(empty.users.empty());
    write("web.yml", "tls_server_config:\nbasic_auth_users: {}\n");
    const kx53::FileWebSecurity nothing(kx53::readWebConfig(dir.filePath(QStringLiteral("web.yml"))));
    EXPECT_FALSE(nothing.tls());
    EXPECT_FALSE(nothing.asksForUsers());

    const QString missing = dir.filePath(QStringLiteral("missing.yml"));
    try {
        kx53::readWebConfig(missing);
        ADD_FAILURE() << "a missing file was read";
    } catch (const kx53::Failure& e) {
        EXPECT_EQ(e.message(),
                  missing + QStringLiteral(": cannot read the web configuration: No such file or directory"));
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// What a read over https trusts: a pinned certificate as itself, at its host
// and port only, and never as an authority for another; an authority file's
// certificates for what they signed. The certificates are made by openssl
// for the test; the peers are loopback servers speaking TLS.
#include "net/HttpClient.h"
#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

#include <QBuffer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kx53;
using namespace kx53::test;

namespace {

HttpResult fetch(HttpClient& client, const HttpRequest& request, QIODevice* output)
{
    std::optional<HttpResult> result;
    const auto connection
        = QObject::connect(&client, &HttpClient::finished, [&result](const HttpResult& r) { result = r; });
    client.start(request, output);
    const bool inTime = QTest::qWaitFor([&result] { return result.has_value(); }, 120000);
    QObject::disconnect(connection);
    if (!inTime)
        throw std::runtime_error("the read did not end");
    return *result;
}

QSslCertificate certificateOf(const QString& file)
{
    const QList<QSslCertificate> all = QSslCertificate::fromPath(file);
    return all.isEmpty() ? QSslCertificate() : all.first();
}

class CertificatePins : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(certificates.error(), QString());
        ASSERT_TRUE(certificates.makeSelfSigned()) << certificates.error().toStdString();
        ASSERT_TRUE(certificates.makeSignedByDevice()) << certificates.error().toStdString();
        ASSERT_TRUE(certificates.makeExpired()) << certificates.error().toStdString();
        device = certificateOf(certificates.selfSignedFile());
        ASSERT_FALSE(device.isNull());
    }

    // A TLS peer on address presenting the certificate of the given files.
    LoopbackServer& serve(const QString& certificate, const QString& key,
                          const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        servers.push_back(std::make_unique<LoopbackServer>(address));
        LoopbackServer& s = *servers.back();
        EXPECT_TRUE(s.listening()) << address.toString().toStdString();
        EXPECT_EQ(s.useTls(certificate, key), QString());
        return s;
    }

    TestCertificates certificates;
    QSslCertificate device;
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    HttpClient client;
};

} // namespace

TEST_F(CertificatePins, APinTrustsItsCertificateAsItselfAtItsHostAndPortOnly)
{
    LoopbackServer& pinned = serve(certificates.selfSignedFile(), certificates.selfSignedKeyFile());
    LoopbackServer& samePeerOtherPort = serve(certificates.selfSignedFile(), certificates.selfSignedKeyFile());
    LoopbackServer& signedByDevice = serve(certificates.signedByDeviceFile(), certificates.signedByDeviceKeyFile());
    LoopbackServer& unnamed = serve(certificates.selfSignedFile(), certificates.selfSignedKeyFile(),
                                    QHostAddress(QStringLiteral("127.0.0.2")));
    LoopbackServer& expired = serve(certificates.expiredFile(), certificates.expiredKeyFile());
    LoopbackServer& site = serve(certificates.serverCertificateFile(), certificates.serverKeyFile());
    const QSslCertificate authority = certificateOf(certificates.caFile());
    ASSERT_FALSE(authority.isNull());

    const auto pin = [](const QString& host, const LoopbackServer& s, const QSslCertificate& c) {
        return CertificatePin{host, s.port(), c};
    };
    const CertificatePin keptWithoutHost{QString(), 0, device};
    struct Case {
        const char* name;
        LoopbackServer* server;
        QString host;
        TrustSettings trust;
        QString refusedFor; // empty: the page is read
    };
    const QString untrusted = QStringLiteral("self-signed");
    const QString noIssuer = QStringLiteral("issuer certificate");
    const Case cases[] = {
        {"pinned, at its host and port", &pinned, "localhost", {{}, {pin("localhost", pinned, device)}}, {}},
        {"the host written in another case", &pinned, "LocalHost", {{}, {pin("localhost", pinned, device)}}, {}},
        {"the same certificate at another port",
         &samePeerOtherPort,
         "localhost",
         {{}, {pin("localhost", pinned, device)}},
         untrusted},
        {"the same peer by another of its names",
         &pinned,
         "127.0.0.1",
         {{}, {pin("localhost", pinned, device)}},
         untrusted},
        {"a certificate signed with the pinned one's key",
         &signedByDevice,
         "localhost",
         {{}, {pin("localhost", signedByDevice, device)}},
         noIssuer},
        {"the same, with the entry kept without its host",
         &signedByDevice,
         "localhost",
         {{}, {keptWithoutHost}},
         noIssuer},
        {"pinned at an address its names do not cover",
         &unnamed,
         "127.0.0.2",
         {{}, {pin("127.0.0.2", unnamed, device)}},
         {}},
        // A file that kept the entry from before it was bound: the binding wins.
        {"pinned there, and also kept without its host",
         &unnamed,
         "127.0.0.2",
         {{}, {pin("127.0.0.2", unnamed, device), keptWithoutHost}},
         {}},
        {"kept without its host, at a name it carries", &pinned, "localhost", {{}, {keptWithoutHost}}, {}},
        {"kept without its host, at an address it does not name",
         &unnamed,
         "127.0.0.2",
         {{}, {keptWithoutHost}},
         QStringLiteral("host name did not match")},
        {"pinned, but expired",
         &expired,
         "localhost",
         {{}, {pin("localhost", expired, certificateOf(certificates.expiredFile()))}},
         QStringLiteral("expired")},
        {"an authority vouches for what it signed", &site, "localhost", {{authority}, {}}, {}},
        {"without the authority", &site, "localhost", {}, noIssuer},
        {"the authority pinned vouches for nothing",
         &site,
         "localhost",
         {{}, {pin("localhost", site, authority)}},
         noIssuer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.server->enqueue(Reply::http(200, "OK", "page"));
        const int before = c.server->connectionCount();
        HttpRequest request;
        request.url = QStringLiteral("https://%1:%2/s.htm").arg(c.host).arg(c.server->port());
        request.trust = c.trust;
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        const HttpResult r = fetch(client, request, &output);

        ASSERT_EQ(c.server->connectionCount(), before + 1);
        ASSERT_TRUE(r.peerCertificate.has_value());
        if (c.refusedFor.isEmpty()) {
            EXPECT_FALSE(r.failed()) << r.failureText.toStdString();
            EXPECT_EQ(output.data(), "page");
            EXPECT_FALSE(r.certificateRefused);
        } else {
            EXPECT_EQ(r.failure, HttpFailureKind::Tls);
            EXPECT_TRUE(r.certificateRefused);
            EXPECT_TRUE(r.failureText.contains(c.refusedFor, Qt::CaseInsensitive)) << r.failureText.toStdString();
            EXPECT_TRUE(output.data().isEmpty());
            // The request never went to the peer that was not trusted.
            EXPECT_TRUE(c.server->requests().at(before).isEmpty());
        }
        EXPECT_EQ(*r.peerCertificate,
                  certificateOf(c.server == &signedByDevice ? certificates.signedByDeviceFile()
                                    : c.server == &expired  ? certificates.expiredFile()
                                    : c.server == &site     ? certificates.serverCertificateFile()
                                                            : certificates.selfSignedFile()));
    }
}

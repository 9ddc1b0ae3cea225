// SPDX-License-Identifier: GPL-3.0-or-later
// What the first https read costs now that the TLS library loads with it
// rather than at start: in a fresh process, one read over http (which must
// leave the library unloaded), then two reads over https from a site in
// another process, each timed (wall and this process's CPU) with the resident
// memory after it. The client and its settings are the read cycle's own.
//
// Usage: kx53-firstuse --http HOST:PORT --https HOST:PORT --ca FILE
// Prints "key value" lines: http-us, tls-after-http (0/1), https1-us,
// https1-cpu-us, https2-us, https2-cpu-us, rss-start-kib, rss-http-kib,
// rss-https1-kib, rss-https2-kib.
#include "FetchAndWait.h"
#include "ProcStatus.h"
#include "net/HttpClient.h"
#include "settings/TrustedCertificates.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <stdexcept>

namespace {

bool tlsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return true;
    const QByteArray all = maps.readAll();
    return all.contains("/libssl.so") || all.contains("/libcrypto.so") || all.contains("opensslbackend");
}

QString argument(const QStringList& args, const QString& name)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

struct Timed {
    std::int64_t wallUs;
    std::int64_t cpuUs;
};

// One read into memory; throws when it brought no page.
Timed read(kx53::HttpClient& client, const QString& url, kx53::TrustSettings& trust,
           const std::function<void()>& before = {})
{
    QBuffer page;
    page.open(QIODevice::WriteOnly);
    const std::int64_t w0 = kx53::bench::wallMicroseconds();
    const std::int64_t c0 = kx53::bench::cpuMicroseconds();
    if (before)
        before();
    kx53::HttpRequest request;
    request.url = url;
    request.trust = trust;
    const kx53::HttpResult result = kx53::bench::fetchAndWait(client, request, &page);
    const Timed t{kx53::bench::wallMicroseconds() - w0, kx53::bench::cpuMicroseconds() - c0};
    if (result.thrown)
        std::rethrow_exception(result.thrown);
    if (result.failed())
        throw std::runtime_error(result.failureText.toStdString());
    if (result.statusCode != 200 || page.data().isEmpty())
        throw std::runtime_error("no page from " + url.toStdString());
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString http = argument(args, QStringLiteral("--http"));
    const QString https = argument(args, QStringLiteral("--https"));
    const QString ca = argument(args, QStringLiteral("--ca"));
    if (http.isEmpty() || https.isEmpty() || ca.isEmpty()) {
        std::fprintf(stderr, "usage: kx53-firstuse --http HOST:PORT --https HOST:PORT --ca FILE\n");
        return 2;
    }
    try {
        kx53::HttpClient client;
        const auto rssStart = kx53::bench::procMemory().rssKiB;
        kx53::TrustSettings trust;
        const Timed plain = read(client, QStringLiteral("http://") + http + QLatin1Char('/'), trust);
        const auto rssHttp = kx53::bench::procMemory().rssKiB;
        const bool tlsAfterHttp = tlsLoaded();
        // The device certificate is read with the first https read, as an
        // operator's TrustedCertificate would be had it waited for it.
        const QString url = QStringLiteral("https://") + https + QStringLiteral("/status.htm");
        const Timed first = read(client, url, trust, [&] {
            QString problem;
            trust.authorities = kx53::loadAuthorityFile(ca, problem);
            if (!problem.isEmpty())
                throw std::runtime_error(problem.toStdString());
        });
        const auto rssFirst = kx53::bench::procMemory().rssKiB;
        const Timed second = read(client, url, trust);
        const auto rssSecond = kx53::bench::procMemory().rssKiB;
        std::printf("http-us %lld\ntls-after-http %d\nhttps1-us %lld\nhttps1-cpu-us %lld\nhttps2-us %lld\n"
                    "https2-cpu-us %lld\nrss-start-kib %lld\nrss-http-kib %lld\nrss-https1-kib %lld\n"
                    "rss-https2-kib %lld\n",
                    static_cast<long long>(plain.wallUs), tlsAfterHttp ? 1 : 0, static_cast<long long>(first.wallUs),
                    static_cast<long long>(first.cpuUs), static_cast<long long>(second.wallUs),
                    static_cast<long long>(second.cpuUs), static_cast<long long>(rssStart),
                    static_cast<long long>(rssHttp), static_cast<long long>(rssFirst),
                    static_cast<long long>(rssSecond));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx53-firstuse: %s\n", e.what());
        return 1;
    }
    return 0;
}

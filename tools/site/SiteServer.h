// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A deliberately small HTTP/1.0 and 1.1 server: one request per connection,
// answered and closed. Any path serves the status page except the control
// path, which reads and changes the settings while the site runs.
#include "SitePage.h"

#include <QHostAddress>
#include <QObject>
#include <random>

class QTcpServer;
class QTcpSocket;

namespace kx53::site {

class SiteServer : public QObject {
    Q_OBJECT

public:
    // Longest request header we read before giving up with 400.
    static constexpr qsizetype kMaxRequestHeaderBytes = 16 * 1024;

    explicit SiteServer(SiteSettings settings = {}, Clock clock = machineNow,
                        std::uint64_t seed = std::random_device{}(), QObject* parent = nullptr);
    ~SiteServer() override;

    // Serves https from now on, with the certificate (chain) and private key
    // in these PEM files; to be called before listen(). Returns why not, or
    // empty when it will.
    QString useTls(const QString& certificateFile, const QString& keyFile);
    bool tls() const { return m_tls; }

    // Loopback unless another address is named; port 0 picks a free one.
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    QHostAddress address() const;
    quint16 port() const;
    QString errorString() const;

    const SiteSettings& settings() const { return m_settings; }
    void setSettings(const SiteSettings& settings) { m_settings = settings; }

Q_SIGNALS:
    // One line per request, e.g. "2026-12-15 17:30:01 GET / 200 612 bytes".
    void requestServed(const QString& line);

private:
    struct Request;
    struct Connection;
    void acceptConnections();
    void readRequest(QTcpSocket* socket, Connection& connection);
    void answer(QTcpSocket* socket, const Request& request);
    void answerPage(QTcpSocket* socket, const Request& request);
    void answerControl(QTcpSocket* socket, const Request& request);
    void send(QTcpSocket* socket, const Request& request, int status,
              const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body, bool chunked = false);
    void sendBadRequest(QTcpSocket* socket, const Request& request, int status, const QByteArray& reason);
    void log(const Request& request, const QString& outcome);
    QByteArray hostForLocation(QTcpSocket* socket, const Request& request) const;

    QTcpServer* m_server;
    bool m_tls = false;
    SiteSettings m_settings;
    Clock m_clock;
    std::mt19937_64 m_random;
};

} // namespace kx53::site

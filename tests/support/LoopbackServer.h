// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted HTTP peer on 127.0.0.1 (or another local address) for tests,
// over TLS on request. Each accepted connection takes
// the next queued Reply; once the request header's empty line has arrived it
// plays the reply's steps (byte chunks, timer-driven pauses) and then closes,
// resets or stalls the connection. The raw bytes received on every connection
// are kept in the order the connections came in.
//
//   LoopbackServer server;
//   server.enqueue(Reply::http(200, "OK", "hello"));
//   client.url = "http://" + server.address("/page.htm");
//   ...
//   EXPECT_EQ(server.requests().at(0), "GET /page.htm HTTP/1.0\r\n...");
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace kx53::test {

struct Reply {
    enum class End { Close, Reset, Stall };

    struct Step {
        QByteArray bytes;
        qint64 times = 1; // > 1: streamed as the peer takes it, never buffered whole
        int pauseMs = 0;  // a step with no bytes waits this long
    };

    std::vector<Step> steps;
    End end = End::Close;

    // Sends bytes as they are, then closes.
    static Reply raw(QByteArray bytes);
    // "HTTP/1.0 <status> <reason>", a Content-Length, the extra header lines
    // (each ended by CR LF), the empty line and the body; then closes.
    static Reply http(int status, const QByteArray& reason, const QByteArray& body = {},
                      const QByteArray& extraHeaderLines = {});
    // A redirection reply (HTTP/1.0 302) to location.
    static Reply redirect(const QByteArray& location, int status = 302);

    Reply& send(QByteArray bytes);
    Reply& sendRepeated(QByteArray block, qint64 times);
    Reply& pause(int ms);
    Reply& thenClose();
    Reply& thenReset(); // abortive close: the peer sees a reset, not an orderly end
    Reply& thenStall(); // keeps the connection open and silent until the server goes
};

class LoopbackServer : public QObject {
public:
    explicit LoopbackServer(QObject* parent = nullptr);
    // On another address, which the machine may not have: see listening().
    explicit LoopbackServer(const QHostAddress& address, QObject* parent = nullptr);
    ~LoopbackServer() override;

    bool listening() const;
    quint16 port() const;
    // "127.0.0.1:<port>" (or "[::1]:<port>") followed by path, as an operator would type it.
    QString address(const QString& path = QStringLiteral("/")) const;
    // Speaks TLS from the next connection on, presenting the certificate
    // with its key (PEM files). Empty when both were taken; else why not.
    QString useTls(const QString& certificateFile, const QString& keyFile);

    // Answers the next connection. A connection with nothing queued gets an
    // empty reply: it is closed once its request has arrived.
    void enqueue(Reply reply);
    // The raw bytes received on each connection, in order of arrival.
    const QList<QByteArray>& requests() const { return m_requests; }
    int connectionCount() const { return static_cast<int>(m_requests.size()); }
    // Connections whose peer has gone (closed or reset) so far.
    int closedByPeer() const { return m_closedByPeer; }

private:
    struct Connection;
    void accept();
    void advance(Connection& c);

    class Listener;
    Listener* m_server;
    std::deque<Reply> m_queue;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QList<QByteArray> m_requests;
    int m_closedByPeer = 0;
};

// A port on 127.0.0.1 where nothing listens: a connection to it is refused.
quint16 unusedLoopbackPort();

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopbackServer.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

#include <sys/socket.h>

namespace kx53::test {

namespace {

// A streamed step keeps at most this much waiting in the socket, so that a
// huge body never sits in memory whole.
constexpr qint64 kStreamHighWater = 1024 * 1024;

// 302 takes the default, as does any status not listed.
QByteArray redirectReason(int status)
{
    switch (status) {
    case 301: return "Moved Permanently";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "Found";
    }
}

} // namespace

// One step, and the end stays at Close, the default, unless the caller chains another.
Reply Reply::raw(QByteArray bytes)
{
    Reply r;
    r.send(std::move(bytes));
    return r;
}

Reply Reply::http(int status, const QByteArray& reason, const QByteArray& body, const QByteArray& extraHeaderLines)
{
    // The body "hello" gives "Content-Length: 5". The extra lines stand directly before the empty
    // line, so one without its CR LF would run into it and leave the header unfinished.
    return raw("HTTP/1.0 " + QByteArray::number(status) + ' ' + reason
               + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaderLines + "\r\n" + body);
}

Reply Reply::redirect(const QByteArray& location, int status)
{
    return http(status, redirectReason(status), "moved elsewhere", "Location: " + location + "\r\n");
}

Reply& Reply::send(QByteArray bytes)
{
    steps.push_back({std::move(bytes), 1, 0});
    return *this;
}

Reply& Reply::sendRepeated(QByteArray block, qint64 times)
{
    steps.push_back({std::move(block), times, 0});
    return *this;
}

Reply& Reply::pause(int ms)
{
    // advance() knows a pause by empty bytes with a positive time; pause(0) is merely an empty
    // write and holds nothing up.
    steps.push_back({{}, 1, ms});
    return *this;
}

Reply& Reply::thenClose()
{
    end = End::Close;
    return *this;
}

Reply& Reply::thenReset()
{
    end = End::Reset;
    return *this;
}

Reply& Reply::thenStall()
{
    end = End::Stall;
    return *this;
}

// Hands out plain sockets, or sockets that begin a TLS handshake as server
// once a certificate is given: made only then, since a QSslSocket loads the
// TLS library, which tests of plain reads check stays unloaded.
class LoopbackServer::Listener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    // useTls() sets certificate and key together, so testing the certificate is enough before the
    // key is read.
    std::optional<QSslCertificate> certificate;
    std::optional<QSslKey> key;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!certificate) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(*certificate);
        socket->setPrivateKey(*key);
        socket->startServerEncryption();
        // Without this nextPendingConnection() would never return the socket. The handshake may
        // still be running; accept() treats both kinds of socket alike.
        addPendingConnection(socket);
    }
};

// How far one connection has got. Each is held by unique_ptr until the server goes, so the
// pointers in the signal handlers stay valid while m_connections grows.
struct LoopbackServer::Connection {
    QTcpSocket* socket = nullptr;
    qsizetype index = 0;
    Reply reply;
    std::size_t step = 0;
    qint64 repeatsSent = 0;
    bool started = false;
    // Stops bytesWritten from playing the next step before the pause is over.
    bool pausing = false;
    // Set once either side is closing, so that nothing more is played and a close by the server is
    // not counted as the peer's.
    bool ending = false;
};

LoopbackServer::LoopbackServer(QObject* parent) : LoopbackServer(QHostAddress(QHostAddress::LocalHost), parent)
{
    if (!listening())
        qFatal("LoopbackServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
}

LoopbackServer::LoopbackServer(const QHostAddress& address, QObject* parent)
    : QObject(parent), m_server(new Listener(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
    m_server->listen(address, 0);
}

bool LoopbackServer::listening() const { return m_server->isListening(); }

// Nothing is stored until both files have been read, so a failure leaves the server as it was. The
// key must be an EC key.
QString LoopbackServer::useTls(const QString& certificateFile, const QString& keyFile)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
    if (certificates.isEmpty())
        return QStringLiteral("no certificate in ") + certificateFile;
    QFile keyPem(keyFile);
    if (!keyPem.open(QIODevice::ReadOnly))
        return keyPem.errorString();
    const QSslKey key(&keyPem, QSsl::Ec);
    if (key.isNull())
        return QStringLiteral("no EC key in ") + keyFile;
    m_server->certificate = certificates.first();
    m_server->key = key;
    return {};
}

LoopbackServer::~LoopbackServer()
{
    for (auto& c : m_connections) {
        // Comes before abort(), which emits disconnected and would otherwise count this as a close
        // by the peer.
        disconnect(c->socket, nullptr, this, nullptr);
        c->socket->abort();
        delete c->socket;
    }
}

quint16 LoopbackServer::port() const { return m_server->serverPort(); }

QString LoopbackServer::address(const QString& path) const
{
    const QHostAddress host = m_server->serverAddress();
    // An IPv6 address needs brackets to keep its colons apart from the port's, as in
    // "[::1]:8080/".
    const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
        : host.toString();
    return name + QLatin1Char(':') + QString::number(port()) + path;
}

void LoopbackServer::enqueue(Reply reply) { m_queue.push_back(std::move(reply)); }

// Pairs each new socket with a reply and wires its signals: readyRead collects the request and
// starts the reply, bytesWritten carries it on, and disconnected stops it.
void LoopbackServer::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->socket = socket;
        c->index = m_requests.size();
        m_requests.append(QByteArray());
        if (!m_queue.empty()) {
            c->reply = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Connection* conn = c.get();
        m_connections.push_back(std::move(c));

        connect(socket, &QIODevice::readyRead, this, [this, conn] {
            // Looked up by index each time, since m_requests may move its elements when another
            // connection is added. Bytes arriving after the reply has started are still recorded.
            QByteArray& received = m_requests[conn->index];
            received += conn->socket->readAll();
            // Searches all that has come so far, because the empty line may arrive split over two
            // reads.
            if (!conn->started && received.contains("\r\n\r\n")) {
                conn->started = true;
                advance(*conn);
            }
        });
        connect(socket, &QIODevice::bytesWritten, this, [this, conn] {
            if (conn->started && !conn->pausing && !conn->ending)
                advance(*conn);
        });
        connect(socket, &QAbstractSocket::disconnected, this, [this, conn] {
            if (!conn->ending)
                ++m_closedByPeer;
            conn->ending = true;
        });
    }
}

// Plays steps until it must wait, then returns; the pause timer or bytesWritten calls it again,
// and c.step and c.repeatsSent tell where to go on.
void LoopbackServer::advance(Connection& c)
{
    QTcpSocket* socket = c.socket;
    auto& steps = c.reply.steps;
    while (c.step < steps.size()) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        const Reply::Step& s = steps[c.step];
        if (s.bytes.isEmpty() && s.pauseMs > 0) {
            ++c.step;
            c.pausing = true;
            // With the socket as context the timer is dropped when the socket is deleted, so it
            // cannot fire on a freed Connection.
            QTimer::singleShot(s.pauseMs, socket, [this, &c] {
                c.pausing = false;
                advance(c);
            });
            return;
        }
        if (s.times <= 1) {
            socket->write(s.bytes);
            ++c.step;
            continue;
        }
        // Blocks of 64 KiB stop after 16 if none has left yet: 16 x 65536 reaches the 1 MiB mark.
        // The last block may overshoot it by less than its own size.
        while (c.repeatsSent < s.times && socket->bytesToWrite() < kStreamHighWater) {
            socket->write(s.bytes);
            ++c.repeatsSent;
        }
        if (c.repeatsSent < s.times)
            return; // goes on when the peer has taken some
        // Back to zero for the next repeated step, which would otherwise start partly counted.
        c.repeatsSent = 0;
        ++c.step;
    }
    if (c.ending)
        return;
    switch (c.reply.end) {
    case Reply::End::Close:
        c.ending = true;
        // Bytes still waiting are written before the connection closes.
        socket->disconnectFromHost();
        break;
    case Reply::End::Reset: {
        c.ending = true;
        // abort() discards what is still buffered, so the reply is first handed to the kernel.
        // ending is already set because flush() can emit bytesWritten, which would lead back here.
        socket->flush();
        // Linger on with zero seconds makes the close send a reset.
        const linger abortive{1, 0};
        ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        socket->abort();
        break;
    }
    case Reply::End::Stall: break;
    }
}

// Below the kernel's ephemeral range (32768 up, by default), which every
// outgoing connection and every listener on port 0 draws from: a port chosen
// there for a server that starts later may be taken before it binds.
quint16 unusedLoopbackPort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Gives 20000 to 31999. A successful probe is closed on return, which frees the port
        // again.
        const auto port = static_cast<quint16>(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // After 200 ports in use, settles for one the system picks.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace kx53::test

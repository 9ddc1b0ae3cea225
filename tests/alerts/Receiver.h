// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A webhook receiver on 127.0.0.1 for the alert tests: takes HTTP/1.1
// requests whole (by their Content-Length), keeps them, and answers each
// with the status set, or not at all, or before reading the body.
#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace kx53::test {

struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

class Receiver : public QObject {
public:
    enum class Mode {
        Answer,       // the whole request, then the status
        Silent,       // reads everything, never answers
        AnswerUnread, // the status as soon as the header has arrived, the body left unread
    };

    // Listens on a free port at once, one that a receiver coming back finds
    // free again (unusedLoopbackPort).
    Receiver()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { take(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        listen(unusedLoopbackPort());
    }
    // On another port (a receiver coming back where it was away).
    bool listen(quint16 port = 0)
    {
        m_server.close();
        return m_server.listen(QHostAddress::LocalHost, port);
    }
    void close() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path = QStringLiteral("/hook")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }
    void setStatus(int status, QByteArray body = "ok")
    {
        m_status = status;
        m_body = std::move(body);
    }
    void setMode(Mode mode) { m_mode = mode; }

    QList<ReceivedRequest> requests;

private:
    void take(QTcpSocket* s)
    {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            ReceivedRequest r;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = r.headers.value("content-length", "0").toLongLong();
            if (m_mode == Mode::AnswerUnread) {
                answer(s);
                buffer.clear();
                requests << r;
                return;
            }
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            requests << r;
            if (m_mode == Mode::Answer)
                answer(s);
        }
    }
    void answer(QTcpSocket* s)
    {
        s->write("HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\nContent-Length: "
                 + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    int m_status = 200;
    QByteArray m_body = "ok";
    Mode m_mode = Mode::Answer;
};

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
// kx53-pageserver FOLDER: serves the files of one folder, each request's path
// naming a file in it, with 200 and a Content-Length, one request per
// connection. The stall probe reads its crafted pages from it; it runs as a
// process of its own so that sending a 60 MB page costs the Watcher's event
// loop nothing but the receiving.
//
// First line on standard output: "kx53-pageserver listening on
// http://127.0.0.1:PORT/", as kx53-site prints it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

void answer(QTcpSocket* socket, const QDir& folder)
{
    const QByteArray request = socket->readAll();
    socket->setProperty("request", socket->property("request").toByteArray() + request);
    const QByteArray all = socket->property("request").toByteArray();
    if (!all.contains("\r\n\r\n")) {
        if (all.size() > 16 * 1024)
            socket->abort();
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> words = all.left(all.indexOf("\r\n")).split(' ');
    QString name = words.size() >= 2 ? QString::fromLatin1(words.at(1)) : QString();
    name = name.section(QLatin1Char('/'), -1); // no way out of the folder
    QFile file(folder.filePath(name));
    QByteArray head;
    QByteArray body;
    if (!name.isEmpty() && file.open(QIODevice::ReadOnly)) {
        body = file.readAll();
        head = "HTTP/1.1 200 OK\r\n";
    } else {
        body = "no such page\r\n";
        head = "HTTP/1.1 404 Not Found\r\n";
    }
    head += "Content-Type: text/html\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n";
    socket->write(head);
    socket->write(body);
    socket->disconnectFromHost(); // after everything written has gone out
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || !QDir(args.at(1)).exists()) {
        std::fprintf(stderr, "usage: kx53-pageserver FOLDER\n");
        return 2;
    }
    const QDir folder(args.at(1));
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "kx53-pageserver: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &folder] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &folder] {
                if (!socket->property("answered").toBool())
                    answer(socket, folder);
            });
        }
    });
    std::printf("kx53-pageserver listening on http://127.0.0.1:%u/\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for the service's memory: the least a Qt Core + Network
// program that reads a page can be. It sends one GET to HOST:PORT, reads the
// reply to its end, says "read" on standard output and stays in its event
// loop, so that its resident memory can be taken from outside as the
// service's is, a second after its read.
#include <QCoreApplication>
#include <QTcpSocket>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kx53-minimal-service HOST:PORT\n");
        return 2;
    }
    const QString peer = args.at(1);
    QTcpSocket socket;
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.write("GET / HTTP/1.0\r\nHost: " + peer.toLatin1() + "\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { reply += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] {
        std::printf("read %lld bytes\n", static_cast<long long>(reply.size()));
        std::fflush(stdout);
    });
    socket.connectToHost(peer.section(QLatin1Char(':'), 0, -2), peer.section(QLatin1Char(':'), -1).toUShort());
    return QCoreApplication::exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for start-up time and memory: the least a Qt Widgets program
// can be, one plain window of the Watcher's main-window size, measured by the
// same probe as the Watcher. With --with-text the window also shows one line
// of text, which brings in the font and text-shaping machinery that any
// program showing words pays for.
//
// Built twice. kx53-minimal-qt is the bare program; kx53-minimal-qt-net
// (KX53_MINIMAL_NETWORK) also links Qt Network and, before its window shows,
// opens one TCP connection to the host:port given with --connect (any Qt
// program that talks to a network pays for that much), and is the yardstick
// the targets are set against.
#include "FirstPaintProbe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#ifdef KX53_MINIMAL_NETWORK
#include <QTcpSocket>
#include <cstdio>
#endif

static void installProbe() { kx53::bench::installFirstPaintProbe(); }
Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
#ifdef KX53_MINIMAL_NETWORK
    const qsizetype at = args.indexOf(QStringLiteral("--connect"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: kx53-minimal-qt-net --connect HOST:PORT [--with-text]\n");
        return 2;
    }
    const QString peer = args.at(at + 1);
    QTcpSocket socket;
    socket.connectToHost(peer.section(QLatin1Char(':'), 0, -2), peer.section(QLatin1Char(':'), -1).toUShort());
#endif
    QWidget window;
    window.setObjectName(QStringLiteral("minimal"));
    window.resize(722, 510); // the Watcher's main window, so both paint as much
    if (args.contains(QStringLiteral("--with-text"))) {
        auto* label = new QLabel(QStringLiteral("Tture sensor 1: 71.5"), &window);
        label->move(20, 20);
    }
    window.show();
    return QApplication::exec();
}

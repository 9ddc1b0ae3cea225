// SPDX-License-Identifier: GPL-3.0-or-later
// An hour (or more) of a cold site in a minute, to look at what an operator
// sees of it on a real desktop: the Watcher as the program makes it, reading
// at its 2-minute interval shortened by a divisor, on a clock that runs as
// much faster, against a site of its own whose page keeps to that clock and
// stays below the threshold. Run by tests/attention/dunst-hour.sh; it prints
// "over" and the counts when the time is up and keeps running until ended.
#include "app/Watcher.h"
#include "desktop/Notifications.h"
#include "support/StatusPages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

using namespace kx53;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    auto value = [&](const QString& name, int fallback) {
        const qsizetype i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
    };
    const int divisor = value(QStringLiteral("--divisor"), 60);
    const int minutes = value(QStringLiteral("--minutes"), 60);

    const QDateTime start = QDateTime::currentDateTime();
    QElapsedTimer elapsed;
    elapsed.start();
    const Clock clock = [=] { return start.addMSecs(elapsed.elapsed() * divisor); };

    QTcpServer site;
    site.listen(QHostAddress::LocalHost);
    int requests = 0;
    QObject::connect(&site, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = site.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                if (!s->readAll().contains("\r\n\r\n") || s->property("answered").toBool())
                    return;
                s->setProperty("answered", true);
                ++requests;
                const QByteArray body = test::statusPage(test::dateTimeLine(clock()), "51.2  49.0");
                s->write("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });

    QFile ini(QStringLiteral("KX53ini.txt"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[IP Settings]\r\nPort=80\r\nToMonitor=127.0.0.1:" + QByteArray::number(site.serverPort())
              + "/status.htm\r\n[Watch]\r\nChannel=1\r\nTemperature=58\r\n[Time Zone]\r\nDiff=0\r\n"
                "[Window State]\r\nTop=24\r\nLeft=24\r\nWidth=722\r\nHeight=510\r\nWinState=1\r\n"
                "[Other Window A]\r\nTop=560\r\nLeft=24\r\nWidth=435\r\nHeight=185\r\n"
                "[Other Window B]\r\nTop=760\r\nLeft=24\r\nWidth=435\r\nHeight=185\r\n");
    ini.close();

    WatcherOptions options;
    options.clock = clock;
    options.timerDivisor = divisor;
    CommandLine commandLine;
    commandLine.startupNotice = false;
    commandLine.intervalMinutes = 2;
    commandLine.startReading = true;
    const WatcherWindows windows = launchWatcher(options, commandLine);

    QTimer::singleShot(minutes * 60000 / divisor, [&] {
        QTextStream(stdout) << "over: " << minutes << " minutes on the Watcher's clock, " << requests
                            << " reads, alarm entries " << windows.main->AlarmIndex - 1 << ", notices answered "
                            << windows.main->notifier()->answered() << ", failed " << windows.main->notifier()->failed()
                            << Qt::endl;
    });
    return QApplication::exec();
}

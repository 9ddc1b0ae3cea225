// SPDX-License-Identifier: GPL-3.0-or-later
// A process that sends alerts through the outbox of FOLDER to a webhook, for
// the tests that kill it: `send N` writes N events (numbered in their
// value), says "written" and goes on trying until it is killed; `drain` sends
// what waits and ends once the outbox is empty.
#include "alerts/AlertDispatcher.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: kx53-alert-helper FOLDER URL send N | drain\n");
        return 2;
    }
    kx53::AlertOptions options;
    options.folder = args[1];
    options.retryFirstMs = 50;
    options.retryCapMs = 200;
    kx53::AlertDispatcher alerts(options);
    kx53::AlertSettings settings;
    settings.given = true;
    settings.webhooks = {args[2]};
    alerts.configure(settings);
    if (args[3] == QLatin1String("send")) {
        const int n = args.value(4).toInt();
        for (int i = 1; i <= n; ++i) {
            kx53::AlertEvent e;
            e.site = QStringLiteral("greenhouse");
            e.rule = QStringLiteral("threshold");
            e.sensor = 1;
            e.value = i;
            e.state = i % 2 ? kx53::AlertEvent::State::Firing : kx53::AlertEvent::State::Resolved;
            e.since = e.at = QDateTime::currentDateTime();
            e.text = QStringLiteral("event %1").arg(i);
            alerts.send(e);
        }
        std::printf("written\n");
        std::fflush(stdout);
    } else {
        QTimer* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&alerts] {
            if (alerts.outboxMessages() == 0)
                QCoreApplication::quit();
        });
        poll->start(10);
    }
    return QCoreApplication::exec();
}

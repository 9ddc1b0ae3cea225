// SPDX-License-Identifier: GPL-3.0-or-later
// A process that publishes to an MQTT broker as the Watcher does, for the
// tests that kill it: `kx53-mqtt-helper FOLDER URL TOPIC` connects (its
// last will set), sends one event through the outbox of FOLDER (says
// "written"), says "published" once the broker has it, and runs until it is
// killed or its standard input ends; `... TOPIC drain` sends what waits in
// the outbox and ends once it is empty.
#include "alerts/AlertDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: kx53-mqtt-helper FOLDER URL TOPIC\n");
        return 2;
    }
    kx53::AlertOptions options;
    options.folder = args[1];
    options.site = QStringLiteral("helper");
    options.retryFirstMs = 50;
    options.retryCapMs = 200;
    options.mqtt.reconnectFirstMs = 50;
    kx53::AlertDispatcher alerts(options);
    QObject::connect(&alerts, &kx53::AlertDispatcher::delivery, &app,
                     [](const QString&, const kx53::AlertEvent&, const QString& outcome) {
                         if (outcome.startsWith(QLatin1String("published"))) {
                             std::printf("published\n");
                             std::fflush(stdout);
                         }
                     });
    kx53::AlertSettings settings;
    settings.given = true;
    settings.mqtt = args[2];
    settings.mqttTopic = args[3];
    for (const QString& w : alerts.configure(settings))
        std::fprintf(stderr, "%s\n", qPrintable(w));
    if (args.value(4) == QLatin1String("drain")) {
        QTimer* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&alerts] {
            if (alerts.outboxMessages() == 0)
                QCoreApplication::quit();
        });
        poll->start(10);
        return QCoreApplication::exec();
    }
    kx53::AlertEvent e;
    e.site = options.site;
    e.rule = QStringLiteral("threshold");
    e.sensor = 1;
    e.value = 51.2;
    e.since = e.at = QDateTime::currentDateTime();
    e.text = QStringLiteral("Tture 1 is 51.2, below 58");
    alerts.send(e);
    std::printf("written\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One read of the client, as the program makes it: started, then the event
// loop runs until the client says it has ended.
#include "net/HttpClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

namespace kx53::bench {

inline void fetchAndWait(kx53::HttpClient& client)
{
    bool ended = false;
    const auto connection = QObject::connect(&client, &kx53::HttpClient::finished, [&ended] { ended = true; });
    client.start();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
}

} // namespace kx53::bench

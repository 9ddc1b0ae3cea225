// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One read of the client, as the program makes it: started, then the event
// loop runs until the client says it has ended.
#include "net/HttpClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <optional>

namespace kx53::bench {

inline kx53::HttpResult fetchAndWait(kx53::HttpClient& client, const kx53::HttpRequest& request, QIODevice* output)
{
    std::optional<kx53::HttpResult> result;
    const auto connection
        = QObject::connect(&client, &kx53::HttpClient::finished, [&result](const kx53::HttpResult& r) { result = r; });
    client.start(request, output);
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
    return *result;
}

} // namespace kx53::bench

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// HTTP and SMTP transfers with libcurl, on the event loop that owns it: the
// multi interface is told of its sockets' readiness by QSocketNotifiers and
// of its time-outs by one QTimer (curl_multi_socket_action), so a transfer
// never blocks the loop, and its name look-up runs on curl's own resolver
// thread. Each transfer is bounded in connect time, total time and reply
// bytes. One transport serves every alert channel of a process.
#include "alerts/AlertTransport.h"

#include <functional>
#include <memory>
#include <unordered_map>

class QTimer;

namespace kx53 {

class CurlTransport : public AlertTransport {
public:
    explicit CurlTransport(QObject* parent = nullptr);
    ~CurlTransport() override;

    quint64 start(CurlRequest request, Done done) override;
    void cancel(quint64 id) override;
    int running() const override { return static_cast<int>(m_transfers.size()); }

    struct Transfer;
    struct Socket;

private:
    static int onSocket(void* easy, int fd, int what, void* self, void* socketData);
    static int onTimer(void* multi, long timeoutMs, void* self);
    void act(int fd, int events);
    void finishDone();
    void watch(int fd, int what, Socket* socket);

    void* m_multi = nullptr;
    QTimer* m_timer = nullptr;
    quint64 m_nextId = 1;
    std::unordered_map<quint64, std::unique_ptr<Transfer>> m_transfers;
};

} // namespace kx53

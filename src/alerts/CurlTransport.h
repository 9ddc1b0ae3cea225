// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// HTTP and SMTP transfers with libcurl, on the event loop that owns it: the
// multi interface is told of its sockets' readiness by QSocketNotifiers and
// of its time-outs by one QTimer (curl_multi_socket_action), so a transfer
// never blocks the loop, and its name look-up runs on curl's own resolver
// thread. Each transfer is bounded in connect time, total time and reply
// bytes. One transport serves every alert channel of a process.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>

class QTimer;

namespace kx53 {

struct CurlRequest {
    enum class Protocol { Http, Smtp };
    Protocol protocol = Protocol::Http;
    QByteArray url;
    QByteArray body;              // POSTed (HTTP) or sent as the mail (SMTP)
    QList<QByteArray> headers;    // HTTP: "Name: value"
    QByteArray mailFrom;          // SMTP: the envelope's sender, bare
    QList<QByteArray> recipients; // SMTP: the envelope's recipients, bare
    QByteArray user;              // SMTP login; empty: none
    QByteArray password;          // never logged, never in a result
    bool requireTls = true;       // smtp://: STARTTLS or no mail at all
    // Trusted authorities in PEM instead of the system's alone (the system's
    // and the site's own, joined); empty: the system's.
    QByteArray authoritiesPem;
    int connectTimeoutMs = 10000;
    int totalTimeoutMs = 30000;
    qint64 replyLimitBytes = 64 * 1024;
};

struct CurlResult {
    bool transferred = false; // the protocol exchange completed
    int curlCode = 0;         // CURLcode
    long responseCode = 0;    // HTTP status or the last SMTP reply code; 0: none
    QString error;            // what failed, in a few words; empty when transferred
    QByteArray replyHead;     // the reply's first bytes, at most replyLimitBytes
    bool replyCut = false;    // the reply went on past the limit and was not read further
    bool timedOut = false;
    bool loginDenied = false;
    bool tlsFailed = false;
    qint64 elapsedMs = 0;
};

class CurlTransport : public QObject {
public:
    explicit CurlTransport(QObject* parent = nullptr);
    ~CurlTransport() override;

    using Done = std::function<void(const CurlResult&)>;
    // Starts the transfer and returns at once; done is called from the event
    // loop when it ends, never from inside start(). Returns its id.
    quint64 start(CurlRequest request, Done done);
    // Ends a transfer without calling its done.
    void cancel(quint64 id);
    int running() const { return static_cast<int>(m_transfers.size()); }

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

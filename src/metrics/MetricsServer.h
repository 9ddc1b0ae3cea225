// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The metrics endpoint: a small read-only HTTP server for a scraper.
//
// It runs on a thread of its own, so that nothing a client does - sending
// nothing, sending a header without end, opening connections by the
// thousand - can hold the event loop that reads the site. The bodies are
// rendered on that thread when a client asks, by the source the server was
// given: the watch's thread only updates the numbers behind them, so a read
// costs no rendering however many sites a source holds.
//
// GET and HEAD of /metrics (the Prometheus text format 0.0.4) and /status
// (JSON); any other path is 404, any other method 405. A ?site=NAME in the
// query is handed to the source, which answers 404 when no site has that
// name. Bounded by the limits below: a request must arrive whole within the
// deadline and its head within the size limit. At the connection cap, the
// connection that has waited longest without sending a whole request makes
// room for the new one, connections between requests before those in the
// middle of a request head: a client holding idle connections cannot lock
// out a scraper that sends its request at once.
//
// With a web configuration (WebSecurity.h) it speaks TLS, the handshake
// bounded by the request deadline and given up at the cap like a connection
// between requests, and asks every request for a user of the configuration
// (401 otherwise). The password is checked on a thread of its own, so that
// the cost bcrypt is meant to have holds no other connection.
//
// POST /acknowledge?site=NAME&rule=RULE hands a condition's acknowledgement
// to the host (setAcknowledgeHandler). It changes what the Watcher does, so
// it is taken only from a client who said who it is - a user of the
// configuration, or a client certificate checked against its CA - or, on a
// listener that no other machine can reach, from anyone on this one (403
// otherwise). 202 when the host took it, 404 when it knows no such site or
// rule, 400 for any other query. Its body is not used and read only up to a
// small limit.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kx53 {

// Where to listen, as the operator wrote it: HOST:PORT, [IPv6]:PORT, or a
// port alone for the loopback address.
struct ListenAddress {
    QString host;
    std::uint16_t port = 0;
};

// Reads HOST:PORT; returns the reason the text is refused, empty when `out`
// holds it.
QString parseListenAddress(const QString& text, ListenAddress& out);

struct MetricsServerLimits {
    int requestDeadlineMs = 10000;     // from the first byte of a request (or the connection) to its last
    std::size_t headLimitBytes = 8192; // request line and header fields together
    int maxConnections = 64;           // open at once; past it the longest waiting makes room
};

enum class MetricsDocument {
    Prometheus, // GET /metrics, text format 0.0.4
    Status,     // GET /status, JSON
};

// What the request asked for beyond the path.
struct MetricsQuery {
    std::optional<QString> site; // ?site=NAME, percent-decoded
};

// What the server renders its bodies with.
class MetricsSource {
public:
    virtual ~MetricsSource() = default;
    // Called on the server's thread, once for each GET or HEAD of a document,
    // while the owner goes on updating: the source guards its own state.
    // None when no site answers the query (404).
    virtual std::optional<QByteArray> render(MetricsDocument document, const MetricsQuery& query) const = 0;
};

class WebSecurity;

// A POST /acknowledge the server took.
struct AcknowledgeRequest {
    QString site; // percent-decoded, as the query named them
    QString rule;
};

enum class AcknowledgeAnswer {
    Accepted,    // 202
    UnknownSite, // 404
    UnknownRule, // 404
    Failed,      // 500: the host could not take it
};

// Called on the server's thread. `reply` is to be called once, from any
// thread while the server lives; a reply that has not come by the request
// deadline is a 503.
using AcknowledgeHandler
    = std::function<void(const AcknowledgeRequest& request, std::function<void(AcknowledgeAnswer)> reply)>;

class MetricsServer {
public:
    explicit MetricsServer(std::shared_ptr<const MetricsSource> source, const MetricsServerLimits& limits = {});
    ~MetricsServer(); // stops the thread; open connections are closed
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // TLS and the users a request must name; none: plain HTTP, open to all.
    // It may be replaced while the server runs: a connection goes on in the
    // TLS it began with, and each request is asked for the users in force
    // when its head came.
    void setSecurity(std::shared_ptr<const WebSecurity> security);
    // Who decides POST /acknowledge; without one, every site is unknown.
    // To be set before listening.
    void setAcknowledgeHandler(AcknowledgeHandler handler);

    // Binds and starts serving. Returns empty on success, otherwise one line
    // saying why not ("cannot listen on 127.0.0.1:9100: Address already in use");
    // then nothing is held, and it may be tried again.
    QString listen(const ListenAddress& address);
    // After a failed listen(): tries the address again at every interval,
    // on the server's thread, so that a name lookup that takes its time holds
    // nobody's event loop. Each failure is told to `failed`, the bind to
    // `bound` (with the address bound), both on the server's thread.
    void keepTrying(const ListenAddress& address, std::chrono::milliseconds interval,
                    std::function<void(const QString&)> failed, std::function<void(const QString&)> bound);
    // Serves on a socket that listens already (one systemd passed), taking
    // it over. Returns empty, or one line saying why not.
    QString adopt(int descriptor);
    // The bound port (the one chosen when 0 was asked for); 0 before it is bound.
    std::uint16_t port() const;
    // The address bound, for a log line ("127.0.0.1:9100", "[::1]:9100").
    QString boundAddress() const;

    // What the server has seen, for tests and the scale measurement.
    struct Counts {
        std::uint64_t accepted = 0;
        std::uint64_t evicted = 0;        // closed at the cap to make room for a new one
        std::uint64_t refusedOverCap = 0; // closed at once: at the cap, every open one was being answered
        std::uint64_t answered = 0;
        std::uint64_t badRequests = 0;      // malformed, head too large, or past the deadline
        std::uint64_t failedHandshakes = 0; // TLS not agreed, a client certificate refused, or past the deadline
        std::uint64_t unauthorized = 0;     // 401: no user, or a wrong one
        std::uint64_t forbidden = 0;        // 403
    };
    Counts counts() const;
    int openConnections() const;
    // Open connections in the middle of a request head.
    int connectionsInRequest() const;

    // Opaque; named here so that the server's connections can reach it.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kx53

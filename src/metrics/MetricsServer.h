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

class MetricsServer {
public:
    explicit MetricsServer(std::shared_ptr<const MetricsSource> source, const MetricsServerLimits& limits = {});
    ~MetricsServer(); // stops the thread; open connections are closed
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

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
        std::uint64_t badRequests = 0; // malformed, head too large, or past the deadline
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

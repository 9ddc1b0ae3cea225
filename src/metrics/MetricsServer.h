// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The metrics endpoint: a small read-only HTTP server for a scraper.
//
// It runs on a thread of its own, so that nothing a client does - sending
// nothing, sending a header without end, opening connections by the
// thousand - can hold the event loop that reads the site. The owner renders
// the bodies after each read and hands them over whole (publish()); the
// server thread only ever sends the last bodies handed over.
//
// GET and HEAD of /metrics (the Prometheus text format 0.0.4) and /status
// (JSON); any other path is 404, any other method 405. Bounded by the
// limits below: a request must arrive whole within the deadline, its head
// within the size limit, and connections past the cap are closed at once.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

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
    int maxConnections = 64;           // open at once; more are closed as they come
};

struct MetricsBodies {
    QByteArray metrics; // text format 0.0.4
    QByteArray status;  // JSON
};

class MetricsServer {
public:
    explicit MetricsServer(const MetricsServerLimits& limits = {});
    ~MetricsServer(); // stops the thread; open connections are closed
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and starts serving. Returns empty on success, otherwise one line
    // saying why not ("cannot listen on 127.0.0.1:9100: Address already in use").
    QString listen(const ListenAddress& address);
    // The bound port (the one chosen when 0 was asked for); 0 before listen().
    std::uint16_t port() const;
    // The address bound, for a log line ("127.0.0.1:9100", "[::1]:9100").
    QString boundAddress() const;

    // Safe from any thread; cheap: a pointer swap under a short lock.
    void publish(MetricsBodies bodies);

    // What the server has seen, for tests and the scale measurement.
    struct Counts {
        std::uint64_t accepted = 0;
        std::uint64_t refusedOverCap = 0; // closed at once: too many open
        std::uint64_t answered = 0;
        std::uint64_t badRequests = 0; // malformed, head too large, or past the deadline
    };
    Counts counts() const;
    int openConnections() const;

    // Opaque; named here so that the server's connections can reach it.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the reads so far add up to, for a monitoring system that scrapes it:
// counters since the start, and gauges of the last read. It hears each read's
// outcome and renders the Prometheus text format (0.0.4) and a JSON status.
//
// Only real readings give values. Before the first read there are only the
// counters (at 0) and the build's version; a gauge of the last read appears
// once a read has given it, and a value the last read did not give (a
// temperature after a failed read, the site's clock offset without a composed
// date-time) is left out of the text format and null in the JSON, never
// carried over from an older read: Prometheus then sees the series end
// rather than a stale value, and the age of the last good one is in
// kx53_last_success_timestamp_seconds.
//
// Nothing of the page's text is rendered: only numbers, our own labels and
// the names the operator gave the sites, escaped and bounded.
//
// The state behind the bodies is numbers only, guarded by a short lock: a
// read updates them, and the bodies are rendered from a copy when a scraper
// asks, on the metrics server's thread. The renderers take any number of
// sites, so that one scrape can carry many, each series labelled with its
// site's name; a site without a name (the one a window or a service of one
// site watches) has no label, and its bodies are those of one site alone.
#include "core/Version.h"
#include "metrics/MetricsServer.h"
#include "watch/Reading.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kx53 {

// What one site's reads add up to, copied whole for a render.
struct SiteMetricsState {
    std::uint64_t reads = 0;
    std::uint64_t failedReads = 0;
    std::uint64_t warnings = 0;
    std::uint64_t thresholdAlarms = 0;
    std::uint64_t clockAlarms = 0;
    std::uint64_t failedReadsAlarms = 0;
    std::optional<QDateTime> lastSuccess;

    // The last read, as far as the gauges show it.
    struct Last {
        QDateTime startedAt;
        QDateTime endedAt;
        bool completed = false;
        std::optional<float> tture1; // none: that read gave none
        std::optional<float> tture2;
        std::optional<double> clockOffsetSeconds;
        std::int32_t alarmBelow = 0;
        int watchChannel = 0;
        std::uint32_t failCount = 0;
        bool thresholdAlarm = false;
        bool clockAlarm = false;
        bool failedReadsAlarm = false;
        // The operator's own rules that are switched on, and whether each holds.
        struct Rule {
            RuleKind rule = RuleKind::SensorBelow;
            std::optional<int> sensor;
            bool holds = false;
        };
        std::vector<Rule> rules;
    };
    std::optional<Last> last;

    // The site's alert channels, by kind ("email", "webhook", ...), and its
    // outbox: none where it sends no alert.
    struct Alerts {
        struct Channel {
            QString kind;
            std::uint64_t sent = 0;
            std::uint64_t failed = 0;
            std::uint64_t lost = 0;
        };
        std::vector<Channel> channels;
        std::uint64_t outboxMessages = 0;
    };
    std::optional<Alerts> alerts;

    void record(const ReadOutcome& outcome);
};

struct SiteSnapshot {
    QString site; // empty: the one site, unlabelled
    SiteMetricsState state;
};

// The body of GET /metrics for these sites, each family described once;
// none when the query names a site that is not among them. A query's site
// is not asked of a lone site without a name: it has none to be chosen by.
std::optional<QByteArray> prometheusText(std::span<const SiteSnapshot> sites, const QString& version,
                                         const MetricsQuery& query = {});
// The body of GET /status: one site's object, or, for several without a
// site asked for, a list of their objects, each naming its site.
std::optional<QByteArray> statusJson(std::span<const SiteSnapshot> sites, const QString& version,
                                     const MetricsQuery& query = {});

class ReadMetrics : public MetricsSource {
public:
    explicit ReadMetrics(QString version = QString::fromLatin1(kVersion), QString site = {});

    // From the watch's thread; cheap: numbers copied under the lock.
    void record(const ReadOutcome& outcome);
    // What the site's alerts have done; from the site's thread.
    void setAlerts(const SiteMetricsState::Alerts& alerts);
    SiteSnapshot snapshot() const;

    // The body of GET /metrics.
    QByteArray prometheusText() const;
    // The body of GET /status.
    QByteArray statusJson() const;
    std::optional<QByteArray> render(MetricsDocument document, const MetricsQuery& query) const override;

    std::uint64_t reads() const;

private:
    const QString m_version;
    const QString m_site;
    mutable std::mutex m_lock;
    SiteMetricsState m_state;
};

// The shortest text that reads back as the same float: a temperature of
// 21.3 shows as 21.3, not as the 21.299999237060547 its double would.
QByteArray shortestText(float value);
QByteArray shortestText(double value);

} // namespace kx53

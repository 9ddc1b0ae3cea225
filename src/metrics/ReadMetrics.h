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
// Nothing of the page's text is rendered: only numbers and our own labels.
#include "core/Version.h"
#include "watch/Reading.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace kx53 {

class ReadMetrics {
public:
    explicit ReadMetrics(QString version = QString::fromLatin1(kVersion));

    void record(const ReadOutcome& outcome);

    // The body of GET /metrics.
    QByteArray prometheusText() const;
    // The body of GET /status.
    QByteArray statusJson() const;

    std::uint64_t reads() const { return m_reads; }

private:
    QString m_version;
    std::uint64_t m_reads = 0;
    std::uint64_t m_failedReads = 0;
    std::uint64_t m_warnings = 0;
    std::uint64_t m_thresholdAlarms = 0;
    std::uint64_t m_clockAlarms = 0;
    std::uint64_t m_failedReadsAlarms = 0;
    std::optional<ReadOutcome> m_last;
    std::optional<QDateTime> m_lastSuccess;
};

// The shortest text that reads back as the same float: a temperature of
// 21.3 shows as 21.3, not as the 21.299999237060547 its double would.
QByteArray shortestText(float value);
QByteArray shortestText(double value);

} // namespace kx53

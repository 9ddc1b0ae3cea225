// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/ReadMetrics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <charconv>
#include <utility>

namespace kx53 {

namespace {

template <class T> QByteArray shortest(T value)
{
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc())
        return QByteArrayLiteral("NaN");
    return QByteArray(buffer.data(), end - buffer.data());
}

// A float as a JSON number without the noise of its widening to double.
double jsonNumber(float value) { return shortestText(value).toDouble(); }

double epochSeconds(const QDateTime& t) { return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0; }

QString isoText(const QDateTime& t)
{
    // With the offset written out, so that a script need not know our zone.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

struct Sample {
    QByteArray labels; // e.g. {sensor="1"}, or empty
    QByteArray value;
};

class Exposition {
public:
    void family(const char* name, const char* type, const char* help, std::initializer_list<Sample> samples)
    {
        m_text += "# HELP ";
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ";
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
        for (const Sample& s : samples) {
            if (s.value.isNull())
                continue;
            m_text += name;
            m_text += s.labels;
            m_text += ' ';
            m_text += s.value;
            m_text += '\n';
        }
    }
    QByteArray text() && { return std::move(m_text); }

private:
    QByteArray m_text;
};

QByteArray count(std::uint64_t n) { return QByteArray::number(static_cast<qulonglong>(n)); }
QByteArray flag(bool b) { return b ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); }

// A label value of ours in the text format's escaping.
QByteArray labelValue(const QString& text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::optional<float> temperature(const ReadOutcome& o, int sensor)
{
    if (!o.reading)
        return std::nullopt;
    const float t = o.reading->ttures[sensor];
    if (t == kNoReading)
        return std::nullopt;
    return t;
}

} // namespace

QByteArray shortestText(float value) { return shortest(value); }
QByteArray shortestText(double value) { return shortest(value); }

ReadMetrics::ReadMetrics(QString version) : m_version(std::move(version)) {}

void ReadMetrics::record(const ReadOutcome& outcome)
{
    ++m_reads;
    if (!outcome.completed)
        ++m_failedReads;
    else
        m_lastSuccess = outcome.endedAt;
    m_warnings += static_cast<std::uint64_t>(std::max(0, outcome.warnings()));
    m_thresholdAlarms += outcome.thresholdAlarm ? 1 : 0;
    m_clockAlarms += outcome.clockAlarm ? 1 : 0;
    m_failedReadsAlarms += outcome.failedReadsAlarm ? 1 : 0;
    m_last = outcome;
}

QByteArray ReadMetrics::prometheusText() const
{
    // A null QByteArray marks a sample that no reading has given.
    const QByteArray none;
    const ReadOutcome* last = m_last ? &*m_last : nullptr;
    auto fromLast = [&](auto get) -> QByteArray { return last ? get(*last) : none; };
    auto tture = [&](int sensor) {
        return fromLast([sensor](const ReadOutcome& o) {
            const auto t = temperature(o, sensor);
            return t ? shortestText(*t) : QByteArray();
        });
    };

    Exposition e;
    e.family("kx53_up", "gauge", "Whether the last read of the site's page succeeded (1) or failed (0).",
             {{{}, fromLast([](const ReadOutcome& o) { return flag(o.completed); })}});
    e.family("kx53_temperature_degrees", "gauge",
             "A sensor's temperature at the last read, in the site's own unit; absent when that read gave none.",
             {{"{sensor=\"1\"}", tture(1)}, {"{sensor=\"2\"}", tture(2)}});
    e.family("kx53_alarm_below_degrees", "gauge",
             "The threshold below which the watched sensor raised an alarm at the last read.",
             {{{}, fromLast([](const ReadOutcome& o) { return QByteArray::number(o.alarmBelow); })}});
    e.family("kx53_watched_sensor", "gauge", "The sensor (1 to 7) the threshold was applied to at the last read.",
             {{{}, fromLast([](const ReadOutcome& o) { return QByteArray::number(o.watchChannel); })}});
    e.family("kx53_site_clock_offset_seconds", "gauge",
             "The site's clock against ours at the last read, after the configured time difference "
             "(positive: the site is ahead); absent when that read composed no date-time.",
             {{{}, fromLast([](const ReadOutcome& o) {
                   return o.clockOffsetSeconds ? shortestText(*o.clockOffsetSeconds) : QByteArray();
               })}});
    e.family("kx53_last_read_duration_seconds", "gauge", "How long the last read took, from request to verdict.",
             {{{}, fromLast([](const ReadOutcome& o) {
                   return shortestText(static_cast<double>(o.startedAt.msecsTo(o.endedAt)) / 1000.0);
               })}});
    e.family("kx53_last_success_timestamp_seconds", "gauge",
             "When the last read that received the page ended, in seconds since the Unix epoch.",
             {{{}, m_lastSuccess ? shortestText(epochSeconds(*m_lastSuccess)) : none}});
    e.family("kx53_consecutive_failed_reads", "gauge", "Failed reads in a row up to the last read.",
             {{{}, fromLast([](const ReadOutcome& o) { return count(o.failCount); })}});
    e.family("kx53_reads_total", "counter", "Reads since the start, failed ones included.", {{{}, count(m_reads)}});
    e.family("kx53_failed_reads_total", "counter", "Reads since the start that did not receive the page.",
             {{{}, count(m_failedReads)}});
    e.family("kx53_alarms_total", "counter", "Alarms raised since the start, by rule.",
             {{"{rule=\"threshold\"}", count(m_thresholdAlarms)},
              {"{rule=\"clock\"}", count(m_clockAlarms)},
              {"{rule=\"failed_reads\"}", count(m_failedReadsAlarms)}});
    e.family("kx53_warnings_total", "counter", "Warnings raised since the start.", {{{}, count(m_warnings)}});
    e.family("kx53_alarm_active", "gauge", "Whether the last read raised the rule's alarm (1) or not (0).",
             {{"{rule=\"threshold\"}", fromLast([](const ReadOutcome& o) { return flag(o.thresholdAlarm); })},
              {"{rule=\"clock\"}", fromLast([](const ReadOutcome& o) { return flag(o.clockAlarm); })},
              {"{rule=\"failed_reads\"}", fromLast([](const ReadOutcome& o) { return flag(o.failedReadsAlarm); })}});
    e.family("kx53_build_info", "gauge", "The Watcher's version, as a label; the value is always 1.",
             {{"{version=\"" + labelValue(m_version) + "\"}", QByteArrayLiteral("1")}});
    return std::move(e).text();
}

QByteArray ReadMetrics::statusJson() const
{
    const QJsonValue null(QJsonValue::Null);
    QJsonObject o;
    auto set = [&o](const char* key, const QJsonValue& value) { o.insert(QLatin1String(key), value); };
    auto byRule = [](auto threshold, auto clock, auto failedReads) {
        QJsonObject r;
        r.insert(QLatin1String("threshold"), threshold);
        r.insert(QLatin1String("clock"), clock);
        r.insert(QLatin1String("failed_reads"), failedReads);
        return r;
    };
    auto number = [](std::uint64_t n) { return static_cast<double>(n); };
    set("version", m_version);
    set("reads_total", number(m_reads));
    set("failed_reads_total", number(m_failedReads));
    set("warnings_total", number(m_warnings));
    set("alarms_total", byRule(number(m_thresholdAlarms), number(m_clockAlarms), number(m_failedReadsAlarms)));
    set("last_success", m_lastSuccess ? QJsonValue(isoText(*m_lastSuccess)) : null);
    if (!m_last) {
        for (const char* key :
             {"up", "temperature_1", "temperature_2", "alarm_below", "watched_sensor", "site_clock_offset_seconds",
              "last_read", "last_read_duration_seconds", "consecutive_failed_reads", "alarm_active"})
            set(key, null);
    } else {
        const ReadOutcome& l = *m_last;
        auto tture = [&](int sensor) {
            const auto t = temperature(l, sensor);
            return t ? QJsonValue(jsonNumber(*t)) : null;
        };
        set("up", l.completed);
        set("temperature_1", tture(1));
        set("temperature_2", tture(2));
        set("alarm_below", l.alarmBelow);
        set("watched_sensor", l.watchChannel);
        set("site_clock_offset_seconds", l.clockOffsetSeconds ? QJsonValue(*l.clockOffsetSeconds) : null);
        set("last_read", isoText(l.endedAt));
        set("last_read_duration_seconds", static_cast<double>(l.startedAt.msecsTo(l.endedAt)) / 1000.0);
        set("consecutive_failed_reads", number(l.failCount));
        set("alarm_active", byRule(l.thresholdAlarm, l.clockAlarm, l.failedReadsAlarm));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace kx53

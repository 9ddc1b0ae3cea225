// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/ReadMetrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace kx53 {

namespace {

// Turns the outcomes of site reads into two bodies, the Prometheus text and the JSON status.
// ReadMetrics folds each outcome into one SiteMetricsState under its lock, and render() works on a
// copy taken under that same lock, so building text never holds up a read being recorded. Both
// renderers first narrow the sites with chosen() and give nothing when the query names an absent
// one. The Prometheus text is then built family by family across the sites by Exposition. The
// status is a QJsonObject for a single site and goes through StatusText for a list, so a key
// changed in one must be changed in the other.
template <class T> QByteArray shortest(T value)
{
    // Without a precision, to_chars gives the fewest digits that read back as the same value, and
    // it ignores the locale, so the decimal sign is a point everywhere. 64 bytes is more than the
    // longest double needs in that form.
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc())
        return QByteArrayLiteral("NaN");
    return QByteArray(buffer.data(), end - buffer.data());
}

// A float as a JSON number without the noise of its widening to double.
double jsonNumber(float value) { return shortestText(value).toDouble(); }

// Dividing as a double keeps the milliseconds: 1500 ms becomes 1.5.
double epochSeconds(const QDateTime& t) { return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0; }

// The offset is the one in force at `t` itself, so times on either side of a daylight saving
// change carry different offsets.
QString isoText(const QDateTime& t)
{
    // With the offset written out, so that a script need not know our zone.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The cast settles which overload of number() is taken, whatever type std::uint64_t is on the
// platform. Zero gives "0", which is not null, so Exposition still writes it as a sample.
QByteArray count(std::uint64_t n) { return QByteArray::number(static_cast<qulonglong>(n)); }
QByteArray flag(bool b) { return b ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); }

// A label value in the text format's escaping.
QByteArray labelValue(const QString& text)
{
    // Going byte by byte through UTF-8 is sound because the three escaped characters are ASCII and
    // never occur inside a multi-byte sequence. The text a"b becomes a\"b; the quotes around the
    // value are the caller's to add.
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

// A site's name as a label: whole up to a bound, so that a name of any
// length cannot swell every series of every scrape.
constexpr qsizetype kSiteNameLimit = 128;

// What one site's samples take in a scrape, its label apart (17 samples
// carry it): about 750 bytes once its first read is in.
constexpr std::size_t kSiteTextBytes = 800;

QByteArray siteLabel(const QString& site)
{
    // A site without a name gets no label at all, and its samples stand without site="".
    if (site.isEmpty())
        return {};
    QString bounded = site.left(kSiteNameLimit);
    // The limit counts UTF-16 units. When the 128th is the first half of a surrogate pair, it is
    // dropped and 127 remain, since half a pair has no UTF-8 form of its own.
    if (bounded.size() < site.size() && bounded.back().isHighSurrogate())
        bounded.chop(1);
    return "site=\"" + labelValue(bounded) + '"';
}

// Two cases end as none: the read gave no reading at all, or the sensor's slot holds kNoReading.
// Folding them here keeps that marker from being published as a temperature. `sensor` indexes the
// array directly and is not range checked; record() passes 1 and 2.
std::optional<float> temperature(const ReadOutcome& o, int sensor)
{
    if (!o.reading)
        return std::nullopt;
    const float t = o.reading->ttures[sensor];
    if (t == kNoReading)
        return std::nullopt;
    return t;
}

// A read from 12:00:00.000 to 12:00:01.250 gives 1.25. The result is negative if endedAt lies
// before startedAt.
double durationSeconds(const SiteMetricsState::Last& l)
{
    return static_cast<double>(l.startedAt.msecsTo(l.endedAt)) / 1000.0;
}

// The families in the order a scrape lists them, each described once and
// followed by every site's samples.
class Exposition {
public:
    // Only a view of the sites is kept, so the snapshots must outlive this object.
    explicit Exposition(std::span<const SiteSnapshot> sites) : m_sites(sites)
    {
        // Every site's label in one text, and the text of the whole scrape
        // made room for at once: a scrape of ten thousand sites makes a few
        // large blocks, which go back to the system when it is sent, rather
        // than tens of thousands of small ones and a text that doubles its
        // way up to ten megabytes.
        m_siteLabels.reserve(sites.size());
        // Each label is kept as a start and a length, not as a pointer, because m_labelText may
        // move while it grows. Labels of 10 and 12 bytes are stored as {0, 10} and {10, 12}.
        for (const SiteSnapshot& s : sites) {
            const qsizetype at = m_labelText.size();
            m_labelText += siteLabel(s.site);
            m_siteLabels.push_back({at, m_labelText.size() - at});
        }
        // The average label length times 17, plus the fixed share, for each site. Two sites with
        // 24 bytes of labels between them give 4096 + 2 * (800 + 17 * 24 / 2) = 6104. The max()
        // prevents a division by zero when there are no sites. This is an estimate, not a bound: a
        // longer text still grows.
        m_text.reserve(qsizetype(
            4096 + sites.size() * (kSiteTextBytes + 17 * m_labelText.size() / std::max<std::size_t>(1, sites.size()))));
    }

    // `samples(state, add)` calls add(labels, value) for each sample of one
    // site; a null value is a sample that no reading has given.
    template <class F> void family(const char* name, const char* type, const char* help, F samples)
    {
        // The description is written even when no site turns out to have a sample.
        describe(name, type, help);
        for (std::size_t i = 0; i < m_sites.size(); ++i) {
            // The view stays valid because m_labelText is not changed after the constructor.
            const QByteArrayView site(m_labelText.constData() + m_siteLabels[i].first, m_siteLabels[i].second);
            // The callback ties in the family's name and the site's label, so `samples` supplies
            // only the labels of its own and the value.
            samples(m_sites[i].state,
                    [&](const char* labels, const QByteArray& value) { sample(name, site, labels, value); });
        }
    }
    // A family of the process, not of a site.
    void single(const char* name, const char* type, const char* help, const QByteArray& labels, const QByteArray& value)
    {
        describe(name, type, help);
        sample(name, {}, labels.constData(), value);
    }
    // Moves the text out rather than copying it, and can only be called on an rvalue, which marks
    // the object as used up.
    QByteArray text() && { return std::move(m_text); }

private:
    // `help` is written without escaping, so it has to be a single line with no backslash.
    void describe(const char* name, const char* type, const char* help)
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
    }
    void sample(const char* name, QByteArrayView site, const char* labels, const QByteArray& value)
    {
        // The test is for null, not for a value of zero: a default QByteArray means there is
        // nothing to report, and the line is left out.
        if (value.isNull())
            return;
        m_text += name;
        // Braces appear only when there is a label, and the comma only when both kinds are
        // present: name 1, name{site="a"} 1, name{site="a",rule="clock"} 1. `labels` is
        // dereferenced, so "no labels" is passed as "", not as a null pointer.
        if (!site.isEmpty() || *labels) {
            m_text += '{';
            m_text += site;
            if (!site.isEmpty() && *labels)
                m_text += ',';
            m_text += labels;
            m_text += '}';
        }
        m_text += ' ';
        m_text += value;
        m_text += '\n';
    }

    // Borrowed from the caller.
    std::span<const SiteSnapshot> m_sites;
    // All site labels end to end, without separators; m_siteLabels tells them apart.
    QByteArray m_labelText;
    std::vector<std::pair<qsizetype, qsizetype>> m_siteLabels; // where each site's label is in m_labelText
    QByteArray m_text;
};

using Last = SiteMetricsState::Last;

// A gauge of the last read: no sample before the first.
template <class G> auto ofLast(G get)
{
    // Wraps a getter in the shape family() expects. `get` is captured by value because the
    // returned callable outlives this call.
    return [get](const SiteMetricsState& s, auto add) { add("", s.last ? get(*s.last) : QByteArray()); };
}

QByteArray optionalText(const std::optional<float>& v) { return v ? shortestText(*v) : QByteArray(); }
QByteArray optionalText(const std::optional<double>& v) { return v ? shortestText(*v) : QByteArray(); }

// The status of one site, without its name. StatusText::site() writes the same keys for a list.
QJsonObject statusObject(const SiteMetricsState& state, const QString& version)
{
    const QJsonValue null(QJsonValue::Null);
    QJsonObject o;
    auto set = [&o](const char* key, const QJsonValue& value) { o.insert(QLatin1String(key), value); };
    // Serves both counts and flags, and takes threshold first; StatusText::byRule() takes its
    // arguments in another order.
    auto byRule = [](auto threshold, auto clock, auto failedReads) {
        QJsonObject r;
        r.insert(QLatin1String("threshold"), threshold);
        r.insert(QLatin1String("clock"), clock);
        r.insert(QLatin1String("failed_reads"), failedReads);
        return r;
    };
    // Counts go into JSON as doubles, which are exact up to 2^53.
    auto number = [](std::uint64_t n) { return static_cast<double>(n); };
    set("version", version);
    set("reads_total", number(state.reads));
    set("failed_reads_total", number(state.failedReads));
    set("warnings_total", number(state.warnings));
    set("alarms_total",
        byRule(number(state.thresholdAlarms), number(state.clockAlarms), number(state.failedReadsAlarms)));
    set("last_success", state.lastSuccess ? QJsonValue(isoText(*state.lastSuccess)) : null);
    // Before the first read these keys are present with null, so that a client finds the same keys
    // from the start. Only "rules" is left out.
    if (!state.last) {
        for (const char* key :
             {"up", "temperature_1", "temperature_2", "alarm_below", "watched_sensor", "site_clock_offset_seconds",
              "last_read", "last_read_duration_seconds", "consecutive_failed_reads", "alarm_active"})
            set(key, null);
    } else {
        const Last& l = *state.last;
        auto tture = [&](const std::optional<float>& t) { return t ? QJsonValue(jsonNumber(*t)) : null; };
        set("up", l.completed);
        set("temperature_1", tture(l.tture1));
        set("temperature_2", tture(l.tture2));
        set("alarm_below", l.alarmBelow);
        set("watched_sensor", l.watchChannel);
        set("site_clock_offset_seconds", l.clockOffsetSeconds ? QJsonValue(*l.clockOffsetSeconds) : null);
        set("last_read", isoText(l.endedAt));
        set("last_read_duration_seconds", durationSeconds(l));
        set("consecutive_failed_reads", number(l.failCount));
        set("alarm_active", byRule(l.thresholdAlarm, l.clockAlarm, l.failedReadsAlarm));
        QJsonArray rules;
        for (const Last::Rule& r : l.rules) {
            QJsonObject rule;
            rule.insert(QLatin1String("rule"), ruleName(r.rule));
            rule.insert(QLatin1String("sensor"), r.sensor ? QJsonValue(*r.sensor) : null);
            rule.insert(QLatin1String("active"), r.holds);
            rules.append(rule);
        }
        // Only where the operator has rules of their own: the status of a
        // site without keeps the bytes it always had.
        if (!rules.isEmpty())
            set("rules", rules);
    }
    return o;
}

// The newline ends the body, as it does for the list in statusJson().
QByteArray jsonText(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

// The objects of a list of many sites, written as the compact JSON of
// statusObject() with the site added, byte for byte, without a QJsonObject
// a site: the status of ten thousand sites would otherwise be tens of
// thousands of small blocks and most of a scrape's time. Keys in the order
// QJsonObject keeps them, which is sorted; numbers as its writer gives them.
class StatusText {
public:
    // Appends to the caller's text and keeps a reference to it, so that text must outlive the
    // writer.
    explicit StatusText(QByteArray& out) : m_out(out) {}

    // The order of the keys is kept by hand: a new key has to go in its sorted place, as
    // "last_read" comes before "last_read_duration_seconds", and into statusObject() too.
    void site(const SiteMetricsState& state, const QString& version, const QString& site)
    {
        // Written without open(), relying on m_first being true already, from its initial value or
        // from the end of the previous site.
        m_out += '{';
        const Last* l = state.last ? &*state.last : nullptr;
        key("alarm_active");
        if (l)
            byRule(l->clockAlarm, l->failedReadsAlarm, l->thresholdAlarm);
        else
            null();
        key("alarm_below");
        l ? integer(l->alarmBelow) : null();
        key("alarms_total");
        byRule(number(state.clockAlarms), number(state.failedReadsAlarms), number(state.thresholdAlarms));
        key("consecutive_failed_reads");
        // Counts pass through double here too, so that large ones are written the same way as in
        // statusObject().
        l ? real(number(l->failCount)) : null();
        key("failed_reads_total");
        real(number(state.failedReads));
        key("last_read");
        l ? string(isoText(l->endedAt)) : null();
        key("last_read_duration_seconds");
        l ? real(durationSeconds(*l)) : null();
        key("last_success");
        state.lastSuccess ? string(isoText(*state.lastSuccess)) : null();
        key("reads_total");
        real(number(state.reads));
        if (l && !l->rules.empty()) {
            key("rules");
            m_out += '[';
            for (std::size_t i = 0; i < l->rules.size(); ++i) {
                const Last::Rule& r = l->rules[i];
                if (i > 0)
                    m_out += ',';
                // open() and close() around each rule leave m_first false, so the "site" key after
                // the array gets its comma.
                open();
                key("active");
                boolean(r.holds);
                key("rule");
                string(ruleName(r.rule));
                key("sensor");
                r.sensor ? integer(*r.sensor) : null();
                close();
            }
            m_out += ']';
        }
        key("site");
        string(site);
        key("site_clock_offset_seconds");
        l && l->clockOffsetSeconds ? real(*l->clockOffsetSeconds) : null();
        key("temperature_1");
        l && l->tture1 ? real(jsonNumber(*l->tture1)) : null();
        key("temperature_2");
        l && l->tture2 ? real(jsonNumber(*l->tture2)) : null();
        key("up");
        l ? boolean(l->completed) : null();
        key("version");
        string(version);
        key("warnings_total");
        real(number(state.warnings));
        key("watched_sensor");
        l ? integer(l->watchChannel) : null();
        m_out += '}';
        // The next call starts a new object, whose first key must have no comma before it.
        m_first = true;
    }

private:
    static double number(std::uint64_t n) { return static_cast<double>(n); }
    void key(const char* name)
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '"';
        m_out += name;
        m_out += "\":";
    }
    // The arguments are in the sorted order of the keys. They share one type, so a swapped pair
    // would compile and publish one rule's flag under another's name.
    void byRule(bool clock, bool failedReads, bool threshold)
    {
        open();
        key("clock");
        boolean(clock);
        key("failed_reads");
        boolean(failedReads);
        key("threshold");
        boolean(threshold);
        close();
    }
    // The counts' version. Callers convert with number() first, since a bare 64-bit integer would
    // fit the bool overload equally well and the call would be ambiguous.
    void byRule(double clock, double failedReads, double threshold)
    {
        open();
        key("clock");
        real(clock);
        key("failed_reads");
        real(failedReads);
        key("threshold");
        real(threshold);
        close();
    }
    void open()
    {
        m_out += '{';
        m_first = true;
    }
    // The object just closed was itself a value, so whatever key follows in the outer object needs
    // a comma. That is why one flag is enough for nested objects.
    void close()
    {
        m_out += '}';
        m_first = false;
    }
    void null() { m_out += "null"; }
    void boolean(bool b) { m_out += b ? "true" : "false"; }
    void integer(qint64 n) { m_out += QByteArray::number(n); }
    void real(double d)
    {
        // JSON has no way to write NaN or infinity, so these become null.
        if (std::isfinite(d))
            m_out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        else
            null();
    }
    void string(const QString& text)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        m_out += '"';
        for (const char c : text.toUtf8()) {
            // Where char is signed, the bytes of a multi-byte character are negative and would
            // count as below 0x20; as unsigned they reach the last branch and are copied
            // unchanged.
            const auto u = static_cast<unsigned char>(c);
            if (u == '"' || u == '\\') {
                m_out += '\\';
                m_out += c;
            } else if (u < 0x20) {
                m_out += '\\';
                switch (u) {
                case '\b': m_out += 'b'; break;
                case '\f': m_out += 'f'; break;
                case '\n': m_out += 'n'; break;
                case '\r': m_out += 'r'; break;
                case '\t': m_out += 't'; break;
                default:
                    m_out += "u00";
                    m_out += kHex[u >> 4];
                    m_out += kHex[u & 0xf];
                }
            } else {
                m_out += c;
            }
        }
        m_out += '"';
    }

    QByteArray& m_out;
    // True when the next key is the first of its object and takes no comma.
    bool m_first = true;
};

// The sites a query picks: all of them, or the one it names; none when it
// names one that is not there.
std::optional<std::span<const SiteSnapshot>> chosen(std::span<const SiteSnapshot> sites, const MetricsQuery& query)
{
    // A single site without a name answers whatever ?site= asks for, since no name could match it.
    const bool lone = sites.size() == 1 && sites.front().site.isEmpty();
    if (!query.site || lone)
        return sites;
    // The result is a view of one element in the caller's sites, not a copy. If two sites share a
    // name, the first is taken.
    for (std::size_t i = 0; i < sites.size(); ++i)
        if (sites[i].site == *query.site)
            return sites.subspan(i, 1);
    return std::nullopt;
}

} // namespace

QByteArray shortestText(float value) { return shortest(value); }
QByteArray shortestText(double value) { return shortest(value); }

// Adds to the running totals and replaces `last` as a whole. It takes no lock itself;
// ReadMetrics::record() holds one around it. `alerts` is left as it was.
void SiteMetricsState::record(const ReadOutcome& outcome)
{
    ++reads;
    if (!outcome.completed)
        ++failedReads;
    else
        lastSuccess = outcome.endedAt;
    // A negative number cast to unsigned would add a huge amount to the total, hence the floor at
    // zero.
    warnings += static_cast<std::uint64_t>(std::max(0, outcome.warnings()));
    thresholdAlarms += outcome.thresholdAlarm ? 1 : 0;
    clockAlarms += outcome.clockAlarm ? 1 : 0;
    failedReadsAlarms += outcome.failedReadsAlarm ? 1 : 0;
    // Filled by position, so the order must follow the fields of Last. The three alarm flags next
    // to each other would swap without an error from the compiler.
    last = Last{outcome.startedAt,
                outcome.endedAt,
                outcome.completed,
                temperature(outcome, 1),
                temperature(outcome, 2),
                outcome.clockOffsetSeconds,
                outcome.alarmBelow,
                outcome.watchChannel,
                outcome.failCount,
                outcome.thresholdAlarm,
                outcome.clockAlarm,
                outcome.failedReadsAlarm,
                {}};
    last->rules.reserve(static_cast<std::size_t>(outcome.ruleConditions.size()));
    for (const RuleCondition& r : outcome.ruleConditions)
        last->rules.push_back({r.rule, r.sensor, r.holds});
}

// None when the query names a site that is not there.
std::optional<QByteArray> prometheusText(std::span<const SiteSnapshot> all, const QString& version,
                                         const MetricsQuery& query)
{
    const auto sites = chosen(all, query);
    if (!sites)
        return std::nullopt;
    Exposition e(*sites);
    e.family("kx53_up", "gauge", "Whether the last read of the site's page succeeded (1) or failed (0).",
             ofLast([](const Last& l) { return flag(l.completed); }));
    e.family("kx53_temperature_degrees", "gauge",
             "A sensor's temperature at the last read, in the site's own unit; absent when that read gave none.",
             [](const SiteMetricsState& s, auto add) {
                 add("sensor=\"1\"", s.last ? optionalText(s.last->tture1) : QByteArray());
                 add("sensor=\"2\"", s.last ? optionalText(s.last->tture2) : QByteArray());
             });
    e.family("kx53_alarm_below_degrees", "gauge",
             "The threshold below which the watched sensor raised an alarm at the last read.",
             ofLast([](const Last& l) { return QByteArray::number(l.alarmBelow); }));
    e.family("kx53_watched_sensor", "gauge", "The sensor (1 to 7) the threshold was applied to at the last read.",
             ofLast([](const Last& l) { return QByteArray::number(l.watchChannel); }));
    e.family("kx53_site_clock_offset_seconds", "gauge",
             "The site's clock against ours at the last read, after the configured time difference "
             "(positive: the site is ahead); absent when that read composed no date-time.",
             ofLast([](const Last& l) { return optionalText(l.clockOffsetSeconds); }));
    e.family("kx53_last_read_duration_seconds", "gauge", "How long the last read took, from request to verdict.",
             ofLast([](const Last& l) { return shortestText(durationSeconds(l)); }));
    // Taken from the state and not from the last read: a failed read leaves lastSuccess alone, so
    // the time of the earlier success is still reported.
    e.family("kx53_last_success_timestamp_seconds", "gauge",
             "When the last read that received the page ended, in seconds since the Unix epoch.",
             [](const SiteMetricsState& s, auto add) {
                 add("", s.lastSuccess ? shortestText(epochSeconds(*s.lastSuccess)) : QByteArray());
             });
    e.family("kx53_consecutive_failed_reads", "gauge", "Failed reads in a row up to the last read.",
             ofLast([](const Last& l) { return count(l.failCount); }));
    e.family("kx53_reads_total", "counter", "Reads since the start, failed ones included.",
             [](const SiteMetricsState& s, auto add) { add("", count(s.reads)); });
    e.family("kx53_failed_reads_total", "counter", "Reads since the start that did not receive the page.",
             [](const SiteMetricsState& s, auto add) { add("", count(s.failedReads)); });
    // These samples are written from the start with the value 0, before any read.
    e.family("kx53_alarms_total", "counter", "Alarms raised since the start, by rule.",
             [](const SiteMetricsState& s, auto add) {
                 add("rule=\"threshold\"", count(s.thresholdAlarms));
                 add("rule=\"clock\"", count(s.clockAlarms));
                 add("rule=\"failed_reads\"", count(s.failedReadsAlarms));
             });
    e.family("kx53_warnings_total", "counter", "Warnings raised since the start.",
             [](const SiteMetricsState& s, auto add) { add("", count(s.warnings)); });
    e.family("kx53_alarm_active", "gauge", "Whether the last read raised the rule's alarm (1) or not (0).",
             [](const SiteMetricsState& s, auto add) {
                 // A null value, so that a site not yet read has no sample here instead of a 0
                 // that would claim no alarm.
                 const QByteArray none;
                 add("rule=\"threshold\"", s.last ? flag(s.last->thresholdAlarm) : none);
                 add("rule=\"clock\"", s.last ? flag(s.last->clockAlarm) : none);
                 add("rule=\"failed_reads\"", s.last ? flag(s.last->failedReadsAlarm) : none);
                 if (!s.last)
                     return;
                 // The operator's rules join the same family after the three built-in ones, told
                 // apart by the rule label and, where the rule has a sensor, by that too.
                 for (const Last::Rule& r : s.last->rules) {
                     QByteArray labels = "rule=\"" + ruleName(r.rule).toLatin1() + '"';
                     if (r.sensor)
                         labels += ",sensor=\"" + QByteArray::number(*r.sensor) + '"';
                     add(labels.constData(), flag(r.holds));
                 }
             });
    // Only where some site sends alerts: a site without keeps the bytes it had.
    if (std::any_of(sites->begin(), sites->end(), [](const SiteSnapshot& s) { return s.state.alerts.has_value(); })) {
        // Takes a pointer to one counter of a channel, so that the three families below share one
        // loop. A site without alerts adds nothing to them.
        const auto byChannel = [](std::uint64_t SiteMetricsState::Alerts::Channel::*n) {
            return [n](const SiteMetricsState& s, auto add) {
                if (!s.alerts)
                    return;
                // The temporary label text lives until the whole call to add() is over, so the
                // pointer into it is good for as long as it is used.
                for (const SiteMetricsState::Alerts::Channel& c : s.alerts->channels)
                    add(("channel=\"" + labelValue(c.kind) + '"').constData(), count(c.*n));
            };
        };
        e.family("kx53_alerts_sent_total", "counter", "Alert messages delivered since the start, by channel.",
                 byChannel(&SiteMetricsState::Alerts::Channel::sent));
        e.family("kx53_alerts_failed_total", "counter",
                 "Tries to deliver an alert message that failed since the start, by channel.",
                 byChannel(&SiteMetricsState::Alerts::Channel::failed));
        e.family("kx53_alerts_lost_total", "counter",
                 "Alert messages given up since the start (too old, refused for good, no room), by channel.",
                 byChannel(&SiteMetricsState::Alerts::Channel::lost));
        e.family("kx53_outbox_messages", "gauge", "Alert messages waiting in the outbox to be delivered.",
                 [](const SiteMetricsState& s, auto add) {
                     // One number for the site's whole outbox, so it has no channel label.
                     add("", s.alerts ? count(s.alerts->outboxMessages) : QByteArray());
                 });
    }
    e.single("kx53_build_info", "gauge", "The Watcher's version, as a label; the value is always 1.",
             "version=\"" + labelValue(version) + '"', QByteArrayLiteral("1"));
    return std::move(e).text();
}

std::optional<QByteArray> statusJson(std::span<const SiteSnapshot> all, const QString& version,
                                     const MetricsQuery& query)
{
    const auto sites = chosen(all, query);
    if (!sites)
        return std::nullopt;
    // A bare object is for a site without a name or one asked for by name. A single site named "a"
    // gives a list of one without a query and an object with ?site=a, so the shape does not depend
    // on how many sites there are.
    if (sites->size() == 1 && (sites->front().site.isEmpty() || query.site))
        return jsonText(statusObject(sites->front().state, version));
    // Every site, in the order given, each object naming its site.
    QByteArray text;
    // An estimate of 560 bytes a site, so ten sites reserve 5616; a longer text still grows.
    text.reserve(qsizetype(16 + sites->size() * 560));
    text += '[';
    StatusText writer(text);
    // The loop and the writer append to the same text in turn. With no sites the body is just [].
    for (std::size_t i = 0; i < sites->size(); ++i) {
        if (i > 0)
            text += ',';
        writer.site((*sites)[i].state, version, (*sites)[i].site);
    }
    text += "]\n";
    return text;
}

ReadMetrics::ReadMetrics(QString version, QString site) : m_version(std::move(version)), m_site(std::move(site)) {}

void ReadMetrics::record(const ReadOutcome& outcome)
{
    const std::lock_guard lock(m_lock);
    m_state.record(outcome);
}

// Replaces the alert numbers as a whole. Once they are set, the alert families appear in the
// scrape.
void ReadMetrics::setAlerts(const SiteMetricsState::Alerts& alerts)
{
    const std::lock_guard lock(m_lock);
    m_state.alerts = alerts;
}

// The state is copied while the lock is held, so the caller gets numbers that belong together and
// can take its time with them.
SiteSnapshot ReadMetrics::snapshot() const
{
    const std::lock_guard lock(m_lock);
    return {m_site, m_state};
}

std::uint64_t ReadMetrics::reads() const
{
    const std::lock_guard lock(m_lock);
    return m_state.reads;
}

std::optional<QByteArray> ReadMetrics::render(MetricsDocument document, const MetricsQuery& query) const
{
    // The span below points at this local copy, which lasts until the finished text is returned.
    const SiteSnapshot one = snapshot();
    const std::span<const SiteSnapshot> sites(&one, 1);
    // The kx53:: prefix is needed because the members of the same names hide the free functions.
    return document == MetricsDocument::Prometheus ? kx53::prometheusText(sites, m_version, query)
                                                   : kx53::statusJson(sites, m_version, query);
}

// Dereferenced without a check because chosen() gives none only when a query names a site, and
// this one is empty.
QByteArray ReadMetrics::prometheusText() const { return *render(MetricsDocument::Prometheus, {}); }
QByteArray ReadMetrics::statusJson() const { return *render(MetricsDocument::Status, {}); }

} // namespace kx53

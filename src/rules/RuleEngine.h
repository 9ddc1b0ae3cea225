// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's own rules ([Rules], settings/RuleSettings.h), judged read by
// read after the threshold and clock rules. A plain value: a host holds one
// per site, hands it each read as it ends and shows what it returns. It keeps
// only what the rules need of the past: the last hour of the sensors that
// have a rate rule, the readings in a row past a limit, the site's last
// date-time and how often it came again, and which conditions hold.
//
// The rules judge conditions, not single readings: an entry goes to the log
// when a condition begins and one when it ends ("... back within limits"),
// never at each reading while it holds, so a value that wobbles about its
// limit cannot flood the log. What holds now is in every outcome, for the
// metrics, the history's shading and the notices.
#include "interpret/Ttures.h"
#include "settings/RuleSettings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kx53 {

enum class RuleKind { SensorBelow, SensorAbove, Rise, Fall, Stale, CertificateExpiry, CertificateChanged };
inline constexpr std::array kRuleKinds
    = {RuleKind::SensorBelow,       RuleKind::SensorAbove,       RuleKind::Rise, RuleKind::Fall, RuleKind::Stale,
       RuleKind::CertificateExpiry, RuleKind::CertificateChanged};

// "sensor_below", "sensor_above", "rise", "fall", "stale",
// "certificate_expiry", "certificate_changed": the rule label of the metrics.
QString ruleName(RuleKind kind);
// Whether the rule judges one sensor (and has a sensor label).
bool judgesSensor(RuleKind kind);
// The expiry is a warning; everything else an alarm.
bool raisesAlarm(RuleKind kind);

// A rate is judged over the readings of the last hour (and a minute's
// grace, so that the hourly interval still gives two), once they span this
// much: over less, a tenth of a degree of noise would read as a rate.
inline constexpr int kRateWindowMinutes = 61;
inline constexpr int kRateMinimumSpanMinutes = 15;

// The certificate an https device presented at a read, as the HTTP client's
// result gives it. All of it came from the device or from a file: texts
// quote it bounded.
struct CertificateInput {
    QString peer;              // "host:port", as the texts name the device
    QDateTime expiresAt;       // the certificate's end of validity; invalid: unknown
    QString fingerprint;       // SHA-256 of the certificate presented, "AB:CD:..."
    QString pinnedFingerprint; // SHA-256 of the one trusted for this host; empty when none is pinned
};

// What an interpreted page gave the rules.
struct RuleReading {
    Ttures ttures; // kNoReading where the page gave no value
    // The site's date-time as a day count, when composed from a valid date
    // and a valid time; none otherwise.
    std::optional<double> siteDateTime;
};

struct RuleInput {
    QDateTime at; // the local time of the read (the injected clock's)
    // None when the read failed or its page could not be interpreted: it
    // neither raises nor ends a condition of the readings, nor counts
    // towards one; a stale date-time needs reads that arrive.
    std::optional<RuleReading> reading;
    std::optional<CertificateInput> certificate; // an https read that met a certificate
};

// One entry for a log.
struct RuleEntry {
    enum Change { Began, Ended };
    RuleKind rule = RuleKind::SensorBelow;
    std::optional<int> sensor;
    Change change = Began;
    bool alarm = true; // the alarms log; false: the warnings log
    QString text;      // as the log shows it: "Tture 2 is 31.5 °C, above 30 °C"
    QString detail;    // for the journal, after the text
    std::optional<double> value;
    std::optional<double> limit;
    bool operator==(const RuleEntry&) const = default;
};

// One rule of one sensor (or of the site) as it stands after a read.
struct RuleCondition {
    RuleKind rule = RuleKind::SensorBelow;
    std::optional<int> sensor;
    bool alarm = true;
    bool holds = false;
    QDateTime since;             // when it began; invalid unless it holds
    std::optional<double> value; // what the last read that could tell showed (a temperature, a rate, reads, days)
    std::optional<double> limit; // what the rule compares it with
    // The condition in words while it holds, as its entry began it with the
    // last value; what the last read showed otherwise; empty before any.
    QString text;
    bool operator==(const RuleCondition&) const = default;
};

struct RuleOutcome {
    // In a fixed order: by rule as kRuleKinds lists them, then by sensor.
    QList<RuleEntry> entries;
    // Every rule that is switched on, in the same order; the certificate's
    // once a read has met one.
    QList<RuleCondition> conditions;

    const RuleCondition* condition(RuleKind rule, std::optional<int> sensor = std::nullopt) const;
    bool holds(RuleKind rule, std::optional<int> sensor = std::nullopt) const;
};

class RuleEngine {
public:
    // decimalSeparator writes the numbers of the texts, as the page's are read.
    explicit RuleEngine(const RuleSettings& settings = {}, QString decimalSeparator = QStringLiteral("."));

    // New settings, judged from the next read on. A condition whose rule
    // stays keeps its state (the next read judges it by the new limit); one
    // whose rule is switched off ends, and its end is returned.
    QList<RuleEntry> configure(const RuleSettings& settings);
    const RuleSettings& settings() const { return m_settings; }

    RuleOutcome judge(const RuleInput& input);
    // What holds now, without a read.
    QList<RuleCondition> conditions() const;

    // The same judgement without a word of it: no entry, no condition, no
    // text is made, for a host that asks only what holds after each read
    // (the history, over a year of records, where the texts of every rule at
    // every read would cost most of the time). An engine judged so keeps no
    // texts in its conditions.
    void judgeQuietly(const RuleInput& input);
    bool holds(RuleKind rule, std::optional<int> sensor = std::nullopt) const;

private:
    struct State {
        bool holds = false;
        int run = 0; // reads in a row that showed the condition, before it began
        QDateTime since;
        std::optional<double> value;
        QString text;
    };
    struct Sample {
        qint64 atMs = 0;
        float value = 0.0f;
    };
    struct SensorState {
        std::array<State, 4> limits; // as SensorLimit numbers them
        // Only while a rate rule watches the sensor: an hour's readings, a few
        // dozen at most. A vector, which costs nothing while empty, for a host
        // of ten thousand sites.
        std::vector<Sample> history;
    };

    // What one read told of one rule: none when it could not tell.
    struct Judged {
        double value = 0.0;
        bool shows = false; // the condition, as a reading that would begin it
        bool ends = false;  // past the deadband: a condition that holds ends
        QString began;      // the texts of a beginning and of an end, should either happen
        QString ended;
        QString shown; // what the read showed, while the condition does not hold
        QString detail;
    };
    void step(State& state, RuleKind rule, std::optional<int> sensor, const std::optional<Judged>& judged, int forReads,
              const std::optional<double>& limit, const QDateTime& at, RuleOutcome& outcome);
    std::optional<Judged> judgeLimit(SensorLimit limit, int sensor, const RuleInput& input) const;
    std::optional<Judged> judgeRate(SensorLimit limit, int sensor, const QDateTime& at) const;
    std::optional<Judged> judgeStale(const RuleInput& input);
    std::optional<Judged> judgeExpiry(const RuleInput& input) const;
    std::optional<Judged> judgeChanged(const RuleInput& input) const;
    void record(int sensor, const RuleInput& input);
    void judgeInto(const RuleInput& input, RuleOutcome& outcome);
    State& stateOf(RuleKind rule, std::optional<int> sensor);
    const State& stateOf(RuleKind rule, std::optional<int> sensor) const;
    bool switchedOn(const RuleSettings& settings, RuleKind rule, std::optional<int> sensor) const;
    std::optional<double> limitOf(RuleKind rule, std::optional<int> sensor) const;
    QString degrees(double value) const;
    QString rate(double value) const;

    RuleSettings m_settings;
    QString m_separator;
    std::array<SensorState, kRuleSensors> m_sensors;
    State m_stale;
    std::optional<double> m_lastSiteDateTime;
    int m_sameDateTimeReads = 0; // reads in a row that showed the last date-time again
    State m_expiry;
    State m_changed;
    bool m_metCertificate = false; // a read met a certificate: the certificate rules are listed
    bool m_quiet = false;          // judging without texts (judgeQuietly)
};

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "rules/RuleEngine.h"

#include "core/RemoteText.h"

#include <QDate>

#include <algorithm>
#include <cmath>

namespace kx53 {

namespace {

// Turns a read into changes of condition state and, unless judged quietly, into log entries. A
// read passes through judgeInto(), which first adds its temperatures to the sensors' histories,
// then has the judge function of a switched-on rule weigh the read and hands the verdict to
// step(), which begins, keeps or ends the condition. The histories must be filled first, because
// the rate rules judge a sensor by a sample taken at this very read. The judge functions read the
// limits without checking that they are set, so switchedOn() has to be asked before them. The
// m_quiet flag makes them leave out the texts while the state moves just the same.
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr double kHourMs = 3600.0 * 1000.0;

// Kinds that judge no sensor would also come out as Below, so a caller must have settled first
// that the rule judges a sensor.
SensorLimit limitOfKind(RuleKind rule)
{
    switch (rule) {
    case RuleKind::SensorAbove: return SensorLimit::Above;
    case RuleKind::Rise: return SensorLimit::RisePerHour;
    case RuleKind::Fall: return SensorLimit::FallPerHour;
    default: return SensorLimit::Below;
    }
}

QString tture(int sensor) { return QStringLiteral("Tture %1").arg(sensor); }

// The site's date-time, a day count from 30 Dec 1899, as the log writes times.
QString siteDateTimeText(double dayCount)
{
    // UTC keeps daylight saving out of the sum: the day count is shown as the site gives it, 1.5
    // as 1899-12-31 12:00.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // Rounded to the millisecond, since a product a hair short of a full minute, if cut off, would
    // print as the minute before.
    return epoch.addMSecs(qRound64(dayCount * 86400000.0)).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

QString localText(const QDateTime& at) { return at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

QString minutesText(qint64 ms)
{
    // Whole minutes, cut off: 119 seconds give "1 minute", 59 seconds "0 minutes".
    const qint64 minutes = ms / kMinuteMs;
    return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
}

QString sinceDetail(const QDateTime& since, const QDateTime& at)
{
    // A condition that began at a read without a valid time has no start to tell of, so its end
    // carries no detail.
    if (!since.isValid())
        return {};
    return QStringLiteral("began %1, lasted %2").arg(localText(since), minutesText(since.msecsTo(at)));
}

// Fingerprints as people copy them: any case, with or without colons.
QString bareFingerprint(const QString& text)
{
    // "ab:cd" and "ABCD" both come out as "ABCD", so that the two can be compared as strings.
    QString bare;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            bare.append(c.toUpper());
    return bare;
}

} // namespace

QString ruleName(RuleKind kind)
{
    switch (kind) {
    case RuleKind::SensorBelow: return QStringLiteral("sensor_below");
    case RuleKind::SensorAbove: return QStringLiteral("sensor_above");
    case RuleKind::Rise: return QStringLiteral("rise");
    case RuleKind::Fall: return QStringLiteral("fall");
    case RuleKind::Stale: return QStringLiteral("stale");
    case RuleKind::CertificateExpiry: return QStringLiteral("certificate_expiry");
    case RuleKind::CertificateChanged: return QStringLiteral("certificate_changed");
    }
    // Reached by a value outside the enumeration alone; the switch has no default, so that a
    // compiler can warn when a new kind lacks a name.
    return {};
}

// Where this is true, the rule has a state per sensor and needs a sensor number from 1; where it
// is false, there is one state for the site and the sensor is nullopt.
bool judgesSensor(RuleKind kind)
{
    return kind == RuleKind::SensorBelow || kind == RuleKind::SensorAbove || kind == RuleKind::Rise
        || kind == RuleKind::Fall;
}

bool raisesAlarm(RuleKind kind) { return kind != RuleKind::CertificateExpiry; }

// Two absent sensors compare equal, which is how the site's rules are found. Null when the rule is
// not listed, as when it is switched off. The pointer goes into the conditions list and is good
// only while that list stays unchanged.
const RuleCondition* RuleOutcome::condition(RuleKind rule, std::optional<int> sensor) const
{
    for (const RuleCondition& c : conditions)
        if (c.rule == rule && c.sensor == sensor)
            return &c;
    return nullptr;
}

bool RuleOutcome::holds(RuleKind rule, std::optional<int> sensor) const
{
    const RuleCondition* c = condition(rule, sensor);
    return c && c->holds;
}

RuleEngine::RuleEngine(const RuleSettings& settings, QString decimalSeparator)
    : m_settings(settings), m_separator(std::move(decimalSeparator))
{
    // rate() puts the separator in place of the point: with an empty one, 2.5 would be written as
    // 25.
    if (m_separator.isEmpty())
        m_separator = QStringLiteral(".");
}

// Takes the settings as an argument because configure() asks about the new ones while m_settings
// still holds the old. A sensor rule asked about without a sensor counts as off.
bool RuleEngine::switchedOn(const RuleSettings& s, RuleKind rule, std::optional<int> sensor) const
{
    switch (rule) {
    case RuleKind::Stale: return s.staleReadings > 0;
    case RuleKind::CertificateExpiry: return s.certificateDays > 0;
    case RuleKind::CertificateChanged: return true;
    default: return sensor && s.sensor(*sensor)[limitOfKind(rule)].has_value();
    }
}

// The limit in force, for entries and conditions. A sensor rule must come with its sensor, which
// is dereferenced unchecked here.
std::optional<double> RuleEngine::limitOf(RuleKind rule, std::optional<int> sensor) const
{
    switch (rule) {
    case RuleKind::Stale: return m_settings.staleReadings;
    case RuleKind::CertificateExpiry: return m_settings.certificateDays;
    case RuleKind::CertificateChanged: return std::nullopt;
    default: {
        const std::optional<float> limit = m_settings.sensor(*sensor)[limitOfKind(rule)];
        return limit ? std::optional<double>(*limit) : std::nullopt;
    }
    }
}

RuleEngine::State& RuleEngine::stateOf(RuleKind rule, std::optional<int> sensor)
{
    switch (rule) {
    case RuleKind::Stale: return m_stale;
    case RuleKind::CertificateExpiry: return m_expiry;
    case RuleKind::CertificateChanged: return m_changed;
    default:
        // Sensors count from 1, the array from 0. Nothing checks the range here, so the caller
        // must: the loops run from 1 to kRuleSensors, and holds() tests the number it is given.
        return m_sensors[static_cast<std::size_t>(*sensor - 1)].limits[static_cast<std::size_t>(limitOfKind(rule))];
    }
}

const RuleEngine::State& RuleEngine::stateOf(RuleKind rule, std::optional<int> sensor) const
{
    // The cast lets both forms share one lookup; it writes nothing, and the caller gets a const
    // reference back.
    return const_cast<RuleEngine*>(this)->stateOf(rule, sensor);
}

QString RuleEngine::degrees(double value) const
{
    // A reading was widened from float to double for the comparison, so narrowing it again gives
    // back the very value that was read.
    return withUnit(degreesText(static_cast<float>(value), m_separator), m_settings.unit);
}

QString RuleEngine::rate(double value) const
{
    // Hundredths at most: a rate is an estimate, and its last digits noise.
    QString text = QString::number(std::fabs(value), 'f', 2);
    // With two decimals there is a point to stop at, so the zeros of a whole number survive:
    // "10.00" becomes "10." and then "10", "2.50" becomes "2.5". The separator goes in last, as
    // these steps look for the point.
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    text.replace(u'.', m_separator);
    return withUnit(text, m_settings.unit) + QStringLiteral(" per hour");
}

// Compares the new settings with the states built under the old ones. m_settings has to be
// replaced last, because the entry of an ended condition still quotes the old limit through
// limitOf().
QList<RuleEntry> RuleEngine::configure(const RuleSettings& settings)
{
    QList<RuleEntry> ended;
    for (const RuleKind rule : kRuleKinds) {
        for (int n = 1; n <= (judgesSensor(rule) ? kRuleSensors : 1); ++n) {
            const std::optional<int> sensor = judgesSensor(rule) ? std::optional<int>(n) : std::nullopt;
            if (switchedOn(settings, rule, sensor))
                continue;
            State& state = stateOf(rule, sensor);
            if (state.holds) {
                RuleEntry e;
                e.rule = rule;
                e.sensor = sensor;
                e.change = RuleEntry::Ended;
                e.alarm = raisesAlarm(rule);
                e.text = state.text + QStringLiteral(": no longer judged, the rule was switched off");
                e.value = state.value;
                e.limit = limitOf(rule, sensor);
                ended.append(e);
            }
            // Forgets the run of readings as well as the condition, so a rule switched on again
            // later starts from nothing.
            state = State{};
        }
    }
    for (int n = 1; n <= kRuleSensors; ++n) {
        const SensorRules& s = settings.sensor(n);
        // Rise and fall share one history, so it goes only when neither watches the sensor. A rate
        // rule switched on later must again gather its minimum span before it can judge.
        if (!s.risePerHour && !s.fallPerHour)
            m_sensors[static_cast<std::size_t>(n - 1)].history.clear();
    }
    // Without this, a rule switched on again could count on from a date-time seen before it was
    // switched off.
    if (settings.staleReadings <= 0) {
        m_lastSiteDateTime.reset();
        m_sameDateTimeReads = 0;
    }
    m_settings = settings;
    return ended;
}

// Adds the read's temperature to the sensor's history, oldest first, and drops what has left the
// window. To be called once per read and sensor, before judgeRate().
void RuleEngine::record(int sensor, const RuleInput& input)
{
    const SensorRules& rules = m_settings.sensor(sensor);
    if (!rules.risePerHour && !rules.fallPerHour)
        return;
    if (!input.reading || input.reading->ttures[sensor] == kNoReading || !input.at.isValid())
        return;
    std::vector<Sample>& history = m_sensors[static_cast<std::size_t>(sensor - 1)].history;
    const qint64 at = input.at.toMSecsSinceEpoch();
    // A clock set back leaves readings that would seem to come from the
    // future: the rate starts over.
    if (!history.empty() && at < history.back().atMs)
        history.clear();
    history.push_back({at, input.reading->ttures[sensor]});
    // The sample just added is 0 ms old and so passes the test, which means the search finds
    // something and the history is not left empty. With a window of 61 minutes, a sample 60
    // minutes old stays and one 62 minutes old goes.
    const auto fresh = std::find_if(history.begin(), history.end(),
                                    [at](const Sample& s) { return at - s.atMs <= kRateWindowMinutes * kMinuteMs; });
    history.erase(history.begin(), fresh);
}

// Weighs one temperature against a fixed limit. No reading gives no verdict, which leaves the
// condition as it stands. The limit must be set, as it is dereferenced unchecked.
std::optional<RuleEngine::Judged> RuleEngine::judgeLimit(SensorLimit limit, int sensor, const RuleInput& input) const
{
    if (!input.reading)
        return std::nullopt;
    const float value = input.reading->ttures[sensor];
    if (value == kNoReading)
        return std::nullopt;
    const double v = value;
    const double l = *m_settings.sensor(sensor)[limit];
    const double deadband = m_settings.deadband;
    const bool below = limit == SensorLimit::Below;
    const double endsAt = below ? l + deadband : l - deadband;
    const QString side = below ? QStringLiteral("below") : QStringLiteral("above");

    Judged j;
    j.value = v;
    // A value equal to the limit does not show the condition. Above 30 with a deadband of 0.5,
    // 30.2 shows it, 29.5 ends it, and 29.8 does neither: a condition that holds goes on, one that
    // does not hold does not begin. With no deadband, 30 itself ends it.
    j.shows = below ? v < l : v > l;
    j.ends = below ? v >= endsAt : v <= endsAt;
    if (m_quiet)
        return j;
    j.shown = QStringLiteral("%1 is %2").arg(tture(sensor), degrees(v));
    j.began = QStringLiteral("%1, %2 %3").arg(j.shown, side, degrees(l));
    j.ended = QStringLiteral("%1, back within limits (was %2 %3)").arg(j.shown, side, degrees(l));
    // step() uses this text for a condition that still holds although the value is back on the
    // right side of the limit.
    if (!j.shows && !j.ends)
        j.began
            = QStringLiteral("%1, within the deadband: %2 %3 until %4").arg(j.shown, side, degrees(l), degrees(endsAt));
    if (deadband > 0.0)
        j.detail = QStringLiteral("the condition ends at %1").arg(degrees(endsAt));
    return j;
}

// Judges the change between the oldest and the newest sample of the window, scaled to an hour: 1
// degree in 30 minutes is 2 per hour. There is no verdict with fewer than two samples, or while
// they span less than kRateMinimumSpanMinutes.
std::optional<RuleEngine::Judged> RuleEngine::judgeRate(SensorLimit limit, int sensor, const QDateTime& at) const
{
    const std::vector<Sample>& history = m_sensors[static_cast<std::size_t>(sensor - 1)].history;
    // Only a read that gave this sensor judges it.
    if (history.size() < 2 || history.back().atMs != at.toMSecsSinceEpoch())
        return std::nullopt;
    const Sample& oldest = history.front();
    const Sample& newest = history.back();
    const qint64 span = newest.atMs - oldest.atMs;
    if (span < kRateMinimumSpanMinutes * kMinuteMs)
        return std::nullopt;
    // The change over the last hour as read, not a fitted slope: "more than
    // R degrees in an hour" is what the operator sets, and a fit would spread
    // a sudden step over the whole hour.
    const double perHour = (static_cast<double>(newest.value) - static_cast<double>(oldest.value))
        / (static_cast<double>(span) / kHourMs);
    const double l = *m_settings.sensor(sensor)[limit];
    const bool rise = limit == SensorLimit::RisePerHour;
    if (m_quiet) {
        Judged j;
        j.value = perHour;
        // A fall's limit is compared with the negated rate: at -3 per hour, a limit of 2 is passed
        // because 3 > 2. Rates have no deadband, so what does not show the condition ends it. The
        // same tests stand again below for the judgement with texts, and the two must stay alike.
        j.shows = rise ? perHour > l : -perHour > l;
        j.ends = !j.shows;
        return j;
    }

    auto motion = [this, sensor](double r) {
        if (r > 0.0)
            return QStringLiteral("%1 rises by %2").arg(tture(sensor), rate(r));
        if (r < 0.0)
            return QStringLiteral("%1 falls by %2").arg(tture(sensor), rate(r));
        return QStringLiteral("%1 holds steady").arg(tture(sensor));
    };
    Judged j;
    j.value = perHour;
    j.shows = rise ? perHour > l : -perHour > l;
    j.ends = !j.shows;
    j.shown = motion(perHour);
    j.began = QStringLiteral("%1, faster than %2").arg(j.shown, rate(l));
    j.ended = QStringLiteral("%1, back within limits (was %2 faster than %3)")
                  .arg(j.shown, rise ? QStringLiteral("rising") : QStringLiteral("falling"), rate(l));
    j.detail = QStringLiteral("over %1: %2 -> %3").arg(minutesText(span), degrees(oldest.value), degrees(newest.value));
    return j;
}

// Counts how often the same date-time has come again, and so must run once per read. With
// staleReadings at 3, the first read of a date-time counts 0 and the fourth in a row counts 3,
// which shows the condition.
std::optional<RuleEngine::Judged> RuleEngine::judgeStale(const RuleInput& input)
{
    // A read that failed, or a page whose date-time was not composed, says
    // nothing of the site's clock: it neither counts nor ends.
    if (m_settings.staleReadings <= 0 || !input.reading || !input.reading->siteDateTime)
        return std::nullopt;
    const double dateTime = *input.reading->siteDateTime;
    if (m_lastSiteDateTime && *m_lastSiteDateTime == dateTime) {
        ++m_sameDateTimeReads;
    } else {
        m_lastSiteDateTime = dateTime;
        m_sameDateTimeReads = 0;
    }
    Judged j;
    j.value = m_sameDateTimeReads;
    j.shows = m_sameDateTimeReads >= m_settings.staleReadings;
    // Ends only when the date-time has changed, not when the count is merely under the limit: if
    // the limit is raised from 3 to 5 while the condition holds at 3, it goes on holding.
    j.ends = m_sameDateTimeReads == 0;
    if (m_quiet)
        return j;
    const QString shown = siteDateTimeText(dateTime);
    j.shown = QStringLiteral("The site's date-time is %1").arg(shown);
    j.began = QStringLiteral("The site's date-time has stood at %1 for %2 reads in a row: the site's program may "
                             "have stopped")
                  .arg(shown)
                  .arg(m_sameDateTimeReads);
    j.ended = QStringLiteral("The site's date-time moves again: %1").arg(shown);
    return j;
}

std::optional<RuleEngine::Judged> RuleEngine::judgeExpiry(const RuleInput& input) const
{
    if (m_settings.certificateDays <= 0 || !input.certificate || !input.certificate->expiresAt.isValid()
        || !input.at.isValid())
        return std::nullopt;
    const CertificateInput& c = *input.certificate;
    const qint64 secondsLeft = input.at.secsTo(c.expiresAt);
    // Rounded down, not towards zero: a certificate one second past its end has -1 days left and
    // reads "1 day(s) ago".
    const qint64 daysLeft = static_cast<qint64>(std::floor(static_cast<double>(secondsLeft) / 86400.0));
    if (m_quiet) {
        Judged j;
        j.value = static_cast<double>(daysLeft);
        // Compared in seconds, since the days are rounded: with 30 days set, a certificate with 30
        // days and an hour left also has daysLeft 30, but is not yet warned of. Widening to 64
        // bits before multiplying keeps a large number of days from overflowing an int.
        j.shows = secondsLeft <= qint64(m_settings.certificateDays) * 86400;
        j.ends = !j.shows;
        return j;
    }
    const QString peer = quoteRemote(c.peer);
    const QString date = c.expiresAt.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
    QString when;
    if (secondsLeft < 0)
        when = QStringLiteral("expired on %1, %2 day(s) ago").arg(date).arg(-daysLeft);
    else
        when = QStringLiteral("expires on %1, %2 day(s) left").arg(date).arg(daysLeft);

    Judged j;
    j.value = static_cast<double>(daysLeft);
    j.shows = secondsLeft <= qint64(m_settings.certificateDays) * 86400;
    j.ends = !j.shows;
    j.shown = QStringLiteral("The certificate of %1 %2").arg(peer, when);
    j.began = QStringLiteral("%1 (warned %2 days ahead)").arg(j.shown).arg(m_settings.certificateDays);
    j.ended = QStringLiteral("The certificate of %1 was renewed: it now %2").arg(peer, when);
    return j;
}

std::optional<RuleEngine::Judged> RuleEngine::judgeChanged(const RuleInput& input) const
{
    // Without a pinned fingerprint or a presented one there is nothing to compare: no condition
    // begins, and one that holds stays.
    if (!input.certificate || input.certificate->pinnedFingerprint.isEmpty()
        || input.certificate->fingerprint.isEmpty())
        return std::nullopt;
    const CertificateInput& c = *input.certificate;
    Judged j;
    j.shows = bareFingerprint(c.fingerprint) != bareFingerprint(c.pinnedFingerprint);
    j.ends = !j.shows;
    if (m_quiet)
        return j;
    const QString peer = quoteRemote(c.peer);
    const QString presented = quoteRemote(c.fingerprint);
    j.shown = QStringLiteral("%1 presents the certificate trusted for it (SHA-256 %2)").arg(peer, presented);
    j.began = QStringLiteral("%1 presents a certificate that is not the one trusted for it: SHA-256 %2, trusted %3")
                  .arg(peer, presented, quoteRemote(c.pinnedFingerprint));
    j.ended = QStringLiteral("%1 presents the certificate trusted for it again (SHA-256 %2)").arg(peer, presented);
    return j;
}

// Moves one condition by one verdict: begins it after forReads showing verdicts in a row, ends it
// when the verdict says so, and otherwise refreshes its value and text.
void RuleEngine::step(State& state, RuleKind rule, std::optional<int> sensor, const std::optional<Judged>& judged,
                      int forReads, const std::optional<double>& limit, const QDateTime& at, RuleOutcome& outcome)
{
    // No verdict changes nothing, not even the run: with forReads at 3, two readings past the
    // limit, a failed read and a third reading past it begin the condition.
    if (!judged)
        return;
    state.value = judged->value;
    auto entry = [&](RuleEntry::Change change, const QString& text, const QString& detail) {
        // Quiet judging leaves out the entry alone; the state around the call still changes.
        if (m_quiet)
            return;
        RuleEntry e;
        e.rule = rule;
        e.sensor = sensor;
        e.change = change;
        e.alarm = raisesAlarm(rule);
        e.text = text;
        e.detail = detail;
        // The changed certificate is a yes or no: its verdict leaves value at 0, which would pass
        // for a measurement.
        if (rule != RuleKind::CertificateChanged)
            e.value = judged->value;
        e.limit = limit;
        outcome.entries.append(e);
    };
    if (!state.holds) {
        state.text = judged->shown;
        if (!judged->shows) {
            // One reading that does not show the condition starts the count over, even one within
            // the deadband.
            state.run = 0;
            return;
        }
        if (++state.run < forReads)
            return;
        state.holds = true;
        state.run = 0;
        // The time of the read that completed the run, not of the first one past the limit.
        state.since = at;
        state.text = judged->began;
        QString detail = judged->detail;
        if (forReads > 1 && !m_quiet)
            detail = QStringLiteral("%1 readings in a row").arg(forReads)
                + (detail.isEmpty() ? QString() : QStringLiteral("; ") + detail);
        entry(RuleEntry::Began, judged->began, detail);
    } else if (judged->ends) {
        // Must come before since is cleared, as the detail tells from it when the condition began
        // and how long it lasted.
        entry(RuleEntry::Ended, judged->ended, sinceDetail(state.since, at));
        state.holds = false;
        state.since = QDateTime();
        state.text = judged->shown;
    } else {
        state.text = judged->began;
    }
}

RuleOutcome RuleEngine::judge(const RuleInput& input)
{
    RuleOutcome outcome;
    judgeInto(input, outcome);
    // Gathered after the judgement, so that the list shows the conditions as this read left them.
    outcome.conditions = conditions();
    return outcome;
}

void RuleEngine::judgeQuietly(const RuleInput& input)
{
    struct Quiet {
        bool& quiet;
        // The destructor clears the flag even if judging throws; otherwise later calls of judge()
        // would return no entries.
        ~Quiet() { quiet = false; }
    } quiet{m_quiet};
    m_quiet = true;
    RuleOutcome nothing;
    judgeInto(input, nothing);
}

bool RuleEngine::holds(RuleKind rule, std::optional<int> sensor) const
{
    // Tested before stateOf(), which would use a missing or foreign number as an index.
    if (judgesSensor(rule) && (!sensor || !Ttures::isSensor(*sensor)))
        return false;
    return switchedOn(m_settings, rule, sensor) && stateOf(rule, sensor).holds;
}

void RuleEngine::judgeInto(const RuleInput& input, RuleOutcome& outcome)
{
    // Stays set from then on, so the certificate rules remain listed after later reads that met no
    // certificate.
    if (input.certificate)
        m_metCertificate = true;
    // Done once for all sensors ahead of the rules: rise and fall both read these samples, so
    // recording within the loop below would add them twice.
    for (int n = 1; n <= kRuleSensors; ++n)
        record(n, input);
    for (const RuleKind rule : kRuleKinds) {
        if (judgesSensor(rule)) {
            for (int n = 1; n <= kRuleSensors; ++n) {
                if (!switchedOn(m_settings, rule, n))
                    continue;
                const SensorLimit limit = limitOfKind(rule);
                const bool isRate = limit == SensorLimit::RisePerHour || limit == SensorLimit::FallPerHour;
                step(stateOf(rule, n), rule, n, isRate ? judgeRate(limit, n, input.at) : judgeLimit(limit, n, input),
                     m_settings.forReadings, limitOf(rule, n), input.at, outcome);
            }
        } else if (switchedOn(m_settings, rule, std::nullopt)) {
            std::optional<Judged> judged;
            if (rule == RuleKind::Stale)
                judged = judgeStale(input);
            else if (rule == RuleKind::CertificateExpiry)
                judged = judgeExpiry(input);
            else
                judged = judgeChanged(input);
            // The site's rules begin at the first verdict that shows them, whatever forReadings
            // says; the stale rule has already done its own counting.
            step(stateOf(rule, std::nullopt), rule, std::nullopt, judged, 1, limitOf(rule, std::nullopt), input.at,
                 outcome);
        }
    }
}

QList<RuleCondition> RuleEngine::conditions() const
{
    QList<RuleCondition> all;
    for (const RuleKind rule : kRuleKinds) {
        // A rule of the site passes through this loop once, without a sensor.
        for (int n = 1; n <= (judgesSensor(rule) ? kRuleSensors : 1); ++n) {
            const std::optional<int> sensor = judgesSensor(rule) ? std::optional<int>(n) : std::nullopt;
            if (!switchedOn(m_settings, rule, sensor))
                continue;
            // An http site has no certificate to judge.
            if ((rule == RuleKind::CertificateExpiry || rule == RuleKind::CertificateChanged) && !m_metCertificate)
                continue;
            const State& state = stateOf(rule, sensor);
            RuleCondition c;
            c.rule = rule;
            c.sensor = sensor;
            c.alarm = raisesAlarm(rule);
            c.holds = state.holds;
            c.since = state.since;
            // Left empty for the changed certificate, as in its entries: the 0 kept in the state
            // measures nothing.
            if (rule != RuleKind::CertificateChanged)
                c.value = state.value;
            c.limit = limitOf(rule, sensor);
            c.text = state.text;
            all.append(c);
        }
    }
    return all;
}

} // namespace kx53

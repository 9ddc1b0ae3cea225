// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/SiteWatch.h"

#include "core/Failure.h"
#include "core/RemoteText.h"
#include "interpret/AlarmRules.h"
#include "interpret/Numbers.h"
#include "interpret/StatusPage.h"
#include "net/Certificates.h"
#include "net/HttpClient.h"
#include "reading/DataFile.h"
#include "reading/PageText.h"
#include "reading/ScratchFile.h"
#include "watch/ReadTexts.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace kx53 {

SiteWatch::SiteWatch(const WatchOptions& options, QObject* parent) : QObject(parent), m_options(options) {}

// A host of thousands of sites pays for a client, a timer and a data file
// only where a site uses one: they are made when first needed, and a read's
// client and time limit live as long as the read unless the host asked for
// the client by name (the window's HttpCli2).
HttpClient* SiteWatch::client() const
{
    m_keepClient = true;
    return ensureClient();
}

HttpClient* SiteWatch::ensureClient() const
{
    if (m_client)
        return m_client;
    auto* self = const_cast<SiteWatch*>(this);
    m_client = new HttpClient(self);
    m_client->setObjectName(QStringLiteral("HttpCli2"));
    connect(m_client, &HttpClient::requestLine, self, &SiteWatch::HttpCli2Command);
    connect(m_client, &HttpClient::headerLine, self, &SiteWatch::HttpCli2HeaderData);
    connect(m_client, &HttpClient::bodyReceived, self, &SiteWatch::HttpCli2DocData);
    connect(m_client, &HttpClient::finished, self, &SiteWatch::finishRead);
    return m_client;
}

QTimer* SiteWatch::readTimer() const
{
    if (m_timer)
        return m_timer;
    auto* self = const_cast<SiteWatch*>(this);
    m_timer = new QTimer(self);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setTimerType(Qt::PreciseTimer); // ticks at a fixed rate from the start
    m_timer->setInterval(m_intervalMs > 0 ? timerInterval() : 9999);
    connect(m_timer, &QTimer::timeout, self, &SiteWatch::tick);
    return m_timer;
}

int SiteWatch::timerInterval() const { return std::max(1, m_intervalMs / std::max(1, m_options.timerDivisor)); }

void SiteWatch::startReadLimit()
{
    if (!m_readLimit) {
        m_readLimit = new QTimer(this);
        m_readLimit->setSingleShot(true);
        m_readLimit->setTimerType(Qt::PreciseTimer);
        // The silence limit of the client does not end a read that keeps
        // receiving; this one does, before the next tick is due.
        connect(m_readLimit, &QTimer::timeout, this, [this] {
            m_localFailure = readTimeLimitText(m_limitMs);
            m_client->abort();
        });
    }
    m_readLimit->start(m_limitMs);
}

void SiteWatch::endOfRead()
{
    if (m_keepClient)
        return;
    // Not at once: the client and the timer may be on the stack of this very end.
    if (m_readLimit)
        std::exchange(m_readLimit, nullptr)->deleteLater();
    if (m_client)
        std::exchange(m_client, nullptr)->deleteLater();
}

QString SiteWatch::scratchPath() const
{
    const QString name = QString::fromLatin1(kScratchFileName);
    return m_options.folder.isEmpty() ? name : m_options.folder + u'/' + name.mid(2);
}

void SiteWatch::HttpCli2Command(const QString& line) { Q_EMIT activity(QStringLiteral("cmd> ") + line); }

void SiteWatch::HttpCli2HeaderData() { setProgress(m_caption + QLatin1Char('.'), true); }

void SiteWatch::HttpCli2DocData(qint64 received) { setProgress(QString::number(received), true); }

SiteWatch::~SiteWatch() { abandonRead(); }

void SiteWatch::setAddress(const QString& address) { m_address = address; }

void SiteWatch::setAddressSource(std::function<QString()> source) { m_addressSource = std::move(source); }

void SiteWatch::setTrust(const TrustSettings& trust) { m_trust = trust; }

void SiteWatch::setTimeDifference(std::int32_t hours)
{
    m_timeDiffHours = hours;
    m_timeDiffDays = static_cast<float>(m_timeDiffHours) / 24.0f;
}

void SiteWatch::setWatchChannel(std::uint8_t channel) { m_watchChannel = channel; }

void SiteWatch::setAlarmBelow(std::int32_t threshold) { m_alarmBelow = threshold; }

namespace {

LogEntry entryOf(const RuleEntry& e) { return {e.alarm ? LogEntry::Alarm : LogEntry::Warning, e.text, e.detail}; }

// Whether rules judge an http site: without one of these on, an engine that
// has met no certificate judges nothing and its state stays as made.

bool rulesJudgeWithoutCertificate(const RuleSettings& rules)
{
    if (rules.staleReadings > 0)
        return true;
    return std::any_of(rules.sensors.begin(), rules.sensors.end(), [](const SensorRules& s) { return s.any(); });
}

} // namespace

QList<LogEntry> SiteWatch::setRules(const RuleSettings& rules)
{
    m_ruleSettings = rules == RuleSettings{} ? nullptr : std::make_unique<RuleSettings>(rules);
    QList<LogEntry> ended;
    if (m_rules) {
        for (const RuleEntry& e : m_rules->configure(rules))
            ended.append(entryOf(e));
    } else if (rulesJudgeWithoutCertificate(rules)) {
        m_rules = std::make_unique<RuleEngine>(rules);
    }
    return ended;
}

std::optional<CertificateInput> SiteWatch::certificateOf(const HttpResult& result) const
{
    if (!result.peerCertificate || result.peerCertificate->isNull())
        return std::nullopt;
    CertificateInput c;
    c.peer = result.peer;
    c.expiresAt = result.peerCertificate->expiryDate();
    c.fingerprint = sha256Fingerprint(*result.peerCertificate);
    for (const CertificatePin& pin : m_trust.pins)
        if (pin.bound() && pin.hostPort().compare(result.peer, Qt::CaseInsensitive) == 0)
            c.pinnedFingerprint = sha256Fingerprint(pin.certificate);
    return c;
}

void SiteWatch::judgeRules(const std::optional<RuleReading>& reading, ReadOutcome& outcome)
{
    if (!m_rules) {
        if (!m_certificate)
            return;
        m_rules = std::make_unique<RuleEngine>(m_ruleSettings ? *m_ruleSettings : RuleSettings{});
    }
    const RuleOutcome judged = m_rules->judge({now(), reading, m_certificate});
    for (const RuleEntry& e : judged.entries)
        outcome.entries.append(entryOf(e));
    outcome.ruleConditions = judged.conditions;
}

void SiteWatch::setInterval(int milliseconds)
{
    m_intervalMs = milliseconds;
    if (m_timer)
        m_timer->setInterval(timerInterval());
}

bool SiteWatch::repeating() const { return m_timer && m_timer->isActive(); }

void SiteWatch::setProgress(const QString& caption, bool inRead)
{
    m_caption = caption;
    Q_EMIT progress(caption, inRead);
}

void SiteWatch::readOnce()
{
    // One read at a time: a request that comes while a read waits starts
    // nothing and leaves the running read alone.
    if (readWaiting()) {
        Q_EMIT activity(readSkippedText());
        return;
    }
    if (m_addressSource)
        m_address = m_addressSource();
    m_readAddress = m_address;
    Q_EMIT readBegun();
    HttpRequest request;
    request.url = urlForTypedAddress(m_readAddress);
    request.idleTimeoutMs = m_options.readIdleTimeoutMs;
    request.trust = m_trust;

    // A scratch copy that cannot be made costs the copy, not the read: the
    // page's head is read in memory all the same.
    auto scratch = std::make_unique<ScratchFile>(scratchPath(), m_options.scratchLimitBytes, kDocumentLimitBytes + 1);
    scratch->open(QIODevice::WriteOnly);
    setProgress(QStringLiteral("Loading"), false);
    Q_EMIT activity(QStringLiteral("Not using proxy"));

    m_localFailure.clear();
    m_readStartedAt = now();
    m_limitMs = readTimeLimitMs(m_options.readTimeLimitMs, m_intervalMs);
    m_scratch = scratch.release();
    startReadLimit();
    ensureClient()->start(request, m_scratch);
}

void SiteWatch::tick()
{
    // A tick while an earlier read still waits is not a reading: it starts no
    // second read and adds no chart column.
    if (readWaiting()) {
        Q_EMIT activity(readSkippedText());
        return;
    }
    m_timedRead = true;
    readOnce();
}

QStringList SiteWatch::startRepeated(const QString& dataFileName)
{
    QStringList warnings;
    if (!dataFileName.isEmpty()) {
        // Created anew, but the readings of the run before stay (the help and
        // the history say where).
        const EarlierDataFile earlier = keepEarlierDataFile(dataFileName);
        if (earlier.existed && earlier.keptAs.isEmpty())
            warnings.append(earlierReadingsOverwrittenWarning(dataFileName, earlier.problem));
        QString error;
        if (!m_dataFile.open(dataFileName, error))
            throw Failure(error);
        m_dataFileOpen = true;
    }
    // Ticks are counted from here, not from the end of any read.
    if (m_options.ownTimer)
        readTimer()->start();
    return warnings;
}

void SiteWatch::stopRepeated()
{
    // A data file whose last records cannot be written keeps the run going:
    // the failure is shown and the operator may stop again.
    closeDataFile();
    if (m_timer)
        m_timer->stop();
}

void SiteWatch::closeDataFile()
{
    if (!m_dataFileOpen)
        return;
    m_dataFileOpen = false;
    m_dataFile.close();
}

void SiteWatch::abortRead()
{
    if (readWaiting())
        m_client->abort();
}

void SiteWatch::abandonRead()
{
    if (!readWaiting())
        return;
    disconnect(m_client, &HttpClient::finished, this, nullptr);
    m_client->abort();
    if (m_readLimit)
        m_readLimit->stop();
    delete std::exchange(m_scratch, nullptr);
    m_timedRead = false;
    connect(m_client, &HttpClient::finished, this, &SiteWatch::finishRead);
    endOfRead();
}

namespace {

void raise(ReadOutcome& outcome, LogEntry::Kind kind, const QString& text, const QString& detail = {})
{
    outcome.entries.append({kind, text, detail});
}

QString sensorValue(const ::kx53::Ttures& ttures, int channel)
{
    if (!::kx53::Ttures::isSensor(channel))
        return QStringLiteral("no sensor %1").arg(channel);
    const float value = ttures[channel];
    if (value == kNoReading)
        return QStringLiteral("sensor %1 has no reading").arg(channel);
    // The shortest text that reads back as the same float: 21.3, not 21.2999992.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return QStringLiteral("sensor %1 reads %2").arg(channel).arg(QLatin1String(text, end));
}

QString clockOffsetText(const std::optional<double>& seconds)
{
    if (!seconds)
        return QStringLiteral("the site's date-time was not composed from a valid date and time");
    const double hours = *seconds / 3600.0;
    return QStringLiteral("the site's clock is %1 h %2 ours")
        .arg(std::fabs(hours), 0, 'f', 2)
        .arg(hours >= 0 ? QStringLiteral("ahead of") : QStringLiteral("behind"));
}

} // namespace

void SiteWatch::finishRead(const HttpResult& result)
{
    m_readLimit->stop();
    endOfRead();
    std::unique_ptr<ScratchFile> scratch(std::exchange(m_scratch, nullptr));
    const bool timed = std::exchange(m_timedRead, false);
    ReadOutcome outcome;
    outcome.address = m_readAddress;
    outcome.startedAt = m_readStartedAt;
    outcome.timed = timed;
    outcome.watchChannel = m_watchChannel;
    outcome.alarmBelow = m_alarmBelow;

    bool completed = false;
    std::exception_ptr otherFailure;
    if (result.failure == HttpFailureKind::Output) {
        // However the client reports a refused write or an abort, the read
        // ended for a reason of ours.
        if (m_localFailure.isEmpty() && scratch->failed())
            m_localFailure = scratch->failureText();
        if (m_localFailure.isEmpty())
            otherFailure = result.thrown ? result.thrown : std::make_exception_ptr(Failure(result.failureText));
    } else if (result.failed()) {
        if (m_localFailure.isEmpty()) {
            // The reason phrase is the site's, or names what the site sent.
            setProgress(QStringLiteral("Failed : %1 %2").arg(result.statusCode).arg(quoteRemote(result.reasonPhrase)),
                        false);
            Q_EMIT activity(QStringLiteral("StatusCode   = %1").arg(result.statusCode));
            Q_EMIT activity(QStringLiteral("ReasonPhrase = ") + quoteRemote(result.reasonPhrase));
        }
    } else {
        if (m_localFailure.isEmpty() && scratch->failed())
            m_localFailure = scratch->failureText();
        if (m_localFailure.isEmpty()) {
            setProgress(QStringLiteral("Received %1 bytes").arg(scratch->size()), false);
            completed = true;
        }
    }
    if (!m_localFailure.isEmpty())
        setProgress(QStringLiteral("Failed : ") + m_localFailure, false);

    scratch->close();
    // A scratch copy that keeps failing is told at the first read that meets
    // it, not at every read while it lasts.
    const QString scratchProblem = scratch->fileProblem();
    if (!scratchProblem.isEmpty() && !m_scratchFailing)
        outcome.localProblems.append(scratchProblem);
    m_scratchFailing = !scratchProblem.isEmpty();
    Q_EMIT activity(QStringLiteral("StatusCode = %1 (%2)")
                        .arg(result.statusCode)
                        .arg(m_localFailure.isEmpty() ? quoteRemote(result.reasonPhrase) : m_localFailure));

    outcome.completed = completed && !otherFailure;
    m_certificate = certificateOf(result);
    if (otherFailure) {
        // Neither completed nor failed as a read: nothing is counted.
        outcome.failure = otherFailure;
    } else if (completed) {
        m_failCount = 0;
        try {
            ParseDocument(documentHead(scratch->head()), outcome);
        } catch (...) {
            // Told with the read's outcome: a page that could not be
            // interpreted, or a record that could not be written.
            outcome.failure = std::current_exception();
            if (!outcome.reading)
                judgeRules(std::nullopt, outcome);
        }
    } else {
        ++m_failCount;
        outcome.failureReason = m_localFailure.isEmpty()
            ? QStringLiteral("%1 %2").arg(result.statusCode).arg(quoteRemote(result.reasonPhrase))
            : m_localFailure;
        if (!m_localFailure.isEmpty())
            raise(outcome, LogEntry::Warning, QStringLiteral("Warning: ") + m_localFailure);
        QString warning
            = QStringLiteral("Warning: Failed to read web page. %1 time(s) in a row so far.").arg(m_failCount);
        // A refused certificate, a redirection loop or an address to write
        // anew is something the operator must act on, not a site that is
        // down for a while, and a site that closes without a word would pass
        // for one that answers: the warning says what it was.
        warning += failedReadNote(result);
        raise(outcome, LogEntry::Warning, warning, outcome.failureReason);
        if (m_failCount > 5) {
            outcome.failedReadsAlarm = true;
            raise(outcome, LogEntry::Alarm, QStringLiteral("Failed to read web page MORE THAN FIVE TIMES"),
                  QStringLiteral("%1 in a row, the last: %2").arg(m_failCount).arg(outcome.failureReason));
        }
        // A read that failed tells the rules nothing of the readings; a
        // certificate met on the way is still judged.
        judgeRules(std::nullopt, outcome);
        outcome.entriesBeforeReading = int(outcome.entries.size());
    }
    outcome.endedAt = now();
    outcome.failCount = m_failCount;
    Q_EMIT readJudged(outcome);
}

void SiteWatch::ParseDocument(const QByteArray& head, ReadOutcome& outcome)
{
    const QStringList lines = splitPageLines(head);
    Q_EMIT pageLines(lines);

    Reading r;
    r.dateTimeLine = lines.value(kDateTimeLineNumber - 1);
    const DateTimeReading dt = readDateTimeLine(r.dateTimeLine);
    for (const QString& w : dt.warnings)
        raise(outcome, LogEntry::Warning, w);
    outcome.entriesBeforeReading = int(outcome.entries.size());
    r.remoteDateTime = dt.remoteDateTime;

    r.tturesLine = lines.value(kTemperatureLineNumber - 1);
    const QString separator = decimalSeparatorOf(QLocale());
    m_ttures.fill(kNoReading);
    const TemperatureTokens tokens = splitTemperatureLine(r.tturesLine);
    r.token1 = tokens.token1;
    r.token2 = tokens.token2;
    // A token that is not a number ends the reading here: no captions,
    // column, record or alarm for it.
    m_ttures[1] = temperatureFromToken(tokens.token1, separator);
    m_ttures[2] = temperatureFromToken(tokens.token2, separator);
    r.ttures = m_ttures;
    r.record = recordLine(dt.fields, tokens);
    r.takenAt = now();
    outcome.reading = r;

    // A record that cannot be written (a full disk) must not silence the
    // alarms: they are judged first, the failure is logged as a warning and
    // then still reaches the top-level handler.
    std::optional<LoggedFailure> recordFailure;
    if (m_dataFileOpen) {
        try {
            m_dataFile.write(r.record);
        } catch (const std::exception& e) {
            const QString text = failureText(e);
            raise(outcome, LogEntry::Warning,
                  QStringLiteral("Warning: Reading not saved to %1: %2").arg(m_dataFile.fileName(), text));
            recordFailure.emplace(text);
        }
    }

    if (const auto alarm = thresholdAlarm(m_ttures, m_watchChannel, m_alarmBelow)) {
        outcome.thresholdAlarm = true;
        raise(outcome, LogEntry::Alarm, *alarm, sensorValue(m_ttures, m_watchChannel));
    }
    const double firstNow = dayCount(now());
    // Only a date and a time that were both valid make a clock to compare:
    // a midnight or a bare time of day would be an offset of hours or years.
    if (dt.composed)
        outcome.clockOffsetSeconds = (r.remoteDateTime - m_timeDiffDays - firstNow) * 86400.0;
    if (clocksDisagree(firstNow, r.remoteDateTime, m_timeDiffDays)) {
        outcome.clockAlarm = true;
        raise(outcome, LogEntry::Alarm, clocksDisagreeAlarm(), clockOffsetText(outcome.clockOffsetSeconds));
        // The hours come from a second reading of the clock, after the first alarm.
        raise(outcome, LogEntry::Alarm, clocksDifferAlarm(dayCount(now()), r.remoteDateTime, m_timeDiffDays, separator),
              clockOffsetText(outcome.clockOffsetSeconds));
    }
    // The operator's own rules, after the specified ones.
    judgeRules(RuleReading{m_ttures, dt.composed ? std::optional<double>(r.remoteDateTime) : std::nullopt}, outcome);
    if (recordFailure)
        throw *recordFailure;
    m_lastReading = LastReading{now(), m_ttures[1], m_ttures[2]};
}

} // namespace kx53

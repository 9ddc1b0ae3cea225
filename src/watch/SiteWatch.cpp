// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/SiteWatch.h"

#include "core/Failure.h"
#include "core/RemoteText.h"
#include "interpret/AlarmRules.h"
#include "interpret/Numbers.h"
#include "interpret/StatusPage.h"
#include "net/HttpClient.h"
#include "reading/DataFile.h"
#include "reading/PageText.h"
#include "reading/ReadingTexts.h"
#include "reading/ScratchFile.h"

#include <QLocale>
#include <QTimer>

#include <memory>

namespace kx53 {

SiteWatch::SiteWatch(const WatchOptions& options, QObject* parent) : QObject(parent), m_options(options)
{
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setTimerType(Qt::PreciseTimer); // ticks at a fixed rate from the start
    m_timer->setInterval(9999);

    m_readLimit = new QTimer(this);
    m_readLimit->setSingleShot(true);
    m_readLimit->setTimerType(Qt::PreciseTimer);
    // The silence limit of the client does not end a read that keeps
    // receiving; this one does, before the next tick is due.
    connect(m_readLimit, &QTimer::timeout, this, [this] {
        m_localFailure = readTimeLimitText(m_limitMs);
        m_client->abort();
    });

    m_client = new HttpClient(this);
    m_client->setObjectName(QStringLiteral("HttpCli2"));
    connect(m_client, &HttpClient::requestLine, this, &SiteWatch::HttpCli2Command);
    connect(m_client, &HttpClient::headerLine, this, &SiteWatch::HttpCli2HeaderData);
    connect(m_client, &HttpClient::bodyReceived, this, &SiteWatch::HttpCli2DocData);
    // Nothing may unwind into the event loop: a failure of the read's end or
    // of a tick is handed to whoever shows failures.
    connect(m_client, &HttpClient::finished, this,
            [this](const HttpResult& result) { reportingFailure([this, &result] { finishRead(result); }); });
    connect(m_timer, &QTimer::timeout, this, [this] { reportingFailure([this] { tick(); }); });
}

template <class F> void SiteWatch::reportingFailure(F&& f)
{
    try {
        f();
    } catch (...) {
        Q_EMIT failed(std::current_exception());
    }
}

void SiteWatch::HttpCli2Command(const QString& line) { Q_EMIT activity(QStringLiteral("cmd> ") + line); }

void SiteWatch::HttpCli2HeaderData() { setProgress(m_caption + QLatin1Char('.'), true); }

void SiteWatch::HttpCli2DocData(qint64 received) { setProgress(QString::number(received), true); }

SiteWatch::~SiteWatch() { abandonRead(); }

void SiteWatch::setTrust(const TrustSettings& trust) { m_trust = trust; }

void SiteWatch::setTimeDifference(std::int32_t hours)
{
    TimeDiffHours = hours;
    TimeDiffDays = static_cast<float>(TimeDiffHours) / 24.0f;
}

void SiteWatch::setInterval(int milliseconds)
{
    m_intervalMs = milliseconds;
    m_timer->setInterval(std::max(1, milliseconds / std::max(1, m_options.timerDivisor)));
}

bool SiteWatch::repeating() const { return m_timer->isActive(); }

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
    if (addressSource)
        address = addressSource();
    Q_EMIT readBegun();
    HttpRequest request;
    request.url = urlForTypedAddress(address);
    request.idleTimeoutMs = m_options.readIdleTimeoutMs;
    request.trust = m_trust;

    const QString scratchName = QString::fromLatin1(kScratchFileName);
    auto scratch = std::make_unique<ScratchFile>(scratchName, m_options.scratchLimitBytes);
    if (!scratch->open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("Cannot create file ") + scratchName);
    setProgress(QStringLiteral("Loading"), false);
    Q_EMIT activity(QStringLiteral("Not using proxy"));

    m_localFailure.clear();
    m_readStartedAt = now();
    m_limitMs = readTimeLimitMs(m_options.readTimeLimitMs, m_intervalMs);
    m_scratch = scratch.release();
    m_readLimit->start(m_limitMs);
    m_client->start(request, m_scratch);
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
    try {
        readOnce();
    } catch (...) {
        m_timedRead = false;
        throw;
    }
}

void SiteWatch::startRepeated(const QString& dataFileName)
{
    if (!dataFileName.isEmpty()) {
        // Created anew, but the readings of the run before stay (the help and
        // the history say where).
        const EarlierDataFile earlier = keepEarlierDataFile(dataFileName);
        if (earlier.existed && earlier.keptAs.isEmpty())
            Q_EMIT warning(earlierReadingsOverwrittenWarning(dataFileName, earlier.problem));
        DataFile.setFileName(dataFileName);
        if (!DataFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Failure(DataFile.errorString());
        DataFileOpen = true;
    }
    // Ticks are counted from here, not from the end of any read.
    m_timer->start();
}

void SiteWatch::stopRepeated()
{
    // A data file whose last records cannot be written keeps the run going:
    // the failure is shown and the operator may stop again.
    closeDataFile();
    m_timer->stop();
}

void SiteWatch::closeDataFile()
{
    if (!DataFileOpen)
        return;
    DataFileOpen = false;
    closeRecords(DataFile);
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
    m_readLimit->stop();
    delete std::exchange(m_scratch, nullptr);
    m_timedRead = false;
}

void SiteWatch::finishRead(const HttpResult& result)
{
    m_readLimit->stop();
    std::unique_ptr<ScratchFile> scratch(std::exchange(m_scratch, nullptr));
    const bool timed = std::exchange(m_timedRead, false);
    ReadOutcome outcome;
    outcome.startedAt = m_readStartedAt;
    outcome.timed = timed;
    outcome.watchChannel = WatchChannel;
    outcome.alarmBelow = AlarmBelow;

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
    Q_EMIT activity(QStringLiteral("StatusCode = %1 (%2)")
                        .arg(result.statusCode)
                        .arg(m_localFailure.isEmpty() ? quoteRemote(result.reasonPhrase) : m_localFailure));
    if (otherFailure)
        std::rethrow_exception(otherFailure);

    outcome.completed = completed;
    std::exception_ptr interpretFailure;
    if (completed) {
        FailCount = 0;
        const QString scratchName = QString::fromLatin1(kScratchFileName);
        QFile page(scratchName);
        if (!page.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot open file ") + scratchName);
        try {
            ParseDocument(documentHead(page.read(kDocumentLimitBytes + 1)), outcome);
        } catch (...) {
            // Told once the read's outcome has been: a page that could not be
            // interpreted, or a record that could not be written.
            interpretFailure = std::current_exception();
        }
    } else {
        ++FailCount;
        if (!m_localFailure.isEmpty())
            raiseWarning(QStringLiteral("Warning: ") + m_localFailure, outcome);
        QString warning
            = QStringLiteral("Warning: Failed to read web page. %1 time(s) in a row so far.").arg(FailCount);
        // A refused certificate, a redirection loop or an address to write
        // anew is something the operator must act on, not a site that is
        // down for a while, and a site that closes without a word would pass
        // for one that answers: the warning says what it was.
        warning += failedReadNote(result);
        raiseWarning(warning, outcome);
        if (FailCount > 5) {
            outcome.failedReadsAlarm = true;
            raiseAlarm(QStringLiteral("Failed to read web page MORE THAN FIVE TIMES"));
        }
    }
    outcome.endedAt = now();
    outcome.failCount = FailCount;
    Q_EMIT readJudged(outcome);
    if (interpretFailure)
        std::rethrow_exception(interpretFailure);
    Q_EMIT readEnded(timed);
}

void SiteWatch::ParseDocument(const QByteArray& head, ReadOutcome& outcome)
{
    const QStringList lines = splitPageLines(head);
    Q_EMIT pageLines(lines);

    Reading r;
    r.dateTimeLine = lines.value(kDateTimeLineNumber - 1);
    const DateTimeReading dt = readDateTimeLine(r.dateTimeLine);
    for (const QString& w : dt.warnings)
        raiseWarning(w, outcome);
    r.remoteDateTime = dt.remoteDateTime;

    r.tturesLine = lines.value(kTemperatureLineNumber - 1);
    const QString separator = decimalSeparatorOf(QLocale());
    Ttures.fill(kNoReading);
    const TemperatureTokens tokens = splitTemperatureLine(r.tturesLine);
    r.token1 = tokens.token1;
    r.token2 = tokens.token2;
    // A token that is not a number ends the reading here: no captions,
    // column, record or alarm for it.
    Ttures[1] = temperatureFromToken(tokens.token1, separator);
    Ttures[2] = temperatureFromToken(tokens.token2, separator);
    r.ttures = Ttures;
    r.record = recordLine(dt.fields, tokens);
    r.takenAt = now();
    outcome.reading = r;
    Q_EMIT reading(r);

    // A record that cannot be written (a full disk) must not silence the
    // alarms: they are judged first, the failure is logged as a warning and
    // then still reaches the top-level handler.
    std::optional<LoggedFailure> recordFailure;
    if (DataFileOpen) {
        try {
            writeRecord(DataFile, r.record);
        } catch (const std::exception& e) {
            const QString text = failureText(e);
            raiseWarning(QStringLiteral("Warning: Reading not saved to %1: %2").arg(DataFile.fileName(), text),
                         outcome);
            recordFailure.emplace(text);
        }
    }

    if (const auto alarm = thresholdAlarm(Ttures, WatchChannel, AlarmBelow)) {
        outcome.thresholdAlarm = true;
        raiseAlarm(*alarm);
    }
    const double firstNow = dayCount(now());
    if (r.remoteDateTime != 0.0)
        outcome.clockOffsetSeconds = (r.remoteDateTime - TimeDiffDays - firstNow) * 86400.0;
    if (clocksDisagree(firstNow, r.remoteDateTime, TimeDiffDays)) {
        outcome.clockAlarm = true;
        raiseAlarm(clocksDisagreeAlarm());
        // The hours come from a second reading of the clock, after the first alarm.
        raiseAlarm(clocksDifferAlarm(dayCount(now()), r.remoteDateTime, TimeDiffDays, separator));
    }
    if (recordFailure)
        throw *recordFailure;
    lastReading = LastReading{now(), Ttures[1], Ttures[2]};
}

void SiteWatch::raiseWarning(const QString& message, ReadOutcome& outcome)
{
    ++outcome.warnings;
    Q_EMIT warning(message);
}

void SiteWatch::raiseAlarm(const QString& message) { Q_EMIT alarm(message); }

} // namespace kx53

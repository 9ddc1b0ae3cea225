// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watch: the read engine of one site, without a window. It reads the page
// once or at an interval, interprets it, keeps the data file of a repeated
// run and applies the alarm rules, and hands out one whole outcome per read.
// It shows nothing itself, and its state is its own: a host configures it
// through WatchedSite and reads it through the accessors below.
//
// A read is asynchronous: readOnce() starts it and returns, and the read's
// end arrives from the event loop. The signals of one read come in this
// order: readBegun, activity lines and progress captions while it runs, the
// page's lines once it has arrived, then readJudged with the outcome.
#include "core/Clock.h"
#include "net/Certificates.h"
#include "net/HttpRequest.h"
#include "reading/DataFile.h"
#include "reading/ReadLimits.h"
#include "watch/Reading.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kx53 {

class HttpClient;
struct HttpResult;
class ScratchFile;

struct WatchOptions {
    Clock clock = systemNow;
    int timerDivisor = 1; // tests shorten the read interval by this factor
    int readIdleTimeoutMs = kReadIdleTimeoutMs;
    int readTimeLimitMs = kReadTimeLimitMs;        // a read ends after this long at most
    qint64 scratchLimitBytes = kScratchLimitBytes; // the scratch file never grows past this
    // Where the site works: its scratch copy is there. Empty: the process's
    // working folder, as the window and the service have it.
    QString folder;
    // A repeated run ticks on the watch's own timer (Timer1); a host that
    // schedules many sites calls tick() itself.
    bool ownTimer = true;
};

class SiteWatch : public QObject {
    Q_OBJECT
public:
    explicit SiteWatch(const WatchOptions& options = {}, QObject* parent = nullptr);
    ~SiteWatch() override;

    // ---- What is watched: set by the site's settings ----------------------
    // The address as the operator typed it; "http://" goes in front unless it
    // names http:// or https:// itself. Taken at the start of each read.
    void setAddress(const QString& address);
    // Where a read goes, asked as each read starts, timed or not: the
    // window's field, which stays editable while a run goes on. Without it a
    // read goes to the address set.
    void setAddressSource(std::function<QString()> source);
    // Trusted for https besides the system's certificate authorities; taken
    // at the start of each read.
    void setTrust(const TrustSettings& trust);
    // Sets TimeDiffHours and TimeDiffDays together.
    void setTimeDifference(std::int32_t hours);
    void setWatchChannel(std::uint8_t channel);
    void setAlarmBelow(std::int32_t threshold);
    // The operator's own rules, judged after the threshold and clock rules.
    // A condition whose rule is switched off ends: its end is returned, for
    // the logs.
    QList<LogEntry> setRules(const RuleSettings& rules);
    // The reading interval as chosen (2 minutes = 120000); the timer runs at
    // that divided by the options' divisor.
    void setInterval(int milliseconds);

    // ---- State, as the design names it -------------------------------------
    const QString& address() const { return m_address; }
    const ::kx53::Ttures& Ttures() const { return m_ttures; }
    // Consecutive failed reads. Wider than a byte so that a site that stays
    // down keeps its count rising and its alarm sounding.
    std::uint32_t FailCount() const { return m_failCount; }
    bool DataFileOpen() const { return m_dataFileOpen; }
    QString dataFileName() const { return m_dataFile.fileName(); }
    float TimeDiffDays() const { return m_timeDiffDays; }
    std::int32_t TimeDiffHours() const { return m_timeDiffHours; }
    std::uint8_t WatchChannel() const { return m_watchChannel; }
    std::int32_t AlarmBelow() const { return m_alarmBelow; }
    int intervalMs() const { return m_intervalMs; }
    // The last read that was interpreted.
    const std::optional<LastReading>& lastReading() const { return m_lastReading; }

    // ---- Reading ------------------------------------------------------------
    // Starts one read; a read already waiting is left alone and the request
    // is logged as skipped.
    void readOnce();
    // A repeated run: opens the data file when a name is given (throws when it
    // cannot be created) and starts the timer. The caller reads at once.
    // Returns the warnings it raised (the readings of the run before could
    // not be kept).
    QStringList startRepeated(const QString& dataFileName);
    // Ends the run: closes the data file (throws when its last records could
    // not be written, and the run goes on) and stops the timer. A read in
    // flight goes on.
    void stopRepeated();
    bool repeating() const;
    // What a tick of the read-interval timer does.
    void tick();
    // Ends a waiting read now as a failed read.
    void abortRead();
    // Ends a waiting read and forgets it: nothing more is told of it.
    void abandonRead();
    // Closes the data file if one is open; throws when its last records could not be written.
    void closeDataFile();
    bool readWaiting() const { return m_scratch != nullptr; }

    // The watch's own read-interval timer and its client, made when first
    // asked for; a client asked for by name is kept from read to read.
    QTimer* readTimer() const;
    HttpClient* client() const;
    QDateTime now() const { return m_options.clock(); }
    const WatchOptions& options() const { return m_options; }

Q_SIGNALS:
    void readBegun();
    void activity(const QString& line);
    // The read's progress in a few words ("Loading", "Received 435 bytes",
    // "Failed : 404 Not Found"). While data arrives the caption changes many
    // times a turn of the event loop: inRead tells those apart.
    void progress(const QString& caption, bool inRead);
    void pageLines(const QStringList& lines);
    // The read is over: everything it gave and raised.
    void readJudged(const kx53::ReadOutcome& outcome);

private:
    // The client's events during a read.
    void HttpCli2Command(const QString& line);
    void HttpCli2HeaderData();
    void HttpCli2DocData(qint64 received);
    void finishRead(const HttpResult& result);
    // One fetched page (its head, as the document pane holds it) becomes one reading.
    void ParseDocument(const QByteArray& head, ReadOutcome& outcome);
    // The operator's rules on this read: the reading when there is one, the
    // certificate the device presented over https.
    void judgeRules(const std::optional<RuleReading>& reading, ReadOutcome& outcome);
    std::optional<CertificateInput> certificateOf(const HttpResult& result) const;
    void setProgress(const QString& caption, bool inRead);
    HttpClient* ensureClient() const;
    int timerInterval() const;
    void startReadLimit();
    void endOfRead();
    QString scratchPath() const;

    WatchOptions m_options;
    mutable QTimer* m_timer = nullptr;
    QTimer* m_readLimit = nullptr;
    mutable HttpClient* m_client = nullptr;
    mutable bool m_keepClient = false;
    TrustSettings m_trust;
    ScratchFile* m_scratch = nullptr; // set while a read waits

    QString m_address;
    std::function<QString()> m_addressSource;
    ::kx53::Ttures m_ttures;
    std::uint32_t m_failCount = 0;
    bool m_dataFileOpen = false;
    RecordFile m_dataFile;
    float m_timeDiffDays = 0.0f;
    std::int32_t m_timeDiffHours = 0;
    std::uint8_t m_watchChannel = 0;
    std::int32_t m_alarmBelow = 0;
    std::optional<LastReading> m_lastReading;
    // Made when a rule first has something to judge: a rule of a sensor or
    // of the site's clock switched on, or a certificate met over https.
    // Until then an engine would judge nothing and keep nothing, and its
    // two kilobytes a site are most of what ten thousand plain sites cost.
    std::unique_ptr<RuleEngine> m_rules;
    std::unique_ptr<RuleSettings> m_ruleSettings;  // none: the defaults
    std::optional<CertificateInput> m_certificate; // of the read being interpreted

    int m_intervalMs = 0;
    int m_limitMs = 0;
    bool m_timedRead = false;
    bool m_scratchFailing = false; // the scratch copy failed at the last read too
    QString m_readAddress;
    QString m_localFailure; // a limit of ours or the scratch file ended the read
    QString m_caption;
    QDateTime m_readStartedAt;
};

} // namespace kx53

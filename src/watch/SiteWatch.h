// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watch: everything about watching one site, without a window. It reads
// the page once or at an interval, interprets it, keeps the data file of a
// repeated run and applies the alarm rules, and tells what happens through
// its signals. It shows nothing itself: the main window, the service, the
// tray and the notices each show what they hear.
//
// A read is asynchronous: readOnce() starts it and returns, and the read's
// end arrives from the event loop. The signals of one read come in this
// order: readBegun, activity lines and progress captions while it runs, then
// either (completed) pageLines, warnings about the date-time, reading, the
// record written, alarms; or (failed) warnings and perhaps the alarm for
// failed reads in a row; then readJudged, then readEnded. A failure that ends
// the read's interpretation early (a temperature that is not a number, a
// record that cannot be written) arrives through failed() in place of
// readEnded, after everything the read raised before it.
#include "core/Clock.h"
#include "net/Certificates.h"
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
#include <exception>
#include <functional>
#include <optional>

class QTimer;

namespace kx53 {

class HttpClient;
struct HttpResult;
class ScratchFile;

struct WatchOptions {
    Clock clock = systemNow;
    int timerDivisor = 1; // tests shorten the read interval by this factor
    int readIdleTimeoutMs = 60000;
    int readTimeLimitMs = kReadTimeLimitMs;        // a read ends after this long at most
    qint64 scratchLimitBytes = kScratchLimitBytes; // the scratch file never grows past this
};

class SiteWatch : public QObject {
    Q_OBJECT
public:
    explicit SiteWatch(const WatchOptions& options = {}, QObject* parent = nullptr);
    ~SiteWatch() override;

    // ---- What is watched -------------------------------------------------
    // The address as the operator typed it; "http://" goes in front unless it
    // names http:// or https:// itself. Taken at the start of each read.
    QString address;
    // Where a read goes, asked as each read starts, timed or not: the
    // window's field, which stays editable while a run goes on. Without it a
    // read goes to `address` as it stands.
    std::function<QString()> addressSource;
    // Trusted for https besides the system's certificate authorities; taken
    // at the start of each read.
    void setTrust(const TrustSettings& trust);
    // Sets TimeDiffHours and TimeDiffDays together.
    void setTimeDifference(std::int32_t hours);
    // The reading interval as chosen (2 minutes = 120000); the timer runs at
    // that divided by the options' divisor.
    void setInterval(int milliseconds);
    int intervalMs() const { return m_intervalMs; }

    // ---- State ------------------------------------------------------------
    ::kx53::Ttures Ttures;
    // Consecutive failed reads. Wider than a byte so that a site that stays
    // down keeps its count rising and its alarm sounding.
    std::uint32_t FailCount = 0;
    bool DataFileOpen = false;
    QFile DataFile;
    float TimeDiffDays = 0.0f;
    std::int32_t TimeDiffHours = 0;
    std::uint8_t WatchChannel = 0;
    std::int32_t AlarmBelow = 0;
    std::optional<LastReading> lastReading; // the last read that was interpreted

    // ---- Reading ------------------------------------------------------------
    // Starts one read; a read already waiting is left alone and the request
    // is logged as skipped. Throws Failure when the scratch file cannot be made.
    void readOnce();
    // A repeated run: opens the data file when a name is given (throws when it
    // cannot be created) and starts the timer. The caller reads at once.
    void startRepeated(const QString& dataFileName);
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

    QTimer* readTimer() const { return m_timer; }
    HttpClient* client() const { return m_client; }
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
    void reading(const kx53::Reading& reading);
    void warning(const QString& message);
    void alarm(const QString& message);
    void readJudged(const kx53::ReadOutcome& outcome);
    void readEnded(bool timed);
    void failed(std::exception_ptr failure);

private:
    // The client's events during a read.
    void HttpCli2Command(const QString& line);
    void HttpCli2HeaderData();
    void HttpCli2DocData(qint64 received);
    void finishRead(const HttpResult& result);
    // One fetched page (its head, as the document pane holds it) becomes one reading.
    void ParseDocument(const QByteArray& head, ReadOutcome& outcome);
    template <class F> void reportingFailure(F&& f);
    void raiseWarning(const QString& message, ReadOutcome& outcome);
    void raiseAlarm(const QString& message);
    void setProgress(const QString& caption, bool inRead);

    WatchOptions m_options;
    QTimer* m_timer = nullptr;
    QTimer* m_readLimit = nullptr;
    HttpClient* m_client = nullptr;
    TrustSettings m_trust;
    ScratchFile* m_scratch = nullptr; // set while a read waits
    int m_intervalMs = 0;
    int m_limitMs = 0;
    bool m_timedRead = false;
    QString m_localFailure; // a limit of ours or the scratch file ended the read
    QString m_caption;
    QDateTime m_readStartedAt;
};

} // namespace kx53

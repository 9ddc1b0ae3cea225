// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Many sites in one process: `kx53 --headless --sites DIR`. Every immediate
// subfolder of DIR that holds a settings file is a site named after its
// folder, a watched site working in that folder as the single-site service
// works in its own (its settings, data files, scratch copy, pins). One event
// loop reads them all: each site's reads keep a phase of their own within
// the interval, derived from its name, so that ten thousand sites do not
// read in the same second, and at most a bounded number of reads are in
// flight, each bounded in time, so that a slow site waits only for itself.
#include "alerts/MqttStatePublisher.h"
#include "alerts/SiteAlerts.h"
#include "metrics/MetricsEndpoint.h"
#include "service/JournalLine.h"
#include "site/WatchedSite.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

class QTimer;

namespace kx53 {

class MetricsEndpoint;

// What /metrics and /status serve for a fleet: every site's metrics, each
// series labelled with its site, and the fleet's own. Rendered on the metrics
// server's thread, while the fleet adds and removes sites on its own.
class FleetMetrics : public MetricsSource {
public:
    void add(const QString& name, std::shared_ptr<const ReadMetrics> metrics);
    void remove(const QString& name);
    void setReadsInFlight(int n) { m_inFlight.store(n); }
    void readLate() { ++m_late; }
    void readStarted() { ++m_started; }

    std::optional<QByteArray> render(MetricsDocument document, const MetricsQuery& query) const override;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<QString, std::shared_ptr<const ReadMetrics>>> m_sites; // by name
    std::atomic<int> m_inFlight{0};
    std::atomic<std::uint64_t> m_late{0};
    std::atomic<std::uint64_t> m_started{0};
};

// What makes a folder a site, and a name one the journal and the metrics
// can carry as they are.
inline constexpr char kSiteSettingsName[] = "KX53ini.txt";
bool isValidSiteName(const QString& name);

// The phase of a site's reads within the interval: stable across restarts
// and machines for the same name.
qint64 sitePhaseMs(const QString& name, qint64 intervalMs);

// One folder that is a site, as a scan found it.
struct FoundSite {
    QString name;
    QString folder; // absolute
    SiteSettings settings;
    SettingProblems problems; // values that were not numbers
};

struct SiteScan {
    bool dirReadable = false;
    QString dirProblem;     // why DIR itself cannot be used
    QList<FoundSite> sites; // sorted by name
    QStringList warnings;   // one line a folder skipped, naming it
    QStringList notices;    // what a site's settings say that a fleet ignores
};

// Why DIR cannot be a folder of sites; empty when it can.
QString sitesFolderProblem(const QString& dir);

// Reads DIR's immediate subfolders, without following a folder link into a
// loop, without opening a settings file that is not a plain file or is too
// large, and taking at most maxSites.
SiteScan scanSites(const QString& dir, int maxSites);

struct FleetOptions {
    QString dir;
    int intervalMs = 2 * 60 * 1000;
    int maxInFlight = 256; // reads at once
    int maxSites = 10000;
    bool verbose = false; // the activity of every read, <7>
    // Warnings of one site shown in a minute before the rest are counted
    // and summarised at the minute's end.
    int warningsPerMinute = 20;
    // HOST:PORT of the one endpoint; none: no metrics, unless systemd
    // passed the socket.
    std::optional<QString> metricsListen;
    WebListenOptions web;
    WatchOptions watch;
    // Where journal lines go; standard error unless a test takes them.
    std::function<void(const QByteArray&)> output;
};

class Fleet : public QObject {
    Q_OBJECT
public:
    explicit Fleet(FleetOptions options, QObject* parent = nullptr);
    ~Fleet() override;

    // Scans DIR, opens every site's data file and starts the reads. Returns
    // 0 when the run goes on, otherwise the exit status, the reason written.
    int start();
    // What SIGHUP does: DIR scanned again; a new folder starts, a removed
    // one stops, a changed settings file re-configures its site.
    void reload();
    // What SIGTERM does: reads in flight abandoned, every data file closed
    // on a whole line. Returns the exit status.
    int stop();

    struct Site {
        std::uint64_t id = 0;
        QString name;
        QString folder;
        QString dataFileName;
        std::unique_ptr<WatchedSite> site;
        std::unique_ptr<SiteAlerts> alerts; // only for a site that sends alerts
        // Beside its alerts, gone before them.
        std::unique_ptr<MqttStatePublisher> mqtt;
        qint64 phaseMs = 0;
        qint64 dueMs = 0;      // the slot of its next read
        bool queued = false;   // due, waiting for a read to end
        int shownWarnings = 0; // this minute
        int hiddenWarnings = 0;
    };
    const std::vector<std::unique_ptr<Site>>& sites() const { return m_sites; }
    const Site* site(const QString& name) const;

    int readsInFlight() const { return m_inFlight; }
    std::uint64_t readsLate() const { return m_late; } // began more than a second after their slot
    std::uint64_t readsStarted() const { return m_started; }
    qint64 worstLatenessMs() const { return m_worstLatenessMs; }
    MetricsEndpoint* metrics() const { return m_endpoint; }

Q_SIGNALS:
    void siteRead(const QString& name, const kx53::SiteOutcome& outcome);

private:
    void say(Priority priority, const QString& text);
    void sayFor(const Site& s, Priority priority, const QString& text);
    Site* add(const FoundSite& found);
    void remove(Site* s);
    QStringList loadTrust(const QString& folder, SiteSettings& settings);
    // The alerts in force for a site: its own [Alerts] when it has any,
    // otherwise those of DIR's own settings file.
    void configureAlerts(Site& s, const SiteSettings& settings);
    void readSharedAlerts();
    qint64 nowMs() const;
    void arm();
    void wake();
    void begin(Site* s, qint64 dueMs);
    void schedule(Site* s, qint64 afterMs);
    void ended(Site* s, const SiteOutcome& outcome);
    void tell(Site& s, const SiteOutcome& outcome);
    void summariseWarnings();

    FleetOptions m_options;
    QString m_stamp; // of the data files' names: the fleet's start
    std::vector<std::unique_ptr<Site>> m_sites;
    QHash<QString, Site*> m_byName;
    Site* byId(std::uint64_t id) const;
    // Sites by the slot of their next read, by id: a site removed meanwhile
    // is no longer found.
    using Slot = std::pair<qint64, std::uint64_t>;
    std::priority_queue<Slot, std::vector<Slot>, std::greater<Slot>> m_slots;
    std::deque<Slot> m_waiting; // due while every read slot was taken
    QHash<std::uint64_t, Site*> m_byId;
    std::uint64_t m_nextId = 1;
    qint64 m_epochOffsetMs = 0; // wall-clock milliseconds at steady zero, for the slots' alignment
    QTimer* m_timer = nullptr;
    QTimer* m_minute = nullptr;
    int m_inFlight = 0;
    std::uint64_t m_late = 0;
    std::uint64_t m_started = 0;
    qint64 m_worstLatenessMs = 0;
    bool m_stopping = false;
    std::shared_ptr<FleetMetrics> m_metrics = std::make_shared<FleetMetrics>();
    MetricsEndpoint* m_endpoint = nullptr;
    AlertSettings m_sharedAlerts;          // DIR's own KX53ini.txt
    AlertTransport* m_transport = nullptr; // every site's alerts, one multi handle
};

struct CommandLine;

// What `--check-config` prints for the sites of DIR, or for the settings
// file of the folder the service runs in (dir empty): what would be watched
// and every problem, one line each, nothing read. Returns the exit status:
// 0 when there is no problem, 1 otherwise.
int checkConfiguration(const QString& dir, const std::function<void(const QString&)>& print);

// `kx53 --headless --sites DIR ...`: the whole run of a fleet.
int runFleet(const CommandLine& commandLine, int timerDivisor);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/Fleet.h"

#include "alerts/AlertTransport.h"
#include "core/CommandLine.h"
#include "core/Failure.h"
#include "core/RemoteText.h"
#include "core/SignalSocket.h"
#include "core/Version.h"
#include "metrics/MetricsEndpoint.h"
#include "reading/DataFile.h"
#include "settings/IniFile.h"
#include "settings/PortText.h"
#include "settings/SettingsLock.h"
#include "settings/TrustedCertificates.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <malloc.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>

namespace kx53 {

namespace {

// Steady clock readings count from an arbitrary start, so a value means something only against
// another such value, or once m_epochOffsetMs is added to reach wall time.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A folder name shown in a warning: it may be anything the file system
// allows, so it is shown quoted and bounded.
QString shown(const QString& name) { return u'"' + quoteRemote(name.left(80)) + u'"'; }

} // namespace

// The length is counted in UTF-16 units, 1 to 64. "north-2.b" passes; ".b" and "a..b" do not,
// though every character in them is allowed.
bool isValidSiteName(const QString& name)
{
    // ".." nowhere: a name that reads as a way up is no site's.
    if (name.isEmpty() || name.size() > 64 || name.startsWith(u'.') || name.contains(QLatin1String("..")))
        return false;
    // Plain ranges rather than QChar's own letter and digit tests, which would also take accented
    // letters and the digits of other scripts.
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'_' || u == u'.';
    });
}

// Gives each site a fixed place within the interval, so that the reads of many sites are spread
// out rather than all falling on the same instant. The result is at least 0 and below intervalMs;
// callers pass the interval already shortened by timerDivisor.
qint64 sitePhaseMs(const QString& name, qint64 intervalMs)
{
    // FNV-1a over the name's UTF-8: the same phase for the same name on any
    // machine and after any restart.
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : name.toUtf8()) {
        // The cast matters for names beyond ASCII: where char is signed, a byte above 0x7F would
        // be sign-extended and flip the upper bits of h as well.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    // The remainder is taken unsigned, so it cannot be negative. An interval of zero or less gives
    // phase 0 and never reaches the division.
    return intervalMs > 0 ? static_cast<qint64>(h % static_cast<std::uint64_t>(intervalMs)) : 0;
}

// Returns an empty string when the folder can be used, else a sentence without prefix or full
// stop, which the callers put behind their own "kx53: ", "Warning: " or "problem: ".
QString sitesFolderProblem(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ENOENT)
            return QStringLiteral("the sites folder %1 does not exist").arg(dir);
        return QStringLiteral("the sites folder %1 cannot be read: %2").arg(dir, qt_error_string(errno));
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("the sites folder %1 cannot be read: it is not a folder").arg(dir);
    // Reading is needed to list the folder and execution to reach what lies in it; with only one
    // of the two a scan would come out empty or fail entry by entry.
    if (::access(path.constData(), R_OK | X_OK) != 0)
        return QStringLiteral("the sites folder %1 cannot be read: %2").arg(dir, qt_error_string(errno));
    return {};
}

namespace {

// Why a file the fleet reads by itself cannot be, without opening it: a pipe
// would hold the one event loop of every site until someone writes to it, a
// device or a file of a gigabyte would be read whole. Empty when it is a
// plain file within limitBytes, or not there at all.
QString notAPlainFile(const QString& path, qint64 limitBytes)
{
    // stat() follows links, so a link to a plain file passes as the file it leads to.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? QString() : qt_error_string(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a plain file");
    // A file of exactly limitBytes still passes.
    if (st.st_size > limitBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(limitBytes);
    return {};
}

} // namespace

// Sorts every entry of the folder into one of three: a site, a warning, or silence for what holds
// no settings. The checks run from cheap to dear, and a site's settings are read only once its
// name, its identity and the limit allow it. An unusable folder returns early with dirReadable
// unset, which callers must tell apart from a folder with no sites.
SiteScan scanSites(const QString& dir, int maxSites)
{
    SiteScan scan;
    scan.dirProblem = sitesFolderProblem(dir);
    if (!scan.dirProblem.isEmpty())
        return scan;
    scan.dirReadable = true;
    // Sorting by name settles which of two names for one folder wins and which sites fit under
    // maxSites, so a rescan of an unchanged folder decides the same way. The System flag lets
    // links to nothing through, which the stat below can then report.
    const QFileInfoList entries
        = QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    std::set<std::pair<qulonglong, qulonglong>> seen; // device and inode: one folder reached by two names is one site
    for (const QFileInfo& e : entries) {
        const QString name = e.fileName();
        const QString folder = e.absoluteFilePath();
        const QString settingsPath = folder + u'/' + QLatin1String(kSiteSettingsName);
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
            // A link into a loop, or to nothing; a hidden one is the folder's own.
            if (!name.startsWith(u'.'))
                scan.warnings
                    << QStringLiteral("Warning: folder %1 skipped: %2").arg(shown(name), qt_error_string(errno));
            continue;
        }
        // The listing's flags may bring in entries that are not folders; they are passed over
        // without a word.
        if (!S_ISDIR(st.st_mode))
            continue;
        // lstat, not stat: a settings entry that is a link to nothing still marks the folder as
        // meant for a site, so it goes on to readSiteSettingsFile instead of being passed over in
        // silence.
        struct stat settingsSt {};
        if (::lstat(QFile::encodeName(settingsPath).constData(), &settingsSt) != 0)
            continue; // not a site
        // A name that starts with ".." is left to the next check, whose message fits it better.
        if (name.startsWith(u'.') && !name.startsWith(QLatin1String(".."))) {
            // Hidden, and so not taken for a site, but it holds a site's
            // settings: the operator may have meant one.
            scan.warnings
                << QStringLiteral("Warning: folder %1 skipped: a hidden folder is not a site").arg(shown(name));
            continue;
        }
        if (name.contains(QLatin1String(".."))) {
            scan.warnings
                << QStringLiteral("Warning: folder %1 skipped: a site's name holds no \"..\"").arg(shown(name));
            continue;
        }
        if (!isValidSiteName(name)) {
            scan.warnings << QStringLiteral("Warning: folder %1 skipped: a site's name is letters, digits, \"-\", "
                                            "\"_\" and \".\" only")
                                 .arg(shown(name));
            continue;
        }
        // insert() reports false for a pair already present. Coming after the name checks, this
        // lets a badly named link be refused without claiming the folder, so a well named entry
        // for it is still taken.
        if (!seen.insert({qulonglong(st.st_dev), qulonglong(st.st_ino)}).second) {
            scan.warnings << QStringLiteral("Warning: folder %1 skipped: it is a folder already watched under "
                                            "another name")
                                 .arg(shown(name));
            continue;
        }
        // Only accepted sites count towards the limit; folders refused for their settings use up
        // no place.
        if (scan.sites.size() >= maxSites) {
            scan.warnings << QStringLiteral("Warning: folder %1 skipped: %2 sites are watched already, the most "
                                            "one fleet takes")
                                 .arg(shown(name))
                                 .arg(maxSites);
            continue;
        }
        const SiteSettingsFile file = readSiteSettingsFile(settingsPath);
        if (!file.settings) {
            scan.warnings << QStringLiteral("Warning: site %1 skipped: %2").arg(name, file.refused);
            continue;
        }
        // A Port that is not a number switches reading off, so the site would never be read; it is
        // left out and told. The text is cut to 40 characters and quoted before it reaches the
        // journal.
        if (!isValidPortText(file.settings->portText)) {
            scan.warnings << QStringLiteral("Warning: site %1 skipped: reading is switched off: the Port \"%2\" is "
                                            "not a number")
                                 .arg(name, quoteRemote(file.settings->portText.left(40)));
            continue;
        }
        // A notice, not a warning: the site is still taken, and checkConfiguration prints the line
        // without counting it as a problem.
        if (!file.settings->metricsListen.isEmpty())
            scan.notices << QStringLiteral("%1: [Metrics] Listen is not used in a fleet: its sites are served at "
                                           "the fleet's one address")
                                .arg(name);
        // The problems travel with the site because the advice differs by caller: add() says which
        // value is used, reload() which value stays in force.
        scan.sites.append({name, folder, *file.settings, file.problems});
    }
    return scan;
}

// Inserts at the sorted place, so that render() hands the sites on in name order without sorting
// at each scrape. The lock is needed because render() may run on the metrics server's thread while
// the fleet adds or removes sites.
void FleetMetrics::add(const QString& name, std::shared_ptr<const ReadMetrics> metrics)
{
    const std::lock_guard lock(m_lock);
    const auto at = std::lower_bound(m_sites.begin(), m_sites.end(), name,
                                     [](const auto& site, const QString& n) { return site.first < n; });
    m_sites.insert(at, {name, std::move(metrics)});
}

// A name that is not there is no error. A render that has already copied the pointer keeps the
// site's metrics alive until it is done.
void FleetMetrics::remove(const QString& name)
{
    const std::lock_guard lock(m_lock);
    m_sites.erase(std::remove_if(m_sites.begin(), m_sites.end(), [&name](const auto& s) { return s.first == name; }),
                  m_sites.end());
}

// Copies the shared pointers under the lock and does the slow work, snapshots and text, after
// letting it go, so a long scrape does not hold up add() and remove(). A query for one site gets
// that site's text without the fleet's own families.
std::optional<QByteArray> FleetMetrics::render(MetricsDocument document, const MetricsQuery& query) const
{
    // Last, once every copy made for the render is freed: the JSON of ten
    // thousand sites is tens of thousands of small blocks, which would stay
    // resident between scrapes on this thread's heap without it. A few
    // milliseconds a scrape.
    const auto giveBack = qScopeGuard([] { ::malloc_trim(0); });
    // sites and snapshots must stay declared after giveBack: locals are destroyed in reverse
    // order, so both are freed before the trim runs.
    std::vector<std::shared_ptr<const ReadMetrics>> sites;
    {
        const std::lock_guard lock(m_lock);
        sites.reserve(m_sites.size());
        for (const auto& s : m_sites)
            sites.push_back(s.second);
    }
    std::vector<SiteSnapshot> snapshots;
    snapshots.reserve(sites.size());
    for (const auto& s : sites)
        snapshots.push_back(s->snapshot());
    const QString version = QString::fromLatin1(kVersion);
    if (document == MetricsDocument::Status)
        return statusJson(snapshots, version, query);
    // No text is passed on as it came, before anything is appended to it.
    std::optional<QByteArray> text = prometheusText(snapshots, version, query);
    if (!text || query.site)
        return text;
    // Writes one family with a single sample and no labels, for example "kx53_fleet_sites 3" below
    // its HELP and TYPE lines. Name and help go in unescaped, so they must hold no line break or
    // backslash.
    auto family = [&text](const char* name, const char* type, const char* help, std::uint64_t value) {
        *text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' '
            + QByteArray::number(static_cast<qulonglong>(value)) + '\n';
    };
    family("kx53_fleet_sites", "gauge", "The sites the fleet watches.", snapshots.size());
    // The clamp comes before the cast to unsigned, which would turn a negative count into an
    // enormous one.
    family("kx53_fleet_reads_in_flight", "gauge", "Reads under way now.",
           static_cast<std::uint64_t>(std::max(0, m_inFlight.load())));
    family("kx53_fleet_reads_started_total", "counter", "Reads the fleet has started since its start.",
           m_started.load());
    family("kx53_fleet_reads_late_total", "counter",
           "Reads that began more than a second after their slot (all read slots were taken).", m_late.load());
    return text;
}

// Sets up the timers but starts neither; nothing is read until start() has added the sites and
// called arm().
Fleet::Fleet(FleetOptions options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    if (!m_options.output)
        m_options.output = writeToStandardError;
    // The sites must not time themselves: begin() calls their tick(), which is what makes
    // maxInFlight hold.
    m_options.watch.ownTimer = false;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which on the 60 second wait of arm() is 3
    // seconds, more than the 1 second after which begin() counts a read as late.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Fleet::wake);
    m_minute = new QTimer(this);
    m_minute->setInterval(60000 / std::max(1, m_options.watch.timerDivisor));
    connect(m_minute, &QTimer::timeout, this, &Fleet::summariseWarnings);
}

// The sites go first, while the members their callbacks reach through this are still alive;
// m_stopping keeps arm() from starting the timer again meanwhile.
Fleet::~Fleet()
{
    m_stopping = true;
    m_sites.clear();
}

void Fleet::say(Priority priority, const QString& text) { m_options.output(journalLine(priority, text)); }

void Fleet::sayFor(const Site& s, Priority priority, const QString& text)
{
    say(priority, s.name + QStringLiteral(": ") + text);
}

qint64 Fleet::nowMs() const { return steadyMs(); }

// Null for a site that has been removed. The slot queue and the waiting list hold ids and not
// pointers for this reason: their entries may outlive the site.
Fleet::Site* Fleet::byId(std::uint64_t id) const { return m_byId.value(id, nullptr); }

const Fleet::Site* Fleet::site(const QString& name) const { return m_byName.value(name, nullptr); }

// Fills settings.trust and returns the warnings for the caller to tell. Both files are checked
// before either is opened, and a missing one passes the check, as notAPlainFile finds no fault
// with it.
QStringList Fleet::loadTrust(const QString& folder, SiteSettings& settings)
{
    const QString settingsPath = folder + u'/' + QLatin1String(kSiteSettingsName);
    const QString pinPath = folder + u'/' + QLatin1String(kTrustedCertificateFileName);
    QStringList refused;
    // The second path is resolved against the site's folder, an absolute one staying as it is;
    // when no certificate is named it is empty and skipped.
    for (const QString& path :
         {pinPath,
          settings.trustedCertificate.isEmpty() ? QString() : QDir(folder).filePath(settings.trustedCertificate)})
        if (!path.isEmpty())
            if (const QString why = notAPlainFile(path, kSettingsFileLimitBytes); !why.isEmpty())
                refused << QStringLiteral("Warning: %1 is not read: %2; no certificate is trusted from it")
                               .arg(shown(QFileInfo(path).fileName()), why);
    // One refused file leaves the whole trust empty, even if the other is a plain file. That is
    // the strict side: less is trusted, never more.
    if (!refused.isEmpty()) {
        settings.trust = {};
        return refused;
    }
    LoadedTrust trust = loadTrustSettings(settingsPath, settings.trustedCertificate);
    settings.trust = std::move(trust.settings);
    return trust.warnings;
}

// Takes the alerts that the sites have in common from the settings file beside the site folders.
// It has to run before configureAlerts(), which merges them with each site's own.
void Fleet::readSharedAlerts()
{
    const QString path = m_options.dir + u'/' + QLatin1String(kSiteSettingsName);
    // isFile() is needed as well, since notAPlainFile() also returns an empty string for a file
    // that is not there. Either failure gives default alerts, which drops those shared before.
    m_sharedAlerts = QFileInfo(path).isFile() && notAPlainFile(path, kSettingsFileLimitBytes).isEmpty()
        ? readSiteSettings(IniFile(path)).alerts
        : AlertSettings{};
}

// Builds a site's alert objects the first time a channel is in force for it and afterwards only
// configures them anew. They are kept when the last channel goes, and s.site must already exist.
void Fleet::configureAlerts(Site& s, const SiteSettings& settings)
{
    const AlertSettings inForce = alertSettingsInForce(m_sharedAlerts, settings.alerts);
    // Only a site that never had alerts is left alone. One that has them must still be configured
    // with no channel in force, or its old channels would stay on.
    if (!inForce.anyChannel() && !s.alerts)
        return;
    if (!s.alerts) {
        // One transport serves every site; it is made with the first site that needs it, so a
        // fleet without alerts has none.
        if (!m_transport)
            m_transport = makeAlertTransport(this);
        s.alerts = std::make_unique<SiteAlerts>(*s.site, s.name, s.folder, m_options.watch.clock, m_transport);
        // The pointer stays good for the life of these connections: the Site lives on the heap,
        // does not move when its unique_ptr does, and owns the senders.
        Site* raw = &s;
        connect(s.alerts.get(), &SiteAlerts::delivered, this, [this, raw](const QString& line) {
            if (m_options.verbose)
                sayFor(*raw, Priority::Debug, line);
        });
        connect(s.alerts.get(), &SiteAlerts::warning, this, [this, raw](const QString& text) {
            sayFor(*raw, Priority::Warning, QStringLiteral("Warning: ") + text);
        });
        // Comes after s.alerts, whose dispatcher it is given.
        s.mqtt = std::make_unique<MqttStatePublisher>(*s.site, s.alerts->dispatcher(), m_options.watch.clock);
        connect(s.mqtt.get(), &MqttStatePublisher::acknowledgeRequested, this, [this, raw] {
            raw->site->acknowledge(Severity::Alarm);
            raw->site->acknowledge(Severity::Warning);
            sayFor(*raw, Priority::Notice, QStringLiteral("Acknowledged from the MQTT broker's dashboard"));
        });
        connect(s.mqtt.get(), &MqttStatePublisher::warning, this, [this, raw](const QString& text) {
            sayFor(*raw, Priority::Warning, QStringLiteral("Warning: ") + text);
        });
    }
    // Runs last, on new and old objects alike, so that a warning signalled from within configure()
    // already finds its connection.
    for (const QString& w : s.alerts->configure(inForce, settings.trust))
        sayFor(s, Priority::Warning, QStringLiteral("Warning: ") + w);
}

// Returns the exit status, 0 when the fleet runs. Only an unusable folder or a refused listener is
// fatal; a single site that cannot be watched is told and passed over.
int Fleet::start()
{
    const SiteScan scan = scanSites(m_options.dir, m_options.maxSites);
    if (!scan.dirReadable) {
        say(Priority::Error, QStringLiteral("kx53: ") + scan.dirProblem);
        return 1;
    }
    for (const QString& w : scan.warnings)
        say(Priority::Warning, w);
    for (const QString& n : scan.notices)
        say(Priority::Notice, n);
    // The slots stand where the wall clock puts them, the same after a
    // restart, but are kept on the steady clock, which no clock change moves.
    m_epochOffsetMs = QDateTime::currentMSecsSinceEpoch() - steadyMs();
    // Taken once: the data files of all sites carry the stamp of the fleet's start, also those of
    // sites that a later reload() adds.
    m_stamp = dateTimeStamp(QDateTime::currentDateTime());
    readSharedAlerts();
    for (const FoundSite& found : scan.sites)
        add(found);
    // Counts m_sites rather than the scan's finds, since add() leaves out a site whose data file
    // cannot be made.
    say(Priority::Info,
        QStringLiteral("Watching %1 sites in %2 every %3 minutes, at most %4 reads at once")
            .arg(m_sites.size())
            .arg(m_options.dir)
            .arg(m_options.intervalMs / 60000.0)
            .arg(m_options.maxInFlight));
    if (m_options.metricsListen || m_options.web.systemdSocket) {
        m_endpoint = new MetricsEndpoint(m_metrics, {}, this);
        m_endpoint->setListenRetryInterval(kListenRetryInterval / std::max(1, m_options.watch.timerDivisor));
        // Tells an unknown site from a site without that rule, so that the caller can be answered
        // accordingly; only an accepted acknowledgement is put in the journal.
        m_endpoint->setAcknowledgeHandler([this](const QString& name, const QString& rule) {
            const auto it = std::find_if(m_sites.begin(), m_sites.end(),
                                         [&name](const std::unique_ptr<Site>& s) { return s->name == name; });
            if (it == m_sites.end())
                return AcknowledgeAnswer::UnknownSite;
            if (!(*it)->site->acknowledge(rule))
                return AcknowledgeAnswer::UnknownRule;
            sayFor(**it, Priority::Notice, QStringLiteral("Acknowledged through the metrics listener: ") + rule);
            return AcknowledgeAnswer::Accepted;
        });
        connect(m_endpoint, &MetricsEndpoint::notListening, this, [this](const QString& why) {
            say(Priority::Warning, QStringLiteral("Warning: metrics not served: ") + why);
        });
        connect(m_endpoint, &MetricsEndpoint::listening, this, [this](const QString& at) {
            say(Priority::Notice, QStringLiteral("Serving metrics at %1://%2/metrics").arg(m_endpoint->scheme(), at));
        });
        // The handlers above are connected before this call, so nothing signalled during it is
        // lost.
        if (const QString refused = m_endpoint->listen(m_options.metricsListen, m_options.web); !refused.isEmpty()) {
            say(Priority::Error, QStringLiteral("kx53: ") + refused);
            return 1;
        }
        if (m_endpoint->isListening())
            say(Priority::Notice,
                QStringLiteral("Serving metrics at %1://%2/metrics")
                    .arg(m_endpoint->scheme(), m_endpoint->server().boundAddress()));
    }
    // Timers start last. add() has only queued slots so far, and arm() sets the timer for the
    // earliest of them.
    m_minute->start();
    arm();
    return 0;
}

// Builds one site in full before it is registered anywhere, so a failure on the way leaves no
// trace but the warning and returns null. Used by start() and reload(); it queues the first slot
// but leaves arm() to them.
Fleet::Site* Fleet::add(const FoundSite& found)
{
    auto s = std::make_unique<Site>();
    s->id = m_nextId++;
    s->name = found.name;
    s->folder = found.folder;
    // The same formula as in schedule() and wake(), and it must stay the same, or the phase would
    // not fit the grid. Two minutes with a divisor of 60 give 2000 ms.
    const qint64 interval = std::max<qint64>(1, m_options.intervalMs / std::max(1, m_options.watch.timerDivisor));
    s->phaseMs = sitePhaseMs(found.name, interval);

    for (const SettingProblem& p : found.problems)
        sayFor(
            *s, Priority::Warning,
            QStringLiteral("Warning: %1; %2 is used").arg(problemText(p), settingValueText(found.settings, p.setting)));
    for (const QString& problem : found.settings.rules.problems)
        sayFor(*s, Priority::Warning, QStringLiteral("Warning: ") + problem);
    // Works on a copy, because the fleet's interval replaces the site's own and loadTrust() fills
    // in the certificates.
    SiteSettings settings = found.settings;
    settings.intervalMs = m_options.intervalMs;
    for (const QString& w : loadTrust(found.folder, settings))
        sayFor(*s, Priority::Warning, w);
    if (!settings.timeDiffHours)
        sayFor(*s, Priority::Warning, QStringLiteral("Warning: no valid time difference; 0 hours is used"));

    WatchOptions watch = m_options.watch;
    watch.folder = found.folder;
    s->site = std::make_unique<WatchedSite>(settings, watch, nullptr, found.name);
    s->dataFileName = found.folder + QStringLiteral("/KX53d") + m_stamp.left(12) + QStringLiteral(".txt");
    // Whatever startRepeated throws costs this one site only; s is dropped here and the other
    // sites go on.
    try {
        for (const QString& w : s->site->startRepeated(s->dataFileName))
            sayFor(*s, Priority::Warning, w);
    } catch (...) {
        sayFor(*s, Priority::Warning,
               QStringLiteral("Warning: not watched: its data file %1 cannot be made: %2")
                   .arg(s->dataFileName, failureText(std::current_exception())));
        return nullptr;
    }
    // Kept for the callbacks and the two indexes. It stays valid after s is moved into m_sites, as
    // only the owner changes and not the address.
    Site* raw = s.get();
    // Not a connection a site: ten thousand of them are most of a
    // kilobyte a site. A site tells entries outside a read only when new
    // settings switch a rule off, which reload() hears as it configures.
    raw->site->setReadSink([this, raw](const SiteOutcome& outcome) { ended(raw, outcome); });
    if (m_options.verbose)
        connect(raw->site.get(), &WatchedSite::activity, this,
                [this, raw](const QString& line) { sayFor(*raw, Priority::Debug, line); });
    configureAlerts(*raw, settings);
    m_byName.insert(raw->name, raw);
    m_byId.insert(raw->id, raw);
    m_metrics->add(raw->name, raw->site->metricsSource());
    m_sites.push_back(std::move(s));
    // Comes after the entry in m_byId, through which wake() finds the site of a slot.
    schedule(raw, nowMs());
    return raw;
}

void Fleet::schedule(Site* s, qint64 afterMs)
{
    // The first slot of the site's phase from afterMs on, on the wall clock's
    // grid of intervals.
    const qint64 interval = std::max<qint64>(1, m_options.intervalMs / std::max(1, m_options.watch.timerDivisor));
    const qint64 wall = afterMs + m_epochOffsetMs;
    // With an interval of 120000, a phase of 30000 and a wall time of 1000000, the division gives
    // 8 and the slot 990000. That has passed, so one interval is added: 1110000. A slot exactly at
    // wall is kept.
    qint64 slot = (wall - s->phaseMs) / interval * interval + s->phaseMs;
    if (slot < wall)
        slot += interval;
    // Back on the steady clock. dueMs is also what marks the queued slot as the current one:
    // wake() drops a slot whose time differs from it.
    s->dueMs = slot - m_epochOffsetMs;
    m_slots.push({s->dueMs, s->id});
}

// Takes a site out at once, in the middle of a read if need be. Slots and waiting entries with its
// id stay queued and are passed over when byId() finds nothing. The Site is destroyed here, so
// callers must copy what they still need from it.
void Fleet::remove(Site* s)
{
    m_metrics->remove(s->name);
    m_byName.remove(s->name);
    m_byId.remove(s->id);
    // A read under way holds one of the maxInFlight places. It is abandoned and its place given
    // back here; otherwise the fleet would run with one place fewer from then on.
    if (s->site->readWaiting()) {
        s->site->abandonRead();
        --m_inFlight;
    }
    // A failure to close is told but does not stop the removal.
    try {
        s->site->stopRepeated();
    } catch (...) {
        sayFor(*s, Priority::Error, withFullStop(failureText(std::current_exception())));
    }
    const auto it = std::find_if(m_sites.begin(), m_sites.end(), [s](const auto& p) { return p.get() == s; });
    if (it != m_sites.end())
        m_sites.erase(it);
}

// Sets the single-shot timer for the earliest slot. Needed after each change of the queue, since a
// new slot may be due before the one the timer was set for.
void Fleet::arm()
{
    if (m_stopping)
        return;
    if (m_slots.empty()) {
        m_timer->stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, m_slots.top().first - nowMs());
    // The cap makes the cast to int fit however long the interval is. Waking early does no harm:
    // wake() finds nothing due and arms again.
    m_timer->start(static_cast<int>(std::min<qint64>(wait, 60000)));
}

// Takes every slot that is due, puts each site's next one back at once, and then begins the read,
// queues it for a free place, or lets the slot pass. A site still in the fleet thus keeps exactly
// one current slot in the queue.
void Fleet::wake()
{
    const qint64 now = nowMs();
    const qint64 interval = std::max<qint64>(1, m_options.intervalMs / std::max(1, m_options.watch.timerDivisor));
    while (!m_slots.empty() && m_slots.top().first <= now) {
        // Copied, because pop() destroys the element that top() refers to.
        const Slot slot = m_slots.top();
        m_slots.pop();
        Site* s = byId(slot.second);
        if (!s || s->dueMs != slot.first)
            continue; // removed, or scheduled anew since
        // The next slot is kept whatever this one becomes: the grid holds.
        s->dueMs = slot.first + interval;
        // Missed slots are not made up for. With an interval of 120000, a slot at 1000 and now at
        // 300000, the next becomes 121000, 241000 and then 361000, and only one read is begun for
        // all of them.
        while (s->dueMs <= now)
            s->dueMs += interval;
        m_slots.push({s->dueMs, s->id});
        if (s->site->readWaiting() || s->queued)
            continue; // still reading, or still waiting for a read slot: this slot passes
        if (m_inFlight < m_options.maxInFlight) {
            begin(s, slot.first);
        } else {
            s->queued = true;
            // Keeps the time of the slot, not of the queuing, so that begin() measures the whole
            // wait as lateness.
            m_waiting.push_back({slot.first, s->id});
        }
    }
    arm();
}

// Takes one of the read places, which ended() or remove() gives back. Callers check for a free
// place first; nothing here does.
void Fleet::begin(Site* s, qint64 dueMs)
{
    const qint64 lateness = nowMs() - dueMs;
    // A second of grace: 1000 ms late is on time, 1001 is counted.
    if (lateness > 1000) {
        ++m_late;
        m_metrics->readLate();
    }
    m_worstLatenessMs = std::max(m_worstLatenessMs, lateness);
    ++m_inFlight;
    ++m_started;
    m_metrics->readStarted();
    m_metrics->setReadsInFlight(m_inFlight);
    // Last, so that an outcome reported from within tick() would find the read already counted.
    s->site->tick();
}

// Called through the read sink that add() sets. It gives the read's place back, tells the outcome,
// and hands the free place to whoever has waited longest.
void Fleet::ended(Site* s, const SiteOutcome& outcome)
{
    // stop() sets the count to zero by itself, so the check keeps an outcome arriving after that
    // from taking it below.
    if (m_inFlight > 0)
        --m_inFlight;
    m_metrics->setReadsInFlight(m_inFlight);
    tell(*s, outcome);
    Q_EMIT siteRead(s->name, outcome);
    // begin() raises m_inFlight, which ends the loop once the places are full again. An entry
    // whose site has been removed is dropped without using a place, and the next one gets its
    // turn.
    while (m_inFlight < m_options.maxInFlight && !m_waiting.empty()) {
        const Slot slot = m_waiting.front();
        m_waiting.pop_front();
        if (Site* next = byId(slot.second)) {
            next->queued = false;
            begin(next, slot.first);
        }
    }
}

// Writes one read to the journal: local problems first, then log entries and readings as
// visitInOrder() gives them, and the failure last. Only the log entries that are not alarms count
// towards the warnings limit.
void Fleet::tell(Site& s, const SiteOutcome& outcome)
{
    const ReadOutcome& read = outcome.read;
    for (const QString& problem : read.localProblems)
        sayFor(s, Priority::Warning, QStringLiteral("Warning: %1; the page was read in memory").arg(problem));
    const auto entry = [this, &s](const LogEntry& e) {
        const QString text = e.detail.isEmpty() ? e.text : QStringLiteral("%1 (%2)").arg(e.text, e.detail);
        // Returns before the limit is looked at, so an alarm is shown however many warnings came
        // before it.
        if (e.kind == LogEntry::Alarm) {
            sayFor(s, Priority::Critical, text);
            return;
        }
        // A site that floods the journal with warnings is summarised, not
        // silenced: the rest of the minute's are counted and told.
        if (s.shownWarnings >= m_options.warningsPerMinute) {
            ++s.hiddenWarnings;
            return;
        }
        ++s.shownWarnings;
        sayFor(s, Priority::Warning, text);
    };
    const auto reading = [this, &s](const Reading& r) {
        if (m_options.verbose)
            sayFor(s, Priority::Info, QStringLiteral("Reading: sensor 1 %1, sensor 2 %2").arg(r.token1, r.token2));
    };
    visitInOrder(read, entry, reading);
    if (read.failure)
        sayFor(s, Priority::Error, withFullStop(failureText(read.failure)));
}

// Closes the window that tell() counts in. With a limit of 5 and 8 warnings, 5 were shown and this
// line tells of 3 more. Both counts restart for every site, so the limit applies between two
// timeouts and not to a sliding minute.
void Fleet::summariseWarnings()
{
    for (const auto& s : m_sites) {
        if (s->hiddenWarnings > 0)
            sayFor(*s, Priority::Warning,
                   QStringLiteral("Warning: %1 more warnings in the last minute were not shown one by one")
                       .arg(s->hiddenWarnings));
        s->shownWarnings = 0;
        s->hiddenWarnings = 0;
    }
}

// Brings the running fleet in line with the folder: new sites are added, known ones configured in
// place and so keep their slot and data file, and missing ones removed. The listener's
// configuration is read first and takes effect even if the scan then fails.
void Fleet::reload()
{
    if (m_endpoint)
        if (const WebReload web = m_endpoint->reloadWebConfig(); !web.text.isEmpty())
            say(web.reloaded ? Priority::Notice : Priority::Warning, web.text);
    const SiteScan scan = scanSites(m_options.dir, m_options.maxSites);
    // Without this return an unreadable folder would look like one with no sites, and every site
    // would be removed.
    if (!scan.dirReadable) {
        say(Priority::Warning, QStringLiteral("Warning: %1; the sites watched are kept").arg(scan.dirProblem));
        return;
    }
    for (const QString& w : scan.warnings)
        say(Priority::Warning, w);
    // Before the loop, as both add() and configureAlerts() use the result.
    readSharedAlerts();
    QSet<QString> found;
    for (const FoundSite& f : scan.sites) {
        // Noted even if add() fails below; only names the scan did not accept count as gone.
        found.insert(f.name);
        Site* s = m_byName.value(f.name, nullptr);
        if (!s) {
            if (add(f))
                say(Priority::Notice, QStringLiteral("%1: site added").arg(f.name));
            continue;
        }
        SiteSettings next = f.settings;
        const SiteSettings& inForce = s->site->settings();
        // Must come before the warnings: settings with a problem take their running value here,
        // and the text then prints that value from next.
        keepInForce(next, inForce, f.problems);
        for (const SettingProblem& p : f.problems)
            sayFor(*s, Priority::Warning,
                   QStringLiteral("Warning: %1; %2 stays in force")
                       .arg(problemText(p), settingValueText(next, p.setting)));
        for (const QString& problem : next.rules.problems)
            sayFor(*s, Priority::Warning, QStringLiteral("Warning: ") + problem);
        // The interval belongs to the fleet and was set when the site was added. inForce refers to
        // the site's own settings, so it is read before configure() replaces them.
        next.intervalMs = inForce.intervalMs;
        const QStringList trustProblems = loadTrust(f.folder, next);
        // Connected only for the length of configure(), because entries of a read come through the
        // sink instead. These lines go straight to sayFor() and so do not count towards the
        // warnings limit.
        const QMetaObject::Connection ends
            = connect(s->site.get(), &WatchedSite::logEntries, this, [this, s](const QList<LogEntry>& entries) {
                  for (const LogEntry& e : entries)
                      sayFor(*s, e.kind == LogEntry::Alarm ? Priority::Critical : Priority::Warning,
                             e.detail.isEmpty() ? e.text : QStringLiteral("%1 (%2)").arg(e.text, e.detail));
              });
        const QStringList changes = s->site->configure(next);
        disconnect(ends);
        for (const QString& change : changes)
            sayFor(*s, Priority::Notice, QStringLiteral("Settings read again: ") + change);
        configureAlerts(*s, next);
        for (const QString& w : trustProblems)
            sayFor(*s, Priority::Warning, w);
    }
    // A site whose folder is gone, or whose settings no longer read, stops;
    // the others are untouched.
    std::vector<Site*> gone;
    // Collected first and removed afterwards, because remove() erases from m_sites and would break
    // this loop's iterators.
    for (const auto& s : m_sites)
        if (!found.contains(s->name))
            gone.push_back(s.get());
    for (Site* s : gone) {
        // The dashboard forgets the site's device before its broker's
        // connection closes with its alerts.
        if (s->mqtt)
            s->mqtt->retire();
        // Copied, since remove() destroys the site and the line below still names it.
        const QString name = s->name;
        const QString dataFile = s->dataFileName;
        remove(s);
        say(Priority::Notice, QStringLiteral("%1: site removed; data file %2 closed").arg(name, dataFile));
    }
    // Sites just added have queued slots that may be due before the time the timer is set for.
    arm();
}

// Closes every site's data file and returns 1 if one of them failed, else 0. A failure does not
// keep the remaining sites from being closed, and the sites themselves stay in m_sites until the
// fleet is destroyed.
int Fleet::stop()
{
    m_stopping = true;
    m_timer->stop();
    int status = 0;
    for (const auto& s : m_sites) {
        // Done without asking whether a read is waiting, unlike in remove(): the count is not kept
        // site by site here but set to zero after the loop.
        s->site->abandonRead();
        try {
            s->site->stopRepeated();
        } catch (...) {
            sayFor(*s, Priority::Error, QStringLiteral("kx53: ") + failureText(std::current_exception()));
            status = 1;
        }
    }
    m_inFlight = 0;
    say(Priority::Info, QStringLiteral("Stopped; the data files of %1 sites closed").arg(m_sites.size()));
    return status;
}

namespace {

QString describe(const QString& name, const SiteSettings& s)
{
    return QStringLiteral("%1: \"%2\", sensor %3 below %4, time difference %5 h")
        .arg(name, quoteRemote(s.address))
        .arg(s.watchChannel)
        .arg(s.alarmBelow)
        .arg(s.timeDiffInUse());
}

} // namespace

// Reads and judges the settings as a start would, without watching anything. An empty dir means
// the current folder as a single site, otherwise dir is a fleet's folder. Returns 1 if there was
// at least one problem, so a script can rely on the exit status.
int checkConfiguration(const QString& dir, const std::function<void(const QString&)>& print)
{
    int problems = 0;
    const auto problem = [&](const QString& line) {
        ++problems;
        print(line);
    };
    if (dir.isEmpty()) {
        const SiteSettingsFile file = readSiteSettingsFile(QLatin1String(kSiteSettingsName));
        if (!file.settings) {
            problem(QStringLiteral("problem: ") + file.refused);
            return 1;
        }
        print(QStringLiteral("would watch ") + describe(QStringLiteral("this folder"), *file.settings));
        for (const SettingProblem& p : file.problems)
            problem(QStringLiteral("problem: %1; %2 would be used")
                        .arg(problemText(p), settingValueText(*file.settings, p.setting)));
        for (const QString& p : file.settings->rules.problems)
            problem(QStringLiteral("problem: ") + p);
        if (!isValidPortText(file.settings->portText))
            problem(QStringLiteral("problem: reading is switched off: the Port is not a number"));
        return problems > 0 ? 1 : 0;
    }
    // The default limit is the one runFleet() works with too, as it leaves maxSites alone, so the
    // same sites are left out here.
    const SiteScan scan = scanSites(dir, FleetOptions{}.maxSites);
    if (!scan.dirReadable) {
        problem(QStringLiteral("problem: ") + scan.dirProblem);
        return 1;
    }
    for (const FoundSite& f : scan.sites) {
        print(QStringLiteral("would watch ") + describe(f.name, f.settings));
        for (const SettingProblem& p : f.problems)
            problem(QStringLiteral("problem: %1: %2; %3 would be used")
                        .arg(f.name, problemText(p), settingValueText(f.settings, p.setting)));
        for (const QString& p : f.settings.rules.problems)
            problem(QStringLiteral("problem: %1: %2").arg(f.name, p));
    }
    // Cuts off the prefix that scanSites() puts before each of its warnings. A warning added there
    // without it would lose its first characters here.
    for (const QString& w : scan.warnings)
        problem(QStringLiteral("problem: ") + w.mid(QStringLiteral("Warning: ").size()));
    // Notes are not counted, so they leave the exit status at 0.
    for (const QString& n : scan.notices)
        print(QStringLiteral("note: ") + n);
    print(QStringLiteral("%1 sites, %2 problems").arg(scan.sites.size()).arg(problems));
    return problems > 0 ? 1 : 0;
}

// Runs the fleet until a signal ends it and returns the exit status. Everything that can refuse a
// start comes before the event loop: listen options, folder, claim, then the fleet's own start().
int runFleet(const CommandLine& commandLine, int timerDivisor)
{
    // A scrape of ten thousand sites makes blocks of megabytes on the metrics
    // server's thread. glibc would take the first one freed as a sign to keep
    // such blocks on its heap from then on, where they stay resident between
    // scrapes; a fixed threshold keeps them mapped and given back when freed.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    FleetOptions options;
    // Made absolute once, so every path built from it holds whatever the working directory is.
    options.dir = QDir(commandLine.sitesDir).absolutePath();
    // Without a given interval it is 2 minutes, 120000 ms.
    options.intervalMs = commandLine.intervalMinutes.value_or(2) * 60000;
    options.verbose = commandLine.verbose;
    options.metricsListen = commandLine.metrics;
    // A blank address counts as none given, so start() does not try to listen on it.
    if (options.metricsListen && options.metricsListen->trimmed().isEmpty())
        options.metricsListen.reset();
    options.watch.timerDivisor = std::max(1, timerDivisor);
    try {
        options.web = webListenOptions(commandLine);
    } catch (const std::exception& e) {
        writeToStandardError(journalLine(Priority::Error, QStringLiteral("kx53: ") + failureText(e)));
        return 1;
    }
    const QString fleetSettings = options.dir + u'/' + QLatin1String(kSiteSettingsName);
    if (const QString problem = sitesFolderProblem(options.dir); !problem.isEmpty()) {
        writeToStandardError(journalLine(Priority::Error, QStringLiteral("kx53: ") + problem));
        return 1;
    }
    // The fleet's own settings file is optional. A missing one takes the else branch, and one that
    // is not a plain file costs a warning but not the start.
    if (const QString why = notAPlainFile(fleetSettings, kSettingsFileLimitBytes); !why.isEmpty()) {
        writeToStandardError(journalLine(Priority::Warning,
                                         QStringLiteral("Warning: %1 is not read: %2; what every site shares "
                                                        "takes its defaults")
                                             .arg(fleetSettings, why)));
    } else {
        const IniFile ini(fleetSettings);
        // At least 1: with no read place, wake() would queue every site and none would ever be
        // read.
        options.maxInFlight = std::max(1, readIntSetting(ini, Setting::FleetReadsAtOnce));
    }
    // One fleet a folder of sites, and no other Watcher working in it.
    const FolderClaim claim = claimFolder(fleetSettings, FolderUse::Service);
    // The claim is declared before the fleet and so outlives it: the folder is still held while
    // the sites are being destroyed.
    if (!claim.granted()) {
        writeToStandardError(journalLine(Priority::Error, QStringLiteral("kx53: ") + claim.refusal()));
        return 1;
    }
    Fleet fleet(options);
    const SignalSocket signalSocket;
    int status = 0;
    // Signals arrive here through the event loop as ordinary events, so reload() and stop() run
    // between other work and are not bound by the limits of a signal handler.
    QObject::connect(&signalSocket, &SignalSocket::received, &fleet, [&fleet, &status](int signal) {
        if (signal == SIGHUP) {
            // systemd regards the unit as reloading until READY=1 follows, so the two must stay
            // paired around reload(), which returns in every case without a result.
            sd_notify(0, "RELOADING=1");
            fleet.reload();
            sd_notify(0, "READY=1");
        } else {
            // Any signal but SIGHUP ends the fleet. The files are closed before the loop is told
            // to exit, and a failure to close becomes the exit status.
            sd_notify(0, "STOPPING=1");
            status = fleet.stop();
            QCoreApplication::exit(status);
        }
    });
    if (const int failed = fleet.start(); failed != 0)
        return failed;
    // Sent only after start() has succeeded, since systemd may start units that depend on this one
    // as soon as it arrives. Without a notification socket the call does nothing.
    sd_notify(0, QStringLiteral("READY=1\nSTATUS=Watching %1 sites").arg(fleet.sites().size()).toUtf8().constData());
    const int loop = QCoreApplication::exec();
    return status != 0 ? status : loop;
}

} // namespace kx53

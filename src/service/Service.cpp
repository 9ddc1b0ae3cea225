// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/Service.h"

#include "service/Fleet.h"

#include "alerts/MqttStatePublisher.h"
#include "core/Failure.h"
#include "core/ReadIntervals.h"
#include "core/RemoteText.h"
#include "core/SignalSocket.h"
#include "core/Version.h"
#include "metrics/MetricsEndpoint.h"
#include "metrics/ReadMetrics.h"
#include "reading/DataFile.h"
#include "settings/IniFile.h"
#include "settings/PortText.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLock.h"
#include "settings/TrustedCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>

namespace kx53 {

namespace {

// Runs one watched site as a service, or hands over to a fleet, a configuration check or a test
// alert, as the command line says. runService claims the folder, builds the Service and ties
// signals to it. start reads the settings, makes the site with its alerts and metrics endpoint and
// begins the first read; from then on the event loop drives the work through the site's signals.
// SIGHUP leads to reload, which needs the site that start made, and other signals lead to stop.
// The Service's messages leave through say, while systemd hears of readiness, status, reloading
// and stopping.
void notifySystemd(const QByteArray& state) { sd_notify(0, state.constData()); }

} // namespace

Service::Service(const CommandLine& commandLine, ServiceOptions options, QObject* parent)
    : QObject(parent), m_commandLine(commandLine), m_options(std::move(options))
{
    // Filled in here so that say can call the output untested; calling an empty std::function
    // throws.
    if (!m_options.output)
        m_options.output = writeToStandardError;
}

// Defined here, where MqttStatePublisher is a complete type: the header only declares it, and the
// unique_ptr member cannot delete an incomplete one.
Service::~Service() = default;

void Service::say(Priority priority, const QString& text) { m_options.output(journalLine(priority, text)); }

// Fills s.trust from the certificate setting. start and reload call it before they pass the
// settings on, because the site and its alerts both take the trust from that same copy.
QStringList Service::loadTrust(SiteSettings& s)
{
    LoadedTrust trust = loadTrustSettings(m_options.settingsPath, s.trustedCertificate);
    s.trust = std::move(trust.settings);
    return trust.warnings;
}

int Service::start()
{
    SiteSettingsFile file = readSiteSettingsFile(m_options.settingsPath);
    if (!file.settings) {
        say(Priority::Error, QStringLiteral("kx53: ") + file.refused);
        return 1;
    }
    SiteSettings settings = *file.settings;
    // A Port that is not a number ends the start, while the other bad values below only bring a
    // warning. The two-argument arg replaces both places at once, so a "%2" inside the quoted port
    // text is left alone.
    if (!isValidPortText(settings.portText)) {
        say(Priority::Error,
            QStringLiteral("kx53: reading is switched off: the Port \"%1\" in %2 is not a number")
                .arg(settings.portText.left(40), m_options.settingsPath));
        return 1;
    }
    // Nothing is in force yet, so the warning prints the value settings already holds in place of
    // the bad one; reload keeps the earlier value instead.
    for (const SettingProblem& p : file.problems)
        say(Priority::Warning,
            QStringLiteral("Warning: %1: %2; %3 is used")
                .arg(m_options.settingsPath, problemText(p), settingValueText(settings, p.setting)));
    for (const QString& problem : settings.rules.problems)
        say(Priority::Warning, QStringLiteral("Warning: %1: %2").arg(m_options.settingsPath, problem));

    for (const QString& problem : loadTrust(settings))
        say(Priority::Warning, problem);
    // The interval comes from the command line and not from the settings file, which is why reload
    // has to carry it over.
    const int minutes = serviceIntervalMinutes(m_commandLine);
    settings.intervalMs = readIntervalMs(minutes);
    m_site = std::make_unique<WatchedSite>(settings, m_options.watch);
    // Connected before any read begins, so that the first read is reported like the later ones.
    connectSite();
    if (settings.alerts.anyChannel()) {
        startAlerts();
        for (const QString& w : m_alerts->configure(settings.alerts, settings.trust))
            say(Priority::Warning, QStringLiteral("Warning: ") + w);
    }

    WebListenOptions web;
    try {
        web = webListenOptions(m_commandLine);
    } catch (const std::exception& e) {
        say(Priority::Error, QStringLiteral("kx53: ") + failureText(e));
        return 1;
    }
    // Without a chosen address or a socket from systemd m_metrics stays null, and the later uses
    // test for that.
    if (const auto listen = chosenListenAddress(m_commandLine.metrics, settings.metricsListen);
        listen || web.systemdSocket) {
        m_metrics = new MetricsEndpoint(m_site->metricsSource(), m_options.metricsLimits, this);
        // Shortened by the same divisor as the watch's timers; a divisor of 0 counts as 1, so
        // there is no division by zero.
        m_metrics->setListenRetryInterval(kListenRetryInterval / std::max(1, m_options.watch.timerDivisor));
        m_metrics->setAcknowledgeHandler([this](const QString& name, const QString& rule) {
            // The site is named as its alerts name it: by its folder.
            if (name != QDir::current().dirName())
                return AcknowledgeAnswer::UnknownSite;
            // A rule the site does not accept is answered as unknown and leaves no line in the
            // journal.
            if (!m_site->acknowledge(rule))
                return AcknowledgeAnswer::UnknownRule;
            say(Priority::Notice, QStringLiteral("Acknowledged through the metrics listener: ") + rule);
            return AcknowledgeAnswer::Accepted;
        });
        connect(m_metrics, &MetricsEndpoint::notListening, this, [this](const QString& why) {
            say(Priority::Warning, QStringLiteral("Warning: metrics not served: ") + why);
        });
        connect(m_metrics, &MetricsEndpoint::listening, this, [this](const QString& at) {
            say(Priority::Notice, QStringLiteral("Serving metrics at %1://%2/metrics").arg(m_metrics->scheme(), at));
        });
        // Only a refusal ends the start. An empty answer does not prove that the endpoint is
        // listening already, so the "Watching" line below asks isListening before it names an
        // address.
        const QString refused = m_metrics->listen(listen, web);
        if (!refused.isEmpty()) {
            say(Priority::Error, QStringLiteral("kx53: ") + refused);
            return 1;
        }
    }

    if (!settings.timeDiffHours)
        say(Priority::Warning,
            QStringLiteral("Warning: no valid time difference in %1; 0 hours is used").arg(m_options.settingsPath));

    // Stamped once, from the watch's own clock. A reload does not change the name, and stop
    // reports the same one.
    m_dataFileName = kx53::dataFileName(false, dateTimeStamp(m_site->watch().now()));
    say(Priority::Info,
        QStringLiteral("Watching \"%1\" every %2 minutes; data file %3%4")
            .arg(quoteRemote(settings.address))
            .arg(minutes)
            .arg(m_dataFileName)
            .arg(m_metrics && m_metrics->isListening()
                     ? QStringLiteral("; metrics at %1://%2/metrics")
                           .arg(m_metrics->scheme(), m_metrics->server().boundAddress())
                     : QString()));
    // The data file's name is handed over before the first read, so that this read already belongs
    // to the repeated run. An exception from either step becomes exit status 1.
    try {
        for (const QString& warning : m_site->startRepeated(m_dataFileName))
            say(Priority::Warning, warning);
        m_site->readOnce();
    } catch (...) {
        say(Priority::Error, QStringLiteral("kx53: ") + failureText(std::current_exception()));
        return 1;
    }
    // Sent last, so that a start that fails at an earlier step returns without having reported
    // itself ready.
    notifySystemd("READY=1\nSTATUS=First read started");
    return 0;
}

// Builds the alerts first, since the MQTT publisher takes its dispatcher from them. Both callers
// follow with configure, which hands over the channels, and reload calls this only while m_alerts
// is null, so the connections are made once.
void Service::startAlerts()
{
    // The site is its folder's, as a fleet names its sites.
    m_alerts
        = std::make_unique<SiteAlerts>(*m_site, QDir::current().dirName(), QStringLiteral("."), m_options.watch.clock);
    connect(m_alerts.get(), &SiteAlerts::delivered, this, [this](const QString& line) { say(Priority::Debug, line); });
    connect(m_alerts.get(), &SiteAlerts::warning, this,
            [this](const QString& text) { say(Priority::Warning, QStringLiteral("Warning: ") + text); });
    m_mqtt = std::make_unique<MqttStatePublisher>(*m_site, m_alerts->dispatcher(), m_options.watch.clock);
    // The request names no rule, so alarms and warnings are both acknowledged.
    connect(m_mqtt.get(), &MqttStatePublisher::acknowledgeRequested, this, [this] {
        m_site->acknowledge(Severity::Alarm);
        m_site->acknowledge(Severity::Warning);
        say(Priority::Notice, QStringLiteral("Acknowledged from the MQTT broker's dashboard"));
    });
    connect(m_mqtt.get(), &MqttStatePublisher::warning, this,
            [this](const QString& text) { say(Priority::Warning, QStringLiteral("Warning: ") + text); });
}

// Wires the site's signals to the journal. Called once: reload configures the same WatchedSite
// rather than making a new one, so these connections outlast a change of settings.
void Service::connectSite()
{
    WatchedSite* site = m_site.get();
    // The start of each read, so that a read's lateness can be told from the log.
    connect(site, &WatchedSite::readBegun, this, [this] { say(Priority::Debug, QStringLiteral("Read begun")); });
    connect(site, &WatchedSite::activity, this, [this](const QString& line) { say(Priority::Debug, line); });
    connect(site, &WatchedSite::readDone, this, [this](const SiteOutcome& outcome) {
        // As the window's top-level handler does: the failure is told and
        // the event loop goes on.
        try {
            tell(outcome);
        } catch (...) {
            say(Priority::Error, withFullStop(failureText(std::current_exception())));
        }
    });
    connect(site, &WatchedSite::logEntries, this, [this](const QList<LogEntry>& entries) {
        for (const LogEntry& e : entries)
            say(e.kind == LogEntry::Alarm ? Priority::Critical : Priority::Warning,
                e.detail.isEmpty() ? e.text : QStringLiteral("%1 (%2)").arg(e.text, e.detail));
    });
}

// Reports one finished read: local problems first, then entries and reading in the order
// visitInOrder gives them, then the systemd status, and the failure last.
void Service::tell(const SiteOutcome& outcome)
{
    const ReadOutcome& read = outcome.read;
    for (const QString& problem : read.localProblems)
        say(Priority::Warning, QStringLiteral("Warning: %1; the page was read in memory").arg(problem));
    // The journal has no operator at a window: each line says why, or with what value.
    const auto entry = [this](const LogEntry& e) {
        // Text A with detail B becomes "A (B)"; without a detail no empty brackets are left
        // behind.
        const QString text = e.detail.isEmpty() ? e.text : QStringLiteral("%1 (%2)").arg(e.text, e.detail);
        say(e.kind == LogEntry::Alarm ? Priority::Critical : Priority::Warning, text);
    };
    // ttures is indexed by sensor number, so sensor 1 is element 1 and not element 0.
    const auto reading = [this](const Reading& r) {
        say(Priority::Info,
            QStringLiteral("Reading: sensor 1 %1, sensor 2 %2")
                .arg(QString::fromLatin1(shortestText(r.ttures[1])), QString::fromLatin1(shortestText(r.ttures[2]))));
    };
    visitInOrder(read, entry, reading);
    // An outcome that does not count leaves the previous status standing. With a reading the
    // status carries both sensors' values; without one a failCount of 3 gives "failed, 3 in a
    // row".
    if (outcome.counted()) {
        const QByteArray status = read.reading ? "STATUS=Last read " + read.endedAt.toString(Qt::ISODate).toUtf8()
                + ": " + shortestText(read.reading->ttures[1]) + ", " + shortestText(read.reading->ttures[2])
                                               : "STATUS=Last read " + read.endedAt.toString(Qt::ISODate).toUtf8()
                + " failed, " + QByteArray::number(read.failCount) + " in a row";
        notifySystemd(status);
    }
    if (read.failure)
        say(Priority::Error, withFullStop(failureText(read.failure)));
}

// Applies the settings file again while the site goes on. A refused file or a Port that is not a
// number leaves the settings in force untouched; otherwise the new ones are completed from those
// in force and passed to the site and its alerts. READY=1 closes on each of these paths what
// RELOADING=1 opened.
void Service::reload()
{
    notifySystemd("RELOADING=1");
    SiteSettingsFile file = readSiteSettingsFile(m_options.settingsPath);
    const SiteSettings& inForce = m_site->settings();
    if (!file.settings) {
        say(Priority::Warning, QStringLiteral("Warning: %1; the settings in force are kept").arg(file.refused));
    } else if (!isValidPortText(file.settings->portText)) {
        say(Priority::Warning,
            QStringLiteral("Warning: the Port \"%1\" in %2 is not a number; the settings in "
                           "force are kept")
                .arg(file.settings->portText.left(40), m_options.settingsPath));
    } else {
        SiteSettings next = *file.settings;
        // Comes before the warnings, so that they print the value that stays in force and not the
        // one the file reader put in place of the bad text.
        keepInForce(next, inForce, file.problems);
        for (const SettingProblem& p : file.problems)
            say(Priority::Warning,
                QStringLiteral("Warning: %1: %2; %3 stays in force")
                    .arg(m_options.settingsPath, problemText(p), settingValueText(next, p.setting)));
        for (const QString& problem : next.rules.problems)
            say(Priority::Warning, QStringLiteral("Warning: %1: %2").arg(m_options.settingsPath, problem));
        next.intervalMs = inForce.intervalMs;
        const QStringList trustProblems = loadTrust(next);
        // inForce refers to the site's own settings, so both comparisons must come before
        // configure, after which old and new could look alike.
        const bool listenChanged = next.metricsListen != inForce.metricsListen;
        // Only going from a valid time difference to none is warned of; one missing before and
        // still missing is not reported again.
        const bool timeDiffLost = !next.timeDiffHours && inForce.timeDiffHours;
        const QStringList changes = m_site->configure(next);
        QStringList alertWarnings;
        // A first channel can appear on a reload. When the last one is removed, m_alerts stays and
        // configure still gets the new settings, so the alerts learn of the removal.
        if (next.alerts.anyChannel() && !m_alerts)
            startAlerts();
        if (m_alerts)
            alertWarnings = m_alerts->configure(next.alerts, next.trust);
        if (changes.isEmpty())
            say(Priority::Notice, QStringLiteral("Settings read again: nothing changed"));
        for (const QString& change : changes)
            say(Priority::Notice, QStringLiteral("Settings read again: ") + change);
        // The listener is not moved during a run. With an address on the command line, a change in
        // the file is not announced.
        if (listenChanged && !m_commandLine.metrics)
            say(Priority::Notice, QStringLiteral("The metrics address takes effect at the next start"));
        if (timeDiffLost)
            say(Priority::Warning,
                QStringLiteral("Warning: no valid time difference in %1; 0 hours is used").arg(m_options.settingsPath));
        for (const QString& problem : trustProblems)
            say(Priority::Warning, problem);
        for (const QString& w : alertWarnings)
            say(Priority::Warning, QStringLiteral("Warning: ") + w);
    }
    // Done even when the settings file was refused; an empty text means there is nothing to tell.
    if (m_metrics)
        if (const WebReload web = m_metrics->reloadWebConfig(); !web.text.isEmpty())
            say(web.reloaded ? Priority::Notice : Priority::Warning, web.text);
    notifySystemd("READY=1");
}

// Abandons the read before closing the data file, so that no read is still under way when the file
// closes. Returns 0 when no site was ever made and 1 when closing throws.
int Service::stop()
{
    notifySystemd("STOPPING=1");
    if (!m_site)
        return 0;
    m_site->abandonRead();
    try {
        m_site->stopRepeated();
    } catch (...) {
        say(Priority::Error, QStringLiteral("kx53: ") + failureText(std::current_exception()));
        return 1;
    }
    say(Priority::Info, QStringLiteral("Stopped; data file %1 closed").arg(m_dataFileName));
    return 0;
}

// Gathers the sites, starts a test on each and waits in one event loop for the last answer.
// Problems from configure and failed lines share one count, so a single one among many sites makes
// the result 1.
int sendTestAlerts(const QString& sitesDir, const std::function<void(const QString&)>& print)
{
    struct One {
        QString name;
        QString folder;
        SiteSettings settings;
    };
    QList<One> sites;
    if (sitesDir.isEmpty()) {
        const SiteSettingsFile file = readSiteSettingsFile(QLatin1String(kSettingsFileName));
        if (!file.settings) {
            print(QStringLiteral("kx53: ") + file.refused);
            return 1;
        }
        sites.append({QDir::current().dirName(), QStringLiteral("."), *file.settings});
    } else {
        // Takes the fleet's default bound of 10000 sites.
        const SiteScan scan = scanSites(sitesDir, FleetOptions{}.maxSites);
        if (!scan.dirReadable) {
            print(QStringLiteral("kx53: ") + scan.dirProblem);
            return 1;
        }
        // DIR's own settings file supplies the shared alerts, which are combined with each site's
        // own below, so the test uses the channels in force for that site.
        const AlertSettings shared = readSiteSettings(IniFile(sitesDir + QStringLiteral("/KX53ini.txt"))).alerts;
        for (const FoundSite& f : scan.sites) {
            SiteSettings s = f.settings;
            s.alerts = alertSettingsInForce(shared, f.settings.alerts);
            sites.append({f.name, f.folder, s});
        }
    }
    int failures = 0;
    int waiting = 0;
    // The pointers keep each object in place while the vectors grow. Declared in this order, the
    // alerts are destroyed before the sites they refer to.
    std::vector<std::unique_ptr<WatchedSite>> watched;
    std::vector<std::unique_ptr<SiteAlerts>> alerts;
    for (const One& one : sites) {
        watched.push_back(std::make_unique<WatchedSite>(one.settings));
        alerts.push_back(std::make_unique<SiteAlerts>(*watched.back(), one.name, one.folder));
        SiteAlerts& a = *alerts.back();
        for (const QString& w : a.configure(one.settings.alerts, one.settings.trust)) {
            print(QStringLiteral("%1: problem: %2").arg(one.name, w));
            ++failures;
        }
        // Counted before sendTest, so that an answer given during the call finds its own site in
        // the count.
        ++waiting;
        // The counters and print are captured by reference, which holds because this function
        // stays in exec until the last answer; the name is copied.
        a.sendTest([&, name = one.name](const QStringList& lines) {
            for (const QString& line : lines) {
                print(QStringLiteral("%1: %2").arg(name, line));
                // Failure is recognised by the wording of the line, so a change to these phrases
                // where the lines are made has to be matched here.
                if (line.contains(QStringLiteral(": failed: ")) || line.contains(QStringLiteral("no channel")))
                    ++failures;
            }
            if (--waiting == 0)
                QCoreApplication::exit(0);
        });
    }
    // With no site, or when the answers all came during sendTest, nobody would be left to end the
    // loop, so it is not entered.
    if (waiting > 0)
        QCoreApplication::exec();
    return failures > 0 ? 1 : 0;
}

int runService(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = parseCommandLine(arguments, Program::Service);
    if (commandLine.helpRequested) {
        QTextStream(stdout) << serviceUsage();
        return 0;
    }
    if (!commandLine.error.isEmpty()) {
        QTextStream(stderr) << commandLineMistakeText(commandLine);
        return 2;
    }

    // Made after the arguments were copied, because Qt may take options it recognises out of argv,
    // and before anything that needs an event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kx53"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));

    // Tests and the scale measurement shorten the interval; an operator has no use for it.
    const int divisor = std::max(1, qEnvironmentVariableIntValue("KX53_TEST_TIMER_DIVISOR"));
    // The test alert and the configuration check come before the fleet, since both also accept a
    // folder of sites and would otherwise start a watch.
    if (commandLine.testAlert) {
        QTextStream out(stdout);
        return sendTestAlerts(commandLine.sitesDir, [&out](const QString& line) { out << line << Qt::endl; });
    }
    if (commandLine.checkConfig) {
        QTextStream out(stdout);
        return checkConfiguration(commandLine.sitesDir, [&out](const QString& line) { out << line << Qt::endl; });
    }
    if (!commandLine.sitesDir.isEmpty())
        return runFleet(commandLine, divisor);

    ServiceOptions options;
    // Before anything is read or written: one Watcher works in a folder.
    const FolderClaim claim = claimFolder(options.settingsPath, FolderUse::Service);
    if (!claim.granted()) {
        writeToStandardError(journalLine(Priority::Error,
                                         QStringLiteral("kx53: ") + claim.refusal()
                                             + QStringLiteral("; two in one folder would write over "
                                                              "each other's data file")));
        return 1;
    }
    options.watch.timerDivisor = divisor;
    Service service(commandLine, options);
    const SignalSocket signalSocket;
    int status = 0;
    // Whatever arrives other than SIGHUP ends the run. The result of stop is kept in status as
    // well as given to the loop.
    QObject::connect(&signalSocket, &SignalSocket::received, &service, [&service, &status](int signal) {
        if (signal == SIGHUP) {
            service.reload();
        } else {
            status = service.stop();
            QCoreApplication::exit(status);
        }
    });
    if (const int failed = service.start(); failed != 0)
        return failed;
    const int loop = QCoreApplication::exec();
    // A non-zero result from stop takes precedence, so a data file that could not be closed gives
    // exit status 1.
    return status != 0 ? status : loop;
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watch run as a service: no window, no display, no desktop bus. It
// watches what the settings file of its folder says, reads at once and then
// at every interval, keeps a data file, and tells what happens on standard
// error as journal lines. SIGHUP reads the settings again; SIGTERM and SIGINT
// end the run with the data file closed on a whole line.
#include "alerts/SiteAlerts.h"
#include "metrics/MetricsServer.h"
#include "service/JournalLine.h"
#include "service/ServiceCommandLine.h"
#include "settings/SiteSettings.h"
#include "site/WatchedSite.h"

#include <QObject>

#include <functional>
#include <memory>

namespace kx53 {

class MetricsEndpoint;
class MqttStatePublisher;

struct ServiceOptions {
    WatchOptions watch;
    MetricsServerLimits metricsLimits;
    QString settingsPath = QStringLiteral("KX53ini.txt");
    // Where journal lines go; standard error unless a test takes them.
    std::function<void(const QByteArray&)> output;
};

class Service : public QObject {
    Q_OBJECT
public:
    Service(const CommandLine& commandLine, ServiceOptions options, QObject* parent = nullptr);
    ~Service() override;

    // Reads the settings, opens the listener and the data file and starts
    // reading. Returns 0 when the run goes on, otherwise the exit status, the
    // reason having been written.
    int start();
    // What SIGHUP does.
    void reload();
    // What SIGTERM and SIGINT do: the read in flight is abandoned and the data
    // file closed. Returns the exit status.
    int stop();

    const WatchedSite& site() const { return *m_site; }
    MetricsEndpoint* metrics() { return m_metrics; }
    const SiteSettings& settings() const { return m_site->settings(); }
    const QString& dataFileName() const { return m_dataFileName; }

private:
    void say(Priority priority, const QString& text);
    // Loads what the site trusts for https; returns the problems to tell.
    QStringList loadTrust(SiteSettings& settings);
    void connectSite();
    // The site's alerts and its state on their MQTT broker, once a channel is set.
    void startAlerts();
    void tell(const SiteOutcome& outcome);

    CommandLine m_commandLine;
    ServiceOptions m_options;
    std::unique_ptr<WatchedSite> m_site;
    std::unique_ptr<SiteAlerts> m_alerts;
    // Holds the alerts' dispatcher: goes before them.
    std::unique_ptr<MqttStatePublisher> m_mqtt;
    MetricsEndpoint* m_metrics = nullptr;
    QString m_dataFileName;
};

// `kx53 --headless ...`: the whole run, from the command line to the exit status.
int runService(int argc, char** argv);

// `kx53 --test-alert [--sites DIR]`: one test message to every alert channel
// of the site of this folder, or of every site of DIR; prints a line per
// channel and returns 0 when every one took it, 1 otherwise.
int sendTestAlerts(const QString& sitesDir, const std::function<void(const QString&)>& print);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One watched site as a unit a host holds: its watch (the reads, the data
// file, the rules), the conditions that follow its alarms across reads, and
// its metrics. It is configured by one value, SiteSettings, and hands out one
// whole outcome per read. The window, the service and a host of many sites
// each hold watched sites and subscribe; none of them writes a site's state.
#include "metrics/ReadMetrics.h"
#include "settings/SiteSettings.h"
#include "watch/AlarmConditions.h"
#include "watch/SiteWatch.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

namespace kx53 {

class HttpClient;

// One read, whole: what the watch gave and raised, and what it did to the
// conditions that follow the alarms (also told one by one through
// conditionChanged, after the outcome).
struct SiteOutcome {
    ReadOutcome read;
    QList<ConditionChange> changes;
    // The read ended for a failure of this computer that is neither the page
    // nor the site (nothing is counted, no condition is judged).
    bool counted() const { return read.completed || !read.failure; }
};

class WatchedSite : public QObject {
    Q_OBJECT
public:
    // name labels the site's metrics in a host of many; empty for a host of one.
    explicit WatchedSite(const SiteSettings& settings = {}, const WatchOptions& options = {}, QObject* parent = nullptr,
                         const QString& name = {});
    ~WatchedSite() override;

    // Takes the settings whole and returns one line per value that changed
    // ("AlarmBelow: 58 -> 60"). A read under way keeps what it began with;
    // the next one judges by the new settings.
    QStringList configure(const SiteSettings& settings);
    const SiteSettings& settings() const { return m_settings; }

    // Told each read's outcome before readDone is: for a host of thousands,
    // which would otherwise hold a connection a site.
    void setReadSink(std::function<void(const SiteOutcome&)> sink) { m_readSink = std::move(sink); }

    // Where a read goes when its host keeps the address where the operator
    // edits it at any time (the window's field): asked as each read starts.
    void setAddressSource(std::function<QString()> source);

    const SiteWatch& watch() const { return *m_watch; }
    const AlarmConditions& conditions() const { return *m_conditions; }
    const ReadMetrics& metrics() const { return *m_metrics; }
    // The same, for a metrics server's thread to render when it is asked.
    std::shared_ptr<const ReadMetrics> metricsSource() const { return m_metrics; }
    // What the site's alerts have done, for its metrics.
    void setAlertCounts(const SiteMetricsState::Alerts& alerts) { m_metrics->setAlerts(alerts); }

    // ---- Reading, as SiteWatch does it ----------------------------------
    void readOnce();
    QStringList startRepeated(const QString& dataFileName);
    void stopRepeated();
    void tick();
    void abortRead();
    void abandonRead();
    void closeDataFile();
    bool readWaiting() const { return m_watch->readWaiting(); }
    bool repeating() const { return m_watch->repeating(); }

    // The operator has seen it: every condition of that severity that holds
    // is acknowledged and reminds no more until it ends.
    void acknowledge(Severity severity);
    // The same for one rule's conditions (AlarmConditions::acknowledge).
    bool acknowledge(const QString& rule);
    // Sends the reminders that are due by the site's clock now, as its
    // reminder timer does when it fires.
    void checkReminders();

    // The window names these after its own components.
    QTimer* readTimer() const { return m_watch->readTimer(); }
    HttpClient* client() const { return m_watch->client(); }
    QTimer* reminderTimer() const { return m_conditions->reminderTimer(); }

Q_SIGNALS:
    // While a read runs, for a host that shows it as it goes.
    void readBegun();
    void activity(const QString& line);
    void progress(const QString& caption, bool inRead);
    void pageLines(const QStringList& lines);
    // The read is over.
    void readDone(const kx53::SiteOutcome& outcome);
    // Entries raised outside a read: a rule switched off by new settings
    // ends its condition.
    void logEntries(const QList<kx53::LogEntry>& entries);
    // A condition began, reminds, ended or was acknowledged: after a read
    // (following readDone), at a reminder's time, or on acknowledgement.
    void conditionChanged(const kx53::ConditionChange& change);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    enum Forwarded : unsigned { ForwardReadBegun = 1, ForwardActivity = 2, ForwardProgress = 4, ForwardPageLines = 8 };
    void apply(const SiteSettings& settings);
    void judged(const ReadOutcome& outcome);

    SiteSettings m_settings;
    SiteWatch* m_watch = nullptr;
    AlarmConditions* m_conditions = nullptr;
    std::shared_ptr<ReadMetrics> m_metrics;
    // While a read's outcome is judged, the changes it makes wait for it.
    QList<ConditionChange>* m_collecting = nullptr;
    unsigned m_forwarded = 0; // the watch's signals passed on so far
    std::function<void(const SiteOutcome&)> m_readSink;
};

} // namespace kx53

Q_DECLARE_METATYPE(kx53::SiteOutcome)

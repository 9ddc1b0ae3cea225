// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/WatchedSite.h"

#include <QMetaMethod>

namespace kx53 {

namespace {

// One text for every site's metrics, not a copy each.
const QString& sharedVersion()
{
    static const QString version = QString::fromLatin1(kVersion);
    return version;
}

} // namespace

// The initial settings go in here without the change lines configure returns. Nobody can be
// connected to this object yet, so entries apply emits during construction reach no one.
WatchedSite::WatchedSite(const SiteSettings& settings, const WatchOptions& options, QObject* parent,
                         const QString& name)
    : QObject(parent), m_metrics(std::make_shared<ReadMetrics>(sharedVersion(), name))
{
    // Qt needs the type registered to carry an outcome through a queued connection.
    qRegisterMetaType<kx53::SiteOutcome>();
    m_watch = new SiteWatch(options, this);
    m_conditions = new AlarmConditions({options.clock, options.timerDivisor}, this);
    connect(m_watch, &SiteWatch::readJudged, this, &WatchedSite::judged);
    // Inside judged, m_collecting points at the outcome's list and changes wait there. At other
    // times, for a reminder or an acknowledgement, it is null and each change goes out at once.
    m_conditions->setChangeSink([this](const ConditionChange& change) {
        if (m_collecting)
            m_collecting->append(change);
        else
            Q_EMIT conditionChanged(change);
    });
    m_settings = settings;
    apply(settings);
}

WatchedSite::~WatchedSite() = default;

void WatchedSite::connectNotify(const QMetaMethod& signal)
{
    // The signals of a read under way are passed on from the watch only once
    // a host listens to them: a host of thousands that shows no read as it
    // goes pays for none of these connections, nor for their emission.
    const auto pass = [this, &signal](Forwarded bit, auto ours, auto watchs) {
        // The bit prevents a second connection, which would emit every signal twice. It is not
        // cleared when listeners leave, so the forwarding stays. A signal that is not valid
        // matches all four.
        if ((m_forwarded & bit) || (signal.isValid() && signal != QMetaMethod::fromSignal(ours)))
            return;
        m_forwarded |= bit;
        connect(m_watch, watchs, this, ours);
    };
    pass(ForwardReadBegun, &WatchedSite::readBegun, &SiteWatch::readBegun);
    pass(ForwardActivity, &WatchedSite::activity, &SiteWatch::activity);
    pass(ForwardProgress, &WatchedSite::progress, &SiteWatch::progress);
    pass(ForwardPageLines, &WatchedSite::pageLines, &SiteWatch::pageLines);
}

QStringList WatchedSite::configure(const SiteSettings& settings)
{
    // Compared before m_settings is overwritten; afterwards both sides would be equal and no
    // change would be reported.
    const QStringList changes = settingsChanges(m_settings, settings);
    m_settings = settings;
    apply(settings);
    return changes;
}

void WatchedSite::apply(const SiteSettings& s)
{
    m_watch->setAddress(s.address);
    m_watch->setTrust(s.trust);
    m_watch->setTimeDifference(s.timeDiffInUse());
    m_watch->setWatchChannel(s.watchChannel);
    m_watch->setAlarmBelow(s.alarmBelow);
    // Settings that change only another value, say AlarmBelow from 58 to 60, do not set the
    // interval again.
    if (m_watch->intervalMs() != s.intervalMs)
        m_watch->setInterval(s.intervalMs);
    m_conditions->setRemindMinutes(s.notifications.remindMinutes);
    if (const QList<LogEntry> ended = m_watch->setRules(s.rules); !ended.isEmpty())
        Q_EMIT logEntries(ended);
}

void WatchedSite::setAddressSource(std::function<QString()> source) { m_watch->setAddressSource(std::move(source)); }

void WatchedSite::readOnce() { m_watch->readOnce(); }
QStringList WatchedSite::startRepeated(const QString& dataFileName) { return m_watch->startRepeated(dataFileName); }
void WatchedSite::stopRepeated() { m_watch->stopRepeated(); }
void WatchedSite::tick() { m_watch->tick(); }
void WatchedSite::abortRead() { m_watch->abortRead(); }
void WatchedSite::abandonRead() { m_watch->abandonRead(); }
void WatchedSite::closeDataFile() { m_watch->closeDataFile(); }
void WatchedSite::acknowledge(Severity severity) { m_conditions->acknowledge(severity); }

bool WatchedSite::acknowledge(const QString& rule) { return m_conditions->acknowledge(rule); }
void WatchedSite::checkReminders() { m_conditions->checkReminders(); }

// One finished read passes through here in a fixed order: metrics, conditions, the sink, readDone,
// then each change.
void WatchedSite::judged(const ReadOutcome& read)
{
    SiteOutcome outcome{read, {}};
    // A read that did not complete and carries a failure skips metrics and conditions, so its
    // changes stay empty, but the sink and readDone still get it.
    if (outcome.counted()) {
        m_metrics->record(read);
        m_collecting = &outcome.changes;
        m_conditions->judge(read, read.address);
        // The list is a local of this call. Left set, the pointer would send a later reminder's
        // change into a list that is gone.
        m_collecting = nullptr;
    }
    if (m_readSink)
        m_readSink(outcome);
    Q_EMIT readDone(outcome);
    // A listener has the whole outcome before it hears its parts, in the order they arose.
    for (const ConditionChange& change : std::as_const(outcome.changes))
        Q_EMIT conditionChanged(change);
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
// kx53-soak: the Watcher's window reading a simulated site over and over at
// a few milliseconds a read, with failed and stalled reads mixed in, watching
// whether memory other than the two logs grows.
//
// Phase 1 keeps every log entry, as a long unattended run would, except that
// the logs are emptied once at the end of the warm-up (the first checkpoint).
// At its end each log is cleared in turn and the heap it gave back, divided
// by the entries it held, is the measured cost of one of its entries; the
// logs' share of any checkpoint is its entry counts times those costs. With
// both logs empty at the warm-up's end and at the phase's end, memory apart
// from the logs is measured directly between the two, and judged. With
// --cleared-reads N a phase 2 follows: N reads more, the logs cleared at
// every checkpoint, so that it shows memory apart from the logs measured
// directly rather than by subtraction.
//
// --month runs a month of readings instead: 21,600 reads (30 days at one
// read in two minutes) of a site whose temperatures are below the alarm
// threshold, so that every good read raises an alarm, with every tenth read
// sent to --warn-site (a site answering 503), which raises a warning; no
// stalls. It reports the bytes a log entry costs against its text.
//
// Heap is the allocator's bytes in use (falls when memory is freed); RSS is
// the kernel's resident size (seldom falls, as freed pages are kept for reuse).
//
// Without --site the site is served from this process, and whatever it holds
// is counted with the Watcher's memory. scripts/soak.sh runs the site as
// separate kx53-site processes instead (--site, --stall-site), so that the
// numbers are the Watcher's alone.
#include "BenchWatcher.h"
#include "ProcStatus.h"
#include "SiteServer.h"
#include "app/FailureHandler.h"
#include "site/WatchedSite.h"
#include "watch/ReadTexts.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTimer>

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using kx53::bench::heapInUseBytes;
using kx53::bench::lineCount;
using kx53::bench::procMemory;

struct Options {
    int reads = 20000;
    int every = 1000; // reads between checkpoints
    double failRate = 0.1;
    int stallEvery = 500; // every so many reads one stalls; 0: never
    int intervalMs = 2;
    int idleTimeoutMs = 50;
    double flatLimitKiB = 16.0; // largest growth per 1000 reads still called flat
    QString site;               // host:port of a kx53-site process; empty: one served here
    QString stallSite;          // host:port of a kx53-site --stall process, read for stalled reads
    int pixmapCacheKiB = -1;    // the style's pixmap cache limit; -1: Qt's own
    QString warnSite;           // host:port read for every warnEvery-th read
    int warnEvery = 0;          // 0: never
    int clearedReads = 0;       // reads of phase 2; 0: no phase 2
    bool month = false;
};

struct Checkpoint {
    int phase = 0;
    int reads = 0;
    double seconds = 0;
    std::int64_t rssKiB = 0;
    std::int64_t heapBytes = 0;
    int logEntries = 0; // warnings and alarms together
    int warningEntries = 0;
    int alarmEntries = 0;
    qint64 logChars = 0;
    qint64 warningChars = 0;
    qint64 alarmChars = 0;
};

// What clearing the logs at the end of phase 1 gave back.
struct EntryCost {
    double warningBytes = 0;    // heap per warnings entry
    double alarmBytes = 0;      // heap per alarms entry
    double allBytes = 0;        // heap per entry, both logs together
    Checkpoint at;              // the logs just before
    std::int64_t heapAfter = 0; // with both logs empty
    std::int64_t rssAfterKiB = 0;
};

struct Counts {
    int reads = 0;        // reads ended, whatever their outcome
    int skippedTicks = 0; // ticks that came while a read waited
    int served200 = 0;
    int served503 = 0;
};

class Soak {
public:
    Soak(const Options& options, kx53::bench::BenchWatcher& watcher, kx53::site::SiteServer& site)
        : m_o(options), m_bw(watcher), m_site(site)
    {
        TKX53f1& w = m_bw.main();
        // Once a timed read has ended and the window has shown it.
        QObject::connect(&w.site(), &kx53::WatchedSite::readDone, &w, [this](const kx53::SiteOutcome& o) {
            if (o.read.timed && !o.read.failure)
                afterTick();
        });
        QObject::connect(&w.site(), &kx53::WatchedSite::activity, &w, [this](const QString& line) {
            if (line == kx53::readSkippedText())
                ++m_counts.skippedTicks;
        });
        QObject::connect(&m_site, &kx53::site::SiteServer::requestServed, &w, [this](const QString& line) {
            if (line.contains(QLatin1String(" 200 ")))
                ++m_counts.served200;
            else if (line.contains(QLatin1String(" 503 ")))
                ++m_counts.served503;
        });
    }

    void runPhase(int phase, int reads)
    {
        m_phaseLength = reads;
        m_phase = phase;
        m_phaseReads = 0;
        TKX53f1& w = m_bw.main();
        m_clock.start();
        checkpoint(); // the phase's starting point
        w.buReadRepeatedly->click();
        m_loop.exec();
    }

    // The heap each log gives back when cleared, per entry it held.
    EntryCost clearLogsAndMeasure(const char* when)
    {
        EntryCost cost;
        kx53::bench::settle();
        cost.at = current();
        const std::int64_t before = heapInUseBytes();
        m_bw.warnings().clearList();
        kx53::bench::settle();
        const std::int64_t between = heapInUseBytes();
        m_bw.alarms().clearList();
        kx53::bench::settle();
        const std::int64_t after = heapInUseBytes();
        cost.heapAfter = after;
        cost.rssAfterKiB = procMemory().rssKiB;
        const Checkpoint& c = cost.at;
        if (c.warningEntries > 0)
            cost.warningBytes = double(before - between) / c.warningEntries;
        if (c.alarmEntries > 0)
            cost.alarmBytes = double(between - after) / c.alarmEntries;
        if (c.logEntries > 0)
            cost.allBytes = double(before - after) / c.logEntries;
        std::printf("logs cleared at the %s: %d entries gave back %.1f KiB of heap (%.0f bytes an entry); warnings %d "
                    "entries, %.0f bytes each; alarms %d entries, %.0f bytes each\n",
                    when, c.logEntries, double(before - after) / 1024.0, cost.allBytes, c.warningEntries,
                    cost.warningBytes, c.alarmEntries, cost.alarmBytes);
        return cost;
    }

    const std::vector<Checkpoint>& checkpoints() const { return m_checkpoints; }
    const Counts& counts() const { return m_counts; }
    const std::optional<EntryCost>& warmup() const { return m_warmup; }

private:
    void afterTick()
    {
        TKX53f1& w = m_bw.main();
        if (m_phaseReads >= m_phaseLength)
            return; // a tick already queued when the phase ended
        ++m_counts.reads;
        ++m_phaseReads;
        // The next read stalls now and then: the site accepts it and never answers.
        const bool stallNext = m_o.stallEvery > 0 && m_phaseReads % m_o.stallEvery == m_o.stallEvery - 1;
        // And every so many reads one fails (the month's warning).
        const bool warnNext = m_o.warnEvery > 0 && m_phaseReads % m_o.warnEvery == m_o.warnEvery - 1;
        if (m_o.site.isEmpty()) {
            kx53::site::SiteSettings s = m_site.settings();
            s.stall = stallNext;
            s.status = warnNext ? 503 : 0;
            m_site.setSettings(s);
        } else {
            // The address is taken afresh at every read.
            QString next = m_o.site;
            if (stallNext && !m_o.stallSite.isEmpty())
                next = m_o.stallSite;
            else if (warnNext && !m_o.warnSite.isEmpty())
                next = m_o.warnSite;
            w.eToMonitor->setText(next + QLatin1Char('/'));
        }

        if (m_phaseReads % m_o.every == 0 || m_phaseReads == m_phaseLength) {
            if (m_phase == 2)
                clearLogs();
            kx53::bench::settle();
            checkpoint();
            // The first thousand reads warm up caches, pools and the chart.
            // The logs are emptied once at their end, so that memory apart
            // from the logs is measured directly there and at the run's end.
            if (m_phase == 1 && m_phaseReads == m_o.every && m_phaseReads < m_phaseLength)
                m_warmup = clearLogsAndMeasure("end of the warm-up");
        }
        if (m_phaseReads >= m_phaseLength) {
            w.buReadRepeatedly->click(); // stops the timer and closes the data file
            m_loop.quit();
        }
    }

    Checkpoint current() const
    {
        Checkpoint c;
        c.phase = m_phase;
        c.reads = m_phaseReads;
        c.seconds = double(m_clock.elapsed()) / 1000.0;
        c.rssKiB = procMemory().rssKiB;
        c.heapBytes = heapInUseBytes();
        c.warningEntries = lineCount(m_bw.warnings().Memo1);
        c.alarmEntries = lineCount(m_bw.alarms().Memo1);
        c.logEntries = c.warningEntries + c.alarmEntries;
        // Text only: the document counts one more character than it holds.
        c.warningChars = c.warningEntries ? m_bw.warnings().Memo1->document()->characterCount() - 1 : 0;
        c.alarmChars = c.alarmEntries ? m_bw.alarms().Memo1->document()->characterCount() - 1 : 0;
        c.logChars = c.warningChars + c.alarmChars;
        return c;
    }

    void checkpoint()
    {
        const Checkpoint c = current();
        m_checkpoints.push_back(c);
        std::fprintf(stderr, "phase %d: %6d reads, %7.1f s, RSS %lld KiB, heap %.0f KiB, %d log entries", c.phase,
                     c.reads, c.seconds, static_cast<long long>(c.rssKiB), double(c.heapBytes) / 1024.0, c.logEntries);
        if (m_o.site.isEmpty())
            std::fprintf(stderr, ", %d site connections open",
                         static_cast<int>(m_site.findChildren<QTcpSocket*>().size()));
        std::fprintf(stderr, "\n");
    }

    void clearLogs()
    {
        m_bw.warnings().clearList();
        m_bw.alarms().clearList();
    }

    Options m_o;
    kx53::bench::BenchWatcher& m_bw;
    kx53::site::SiteServer& m_site;
    QEventLoop m_loop;
    QElapsedTimer m_clock;
    std::vector<Checkpoint> m_checkpoints;
    Counts m_counts;
    int m_phase = 0;
    int m_phaseReads = 0;
    int m_phaseLength = 0;
    std::optional<EntryCost> m_warmup;
};

Options parseOptions(const QStringList& arguments)
{
    Options o;
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Reads a simulated site many times over and reports memory."));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("reads"),
                            QStringLiteral("reads of phase 1 (default 20000; with --month 21600)"));
    const QCommandLineOption every(QStringLiteral("every"), QStringLiteral("reads between checkpoints"),
                                   QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption failRate(QStringLiteral("fail-rate"),
                                      QStringLiteral("share of reads answered 503 (site served here)"),
                                      QStringLiteral("r"), QStringLiteral("0.1"));
    const QCommandLineOption stallEvery(QStringLiteral("stall-every"),
                                        QStringLiteral("one read in n stalls; 0: none (default 500; with --month 0)"),
                                        QStringLiteral("n"));
    const QCommandLineOption interval(QStringLiteral("interval-ms"), QStringLiteral("read interval"),
                                      QStringLiteral("ms"), QStringLiteral("2"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout-ms"), QStringLiteral("silence that ends a read"),
                                  QStringLiteral("ms"), QStringLiteral("50"));
    const QCommandLineOption flat(QStringLiteral("flat-kib"),
                                  QStringLiteral("largest growth per 1000 reads called flat"), QStringLiteral("KiB"),
                                  QStringLiteral("16"));
    const QCommandLineOption site(
        QStringLiteral("site"),
        QStringLiteral("read a kx53-site process at host:port instead of a site served here, so that only the "
                       "Watcher's memory is counted; its failures are then its own command line's"),
        QStringLiteral("host:port"));
    const QCommandLineOption stallSite(
        QStringLiteral("stall-site"),
        QStringLiteral("with --site: a kx53-site --stall process, read for the stalled reads"),
        QStringLiteral("host:port"));
    const QCommandLineOption warnSite(
        QStringLiteral("warn-site"),
        QStringLiteral("with --site: a site answering 503, read for one read in --warn-every"),
        QStringLiteral("host:port"));
    const QCommandLineOption warnEvery(
        QStringLiteral("warn-every"),
        QStringLiteral("one read in n fails on purpose; 0: none (default 0; with --month 10)"), QStringLiteral("n"));
    const QCommandLineOption cleared(
        QStringLiteral("cleared-reads"),
        QStringLiteral("reads of a phase 2 that clears the logs at every checkpoint; 0: no phase 2"),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption month(
        QStringLiteral("month"),
        QStringLiteral("a month of readings: 21600 reads, an alarm on every good read (the site must be cold), "
                       "every tenth read failing, no stalls; reports each log entry's cost"));
    const QCommandLineOption pixmapCache(
        QStringLiteral("pixmap-cache-kib"),
        QStringLiteral("limit of Qt's pixmap cache, where the style keeps drawn pieces of controls (Qt's own: 10240)"),
        QStringLiteral("KiB"));
    p.addOptions({every, failRate, stallEvery, interval, idle, flat, site, stallSite, warnSite, warnEvery, cleared,
                  month, pixmapCache});
    p.process(arguments);
    o.month = p.isSet(month);
    o.reads = o.month ? 21600 : 20000;
    if (!p.positionalArguments().isEmpty())
        o.reads = p.positionalArguments().constFirst().toInt();
    o.every = p.value(every).toInt();
    o.failRate = p.value(failRate).toDouble();
    o.stallEvery = p.isSet(stallEvery) ? p.value(stallEvery).toInt() : (o.month ? 0 : 500);
    o.warnEvery = p.isSet(warnEvery) ? p.value(warnEvery).toInt() : (o.month ? 10 : 0);
    o.intervalMs = p.value(interval).toInt();
    o.idleTimeoutMs = p.value(idle).toInt();
    o.flatLimitKiB = p.value(flat).toDouble();
    o.site = p.value(site);
    o.stallSite = p.value(stallSite);
    o.warnSite = p.value(warnSite);
    o.clearedReads = p.value(cleared).toInt();
    if (p.isSet(pixmapCache))
        o.pixmapCacheKiB = p.value(pixmapCache).toInt();
    if (o.month && o.site.isEmpty())
        o.failRate = 0.0; // the month's failures are the tenth reads alone
    if (o.reads <= 0 || o.every <= 0 || o.intervalMs <= 0 || o.idleTimeoutMs <= 0 || o.clearedReads < 0) {
        std::fprintf(stderr, "kx53-soak: reads, --every, --interval-ms and --idle-timeout-ms must be positive\n");
        std::exit(2);
    }
    if (!o.site.isEmpty() && o.warnEvery > 0 && o.warnSite.isEmpty()) {
        std::fprintf(stderr, "kx53-soak: --warn-every with --site needs --warn-site\n");
        std::exit(2);
    }
    return o;
}

double perThousand(double bytes, int reads) { return reads > 0 ? bytes / 1024.0 * 1000.0 / reads : 0.0; }

// The logs' heap at a checkpoint, from the costs measured at the end of phase 1.
double logsBytes(const Checkpoint& c, const EntryCost& cost)
{
    return c.warningEntries * cost.warningBytes + c.alarmEntries * cost.alarmBytes;
}

// Growth per 1000 reads from a phase's second checkpoint to its last: the
// first thousand reads fill caches, pools and the chart once, and are left out.
struct Growth {
    double rssKiB = 0;
    double heapKiB = 0;
    double logsKiB = 0;
    double otherKiB = 0;    // heap apart from the logs
    double rssOtherKiB = 0; // resident apart from the logs' heap
    bool measured = false;
};

Growth growthOf(const std::vector<Checkpoint>& all, int phase, const EntryCost& cost)
{
    std::vector<Checkpoint> cs;
    for (const Checkpoint& c : all)
        if (c.phase == phase)
            cs.push_back(c);
    Growth g;
    if (cs.size() < 3)
        return g;
    const Checkpoint& a = cs[1];
    const Checkpoint& b = cs.back();
    const int reads = b.reads - a.reads;
    const double logs = logsBytes(b, cost) - logsBytes(a, cost);
    g.rssKiB = perThousand(double(b.rssKiB - a.rssKiB) * 1024.0, reads);
    g.heapKiB = perThousand(double(b.heapBytes - a.heapBytes), reads);
    g.logsKiB = perThousand(logs, reads);
    g.otherKiB = g.heapKiB - g.logsKiB;
    g.rssOtherKiB = g.rssKiB - g.logsKiB;
    g.measured = true;
    return g;
}

void printTable(const std::vector<Checkpoint>& checkpoints, const EntryCost& cost)
{
    std::printf("\nMemory at every checkpoint (KiB; logs = entries times the cost each log's entries were measured "
                "to have; other = the rest):\n");
    std::printf("%-5s %7s %7s %9s %8s %10s %9s %8s %8s %10s %9s %10s %10s %9s\n", "phase", "reads", "secs", "RSS",
                "dRSS/1k", "RSS-logs", "heap", "dHeap/1k", "entries", "log chars", "logs", "heap-logs", "dOther/1k",
                "warn/alrm");
    const Checkpoint* prev = nullptr;
    for (const Checkpoint& c : checkpoints) {
        const double logsKiB = logsBytes(c, cost) / 1024.0;
        const double otherKiB = double(c.heapBytes) / 1024.0 - logsKiB;
        const QString split = QStringLiteral("%1/%2").arg(c.warningEntries).arg(c.alarmEntries);
        if (prev && prev->phase == c.phase) {
            const int reads = c.reads - prev->reads;
            const double prevOther = double(prev->heapBytes) / 1024.0 - logsBytes(*prev, cost) / 1024.0;
            std::printf("%-5d %7d %7.1f %9lld %8.1f %10.1f %9.1f %8.1f %8d %10lld %9.1f %10.1f %10.1f %9s\n", c.phase,
                        c.reads, c.seconds, static_cast<long long>(c.rssKiB),
                        perThousand(double(c.rssKiB - prev->rssKiB) * 1024.0, reads), double(c.rssKiB) - logsKiB,
                        double(c.heapBytes) / 1024.0, perThousand(double(c.heapBytes - prev->heapBytes), reads),
                        c.logEntries, static_cast<long long>(c.logChars), logsKiB, otherKiB,
                        perThousand((otherKiB - prevOther) * 1024.0, reads), qPrintable(split));
        } else {
            std::printf("%-5d %7d %7.1f %9lld %8s %10.1f %9.1f %8s %8d %10lld %9.1f %10.1f %10s %9s\n", c.phase,
                        c.reads, c.seconds, static_cast<long long>(c.rssKiB), "-", double(c.rssKiB) - logsKiB,
                        double(c.heapBytes) / 1024.0, "-", c.logEntries, static_cast<long long>(c.logChars), logsKiB,
                        otherKiB, "-", qPrintable(split));
        }
        prev = &c;
    }
}

// What Qt's plain-text editor costs a line beyond its text: the block and
// fragment records, and the layout record it keeps for every line it has
// laid out. The logs are that editor, so this is their measure.
constexpr double kEntryOverheadBytes = 800.0;

// Each log entry against its text; returns whether the logs together are
// within text + kEntryOverheadBytes an entry. Each log is shown on its own
// too, but a log of a couple of thousand entries swings by hundreds of bytes
// an entry with where the editor's tables stand in their doubling; over both
// logs, the cost is what the month's memory is made of.
bool reportEntryCost(const EntryCost& cost, int reads, const std::optional<EntryCost>& warm)
{
    const Checkpoint& c = cost.at;
    auto one = [](const char* name, int entries, qint64 chars, double bytes, bool judged) {
        if (entries == 0) {
            std::printf("  %-8s no entries\n", name);
            return true;
        }
        const double text = double(chars) / entries; // characters, line end included: one byte each as text
        const bool met = bytes <= text + kEntryOverheadBytes;
        std::printf("  %-8s %6d entries, text %.1f characters each (%.1f bytes as stored, 2 a character); heap "
                    "%.0f bytes an entry = text + %.0f%s\n",
                    name, entries, text, 2.0 * text, bytes, bytes - text,
                    judged ? (met ? ": met (target text + 800)" : ": MISSED (target text + 800)") : "");
        return met;
    };
    std::printf("\nBytes a log entry costs (heap given back when each log was cleared):\n");
    one("warnings", c.warningEntries, c.warningChars, cost.warningBytes, false);
    one("alarms", c.alarmEntries, c.alarmChars, cost.alarmBytes, false);
    const int entries = c.warningEntries + c.alarmEntries;
    const double both
        = entries > 0 ? (c.warningEntries * cost.warningBytes + c.alarmEntries * cost.alarmBytes) / entries : 0.0;
    const bool met = one("both", entries, c.warningChars + c.alarmChars, both, true);
    const double logsMiB = (c.warningEntries * cost.warningBytes + c.alarmEntries * cost.alarmBytes) / 1048576.0;
    std::printf("  the logs after %d reads: %.1f MiB\n", reads, logsMiB);
    if (warm && c.logEntries > 0) {
        // Cleared logs keep some room (arrays that keep their capacity); the
        // heap with the logs full at the end against the warm-up's end with
        // them empty counts it too, as long as nothing else grew (phase 2).
        std::printf("  with the room the logs keep once cleared: %.0f bytes an entry (heap at the end, logs full, "
                    "against the warm-up's end, logs empty, over %d entries)\n",
                    double(c.heapBytes - warm->heapAfter) / c.logEntries, c.logEntries);
    }
    // One alarm for every reading of a month at two minutes, each costing
    // what an alarms entry cost here.
    const double perAlarm = c.alarmEntries > 0 ? cost.alarmBytes : cost.allBytes; // no alarms: any entry's
    const double monthMiB = 21600.0 * perAlarm / 1048576.0;
    std::printf("  a month of one alarm a reading (21,600 entries): %.1f MiB%s\n", monthMiB,
                monthMiB > 100.0 ? " -- over 100 MB" : " (under 100 MB)");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kx53::Application app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const Options o = parseOptions(QCoreApplication::arguments());
    if (o.pixmapCacheKiB >= 0)
        QPixmapCache::setCacheLimit(o.pixmapCacheKiB);

    kx53::bench::ScratchFolder folder;
    // A box in a soak is a failure that reached the top-level handler; what
    // the window showed then tells which read it was.
    TKX53f1* window = nullptr;
    kx53::bench::BoxCounter boxes([&window] {
        if (!window)
            return QString();
        QStringList document = window->documentLines();
        if (document.size() > 20)
            document = document.mid(0, 20) << QStringLiteral("...");
        return QStringLiteral("info label: %1\nactivity log:\n  %2\ndocument pane (%3 lines):\n  %4")
            .arg(window->InfoLabel->text(), window->displayLines().join(QStringLiteral("\n  ")))
            .arg(window->documentLines().size())
            .arg(document.join(QStringLiteral("\n  ")));
    });

    kx53::site::SiteSettings siteSettings;
    siteSettings.failRate = o.failRate;
    siteSettings.cold = o.month;
    kx53::site::SiteServer site(siteSettings, kx53::site::machineNow, 1);
    if (o.site.isEmpty() && !site.listen()) {
        std::fprintf(stderr, "kx53-soak: the site cannot listen: %s\n", qPrintable(site.errorString()));
        return 1;
    }

    kx53::WatcherOptions wo = kx53::bench::BenchWatcher::quietOptions();
    wo.timerDivisor = std::max(1, 120000 / o.intervalMs); // the 2-minute interval, shortened
    wo.readIdleTimeoutMs = o.idleTimeoutMs;
    kx53::bench::BenchWatcher watcher(wo);
    TKX53f1& w = watcher.main();
    window = &w;
    w.eToMonitor->setText((o.site.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(site.port()) : o.site)
                          + QLatin1Char('/'));
    w.rb2Min->click();

    std::printf("%s: %d reads%s, checkpoint every %d, interval %d ms, idle timeout %d ms, platform %s\n",
                o.month ? "month" : "soak", o.reads,
                o.clearedReads > 0 ? qPrintable(QStringLiteral(" then %1 with the logs cleared").arg(o.clearedReads))
                                   : "",
                o.every, o.intervalMs, o.idleTimeoutMs, qPrintable(QGuiApplication::platformName()));
    if (o.site.isEmpty())
        std::printf("site served here: fail rate %.2f, %s; one read in %d stalls, one in %d fails on purpose "
                    "(0: none)\n",
                    o.failRate, o.month ? "cold" : "warm", o.stallEvery, o.warnEvery);
    else
        std::printf("site %s; stalling site %s read one time in %d; failing site %s read one time in %d (0: never)\n",
                    qPrintable(o.site), o.stallSite.isEmpty() ? "none" : qPrintable(o.stallSite), o.stallEvery,
                    o.warnSite.isEmpty() ? "none" : qPrintable(o.warnSite), o.warnEvery);
    std::fflush(stdout);

    Soak soak(o, watcher, site);
    soak.runPhase(1, o.reads);
    const EntryCost cost = soak.clearLogsAndMeasure("end of phase 1");
    if (o.clearedReads > 0)
        soak.runPhase(2, o.clearedReads);

    printTable(soak.checkpoints(), cost);

    const Counts& n = soak.counts();
    std::printf("\nreads ended: %d; ticks skipped while a read waited: %d; boxes: %d\n", n.reads, n.skippedTicks,
                boxes.count());
    if (o.site.isEmpty())
        std::printf("site answered 200: %d, 503: %d\n", n.served200, n.served503);
    if (boxes.count() > 0)
        std::printf("last box: %s\n%s\n", qPrintable(boxes.last()), qPrintable(boxes.lastContext()));

    if (soak.checkpoints().front().heapBytes <= 0) {
        std::printf("the allocator in use (a sanitizer's or a profiler's) gives no heap figures: no verdict\n");
        return boxes.count() > 0 ? 1 : 0;
    }
    const bool entriesMet = reportEntryCost(cost, o.reads, soak.warmup());
    const Growth g1 = growthOf(soak.checkpoints(), 1, cost);
    const Growth g2 = growthOf(soak.checkpoints(), 2, cost);
    if (!g1.measured) {
        std::printf("too few checkpoints to judge growth: run at least %d reads\n", 3 * o.every);
        return boxes.count() > 0 ? 1 : 0;
    }
    std::printf("\ngrowth per 1000 reads, the warm-up (first checkpoint) left out (KiB):\n");
    std::printf("  phase 1, logs kept, by subtraction: RSS %+.1f = logs %+.1f + other %+.1f; heap %+.1f = logs %+.1f + "
                "other %+.1f\n",
                g1.rssKiB, g1.logsKiB, g1.rssOtherKiB, g1.heapKiB, g1.logsKiB, g1.otherKiB);
    // Both logs empty at the warm-up's end and at the phase's end: what is
    // left is memory apart from the logs, measured, not estimated. The heap
    // falls as soon as memory is freed; the resident size keeps pages the
    // allocator has had back for reuse, so beside it is an upper bound.
    const std::optional<EntryCost>& warm = soak.warmup();
    double directHeapKiB = g1.otherKiB;
    if (warm) {
        const int reads = o.reads - o.every;
        directHeapKiB = perThousand(double(cost.heapAfter - warm->heapAfter), reads);
        std::printf("  phase 1, both logs empty at %d and at %d reads (measured): heap %+.1f (%.0f -> %.0f KiB), "
                    "RSS %+.1f (%lld -> %lld KiB, pages kept for reuse included)\n",
                    o.every, o.reads, directHeapKiB, double(warm->heapAfter) / 1024.0, double(cost.heapAfter) / 1024.0,
                    perThousand(double(cost.rssAfterKiB - warm->rssAfterKiB) * 1024.0, reads),
                    static_cast<long long>(warm->rssAfterKiB), static_cast<long long>(cost.rssAfterKiB));
    }
    if (g2.measured)
        std::printf("  phase 2, logs cleared at every checkpoint: RSS %+.1f, heap %+.1f (measured)\n", g2.rssKiB,
                    g2.heapKiB);
    // The logs keep room for as many entries as they once held, so phase 1's
    // empty-to-empty figure includes it; phase 2, which never lets the logs
    // grow past one checkpoint's entries, is the judge when it ran.
    const bool flat
        = g2.measured ? g2.heapKiB < o.flatLimitKiB && g2.rssKiB < o.flatLimitKiB : directHeapKiB < o.flatLimitKiB;
    std::printf("judged on %s\n",
                g2.measured ? "phase 2 (logs cleared at every checkpoint)"
                            : "phase 1, both logs empty (the room they keep included)");
    std::printf("memory apart from the logs: %s (limit %.1f KiB per 1000 reads)\n", flat ? "FLAT" : "GROWING",
                o.flatLimitKiB);
    if (o.month)
        std::printf("log entries: %s text + %.0f bytes\n", entriesMet ? "within" : "OVER", kEntryOverheadBytes);
    const bool ok = flat && boxes.count() == 0 && (!o.month || entriesMet);
    return ok ? 0 : 1;
}

// kx53-soak: the Watcher's window reading a simulated site over and over at
// a few milliseconds a read, with failed and stalled reads mixed in, watching
// whether memory other than the two logs grows.
//
// Phase 1 keeps every log entry, as a long unattended run would. At its end
// both logs are cleared and the heap they gave back, divided by the entries
// they held, is the measured cost of one entry; the logs' share of any
// checkpoint is its entry count times that cost. Phase 2 runs as many reads
// again but clears the logs at every checkpoint, so what it shows is memory
// apart from the logs, measured directly.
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
#include "platform/FailureHandler.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLabel>
#include <QEventLoop>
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
#include <vector>

namespace {

using kx53::bench::heapInUseBytes;
using kx53::bench::lineCount;
using kx53::bench::procMemory;

struct Options {
    int reads = 20000;
    int every = 1000;           // reads between checkpoints
    double failRate = 0.1;
    int stallEvery = 500;       // every so many reads one stalls; 0: never
    int intervalMs = 2;
    int idleTimeoutMs = 50;
    double flatLimitKiB = 16.0; // largest growth per 1000 reads still called flat
    QString site;               // host:port of a kx53-site process; empty: one served here
    QString stallSite;          // host:port of a kx53-site --stall process, read for stalled reads
    int pixmapCacheKiB = -1;    // the style's pixmap cache limit; -1: Qt's own
};

struct Checkpoint {
    int phase = 0;
    int reads = 0;
    double seconds = 0;
    std::int64_t rssKiB = 0;
    std::int64_t heapBytes = 0;
    int logEntries = 0;   // warnings and alarms together
    qint64 logChars = 0;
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
        // After the window's own handler, so a read has ended when this runs.
        QObject::connect(w.Timer1, &QTimer::timeout, &w, [this] { afterTick(); });
        QObject::connect(&m_site, &kx53::site::SiteServer::requestServed, &w, [this](const QString& line) {
            if (line.contains(QLatin1String(" 200 ")))
                ++m_counts.served200;
            else if (line.contains(QLatin1String(" 503 ")))
                ++m_counts.served503;
        });
    }

    void runPhase(int phase)
    {
        m_phase = phase;
        m_phaseReads = 0;
        TKX53f1& w = m_bw.main();
        m_clock.start();
        checkpoint(); // the phase's starting point
        w.buReadRepeatedly->click();
        m_loop.exec();
    }

    // The heap the logs give back when cleared, per entry they held.
    double clearLogsAndMeasure()
    {
        const int entries = logEntries();
        kx53::bench::settle();
        const std::int64_t before = heapInUseBytes();
        clearLogs();
        kx53::bench::settle();
        const std::int64_t after = heapInUseBytes();
        std::printf("logs cleared: %d entries gave back %.1f KiB of heap (%.0f bytes an entry)\n", entries,
                    double(before - after) / 1024.0, entries ? double(before - after) / entries : 0.0);
        return entries ? double(before - after) / entries : 0.0;
    }

    const std::vector<Checkpoint>& checkpoints() const { return m_checkpoints; }
    const Counts& counts() const { return m_counts; }

private:
    void afterTick()
    {
        TKX53f1& w = m_bw.main();
        if (w.readWaiting()) {
            ++m_counts.skippedTicks;
            return;
        }
        if (m_phaseReads >= m_o.reads)
            return; // a tick already queued when the phase ended
        ++m_counts.reads;
        ++m_phaseReads;
        // The next read stalls now and then: the site accepts it and never answers.
        const bool stallNext = m_o.stallEvery > 0 && m_phaseReads % m_o.stallEvery == m_o.stallEvery - 1;
        if (m_o.site.isEmpty()) {
            kx53::site::SiteSettings s = m_site.settings();
            s.stall = stallNext;
            m_site.setSettings(s);
        } else if (!m_o.stallSite.isEmpty()) {
            // The address is taken afresh at every read.
            w.eToMonitor->setText((stallNext ? m_o.stallSite : m_o.site) + QLatin1Char('/'));
        }

        if (m_phaseReads % m_o.every == 0) {
            if (m_phase == 2)
                clearLogs();
            kx53::bench::settle();
            checkpoint();
        }
        if (m_phaseReads >= m_o.reads) {
            w.buReadRepeatedly->click(); // stops the timer and closes the data file
            m_loop.quit();
        }
    }

    void checkpoint()
    {
        Checkpoint c;
        c.phase = m_phase;
        c.reads = m_phaseReads;
        c.seconds = double(m_clock.elapsed()) / 1000.0;
        c.rssKiB = procMemory().rssKiB;
        c.heapBytes = heapInUseBytes();
        c.logEntries = logEntries();
        c.logChars = m_bw.warnings().Memo1->document()->characterCount()
                   + m_bw.alarms().Memo1->document()->characterCount();
        m_checkpoints.push_back(c);
        std::fprintf(stderr, "phase %d: %6d reads, %7.1f s, RSS %lld KiB, heap %.0f KiB, %d log entries", c.phase,
                     c.reads, c.seconds, static_cast<long long>(c.rssKiB), double(c.heapBytes) / 1024.0, c.logEntries);
        if (m_o.site.isEmpty())
            std::fprintf(stderr, ", %d site connections open",
                         static_cast<int>(m_site.findChildren<QTcpSocket*>().size()));
        std::fprintf(stderr, "\n");
    }

    int logEntries() const { return lineCount(m_bw.warnings().Memo1) + lineCount(m_bw.alarms().Memo1); }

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
};

Options parseOptions(const QStringList& arguments)
{
    Options o;
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Reads a simulated site many times over and reports memory."));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("reads"), QStringLiteral("reads in each phase (default 20000)"));
    const QCommandLineOption every(QStringLiteral("every"), QStringLiteral("reads between checkpoints"), QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption failRate(QStringLiteral("fail-rate"), QStringLiteral("share of reads answered 503"), QStringLiteral("r"), QStringLiteral("0.1"));
    const QCommandLineOption stallEvery(QStringLiteral("stall-every"), QStringLiteral("one read in n stalls; 0: none"), QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption interval(QStringLiteral("interval-ms"), QStringLiteral("read interval"), QStringLiteral("ms"), QStringLiteral("2"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout-ms"), QStringLiteral("silence that ends a read"), QStringLiteral("ms"), QStringLiteral("50"));
    const QCommandLineOption flat(QStringLiteral("flat-kib"), QStringLiteral("largest growth per 1000 reads called flat"), QStringLiteral("KiB"), QStringLiteral("16"));
    const QCommandLineOption site(QStringLiteral("site"),
        QStringLiteral("read a kx53-site process at host:port instead of a site served here, so that only the "
                       "Watcher's memory is counted; its failures are then its own command line's"),
        QStringLiteral("host:port"));
    const QCommandLineOption stallSite(QStringLiteral("stall-site"),
        QStringLiteral("with --site: a kx53-site --stall process, read for the stalled reads"), QStringLiteral("host:port"));
    const QCommandLineOption pixmapCache(QStringLiteral("pixmap-cache-kib"),
        QStringLiteral("limit of Qt's pixmap cache, where the style keeps drawn pieces of controls (Qt's own: 10240)"),
        QStringLiteral("KiB"));
    p.addOptions({every, failRate, stallEvery, interval, idle, flat, site, stallSite, pixmapCache});
    p.process(arguments);
    if (!p.positionalArguments().isEmpty())
        o.reads = p.positionalArguments().constFirst().toInt();
    o.every = p.value(every).toInt();
    o.failRate = p.value(failRate).toDouble();
    o.stallEvery = p.value(stallEvery).toInt();
    o.intervalMs = p.value(interval).toInt();
    o.idleTimeoutMs = p.value(idle).toInt();
    o.flatLimitKiB = p.value(flat).toDouble();
    o.site = p.value(site);
    o.stallSite = p.value(stallSite);
    if (p.isSet(pixmapCache))
        o.pixmapCacheKiB = p.value(pixmapCache).toInt();
    if (o.reads <= 0 || o.every <= 0 || o.intervalMs <= 0 || o.idleTimeoutMs <= 0) {
        std::fprintf(stderr, "kx53-soak: reads, --every, --interval-ms and --idle-timeout-ms must be positive\n");
        std::exit(2);
    }
    return o;
}

double perThousand(double bytes, int reads) { return reads > 0 ? bytes / 1024.0 * 1000.0 / reads : 0.0; }

// Growth per 1000 reads from a phase's second checkpoint to its last: the
// first thousand reads fill caches, pools and the chart once, and are left out.
struct Growth {
    double rssKiB = 0;
    double heapKiB = 0;
    double logsKiB = 0;
    double otherKiB = 0;
    bool measured = false;
};

Growth growthOf(const std::vector<Checkpoint>& all, int phase, double entryCost)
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
    g.rssKiB = perThousand(double(b.rssKiB - a.rssKiB) * 1024.0, reads);
    g.heapKiB = perThousand(double(b.heapBytes - a.heapBytes), reads);
    g.logsKiB = perThousand(double(b.logEntries - a.logEntries) * entryCost, reads);
    g.otherKiB = g.heapKiB - g.logsKiB;
    g.measured = true;
    return g;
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
    w.eToMonitor->setText((o.site.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(site.port()) : o.site) + QLatin1Char('/'));
    w.rb2Min->click();

    if (o.site.isEmpty())
        std::printf("soak: %d reads a phase, checkpoint every %d, interval %d ms, fail rate %.2f, one stall in %d, "
                    "idle timeout %d ms, platform %s\n",
                    o.reads, o.every, o.intervalMs, o.failRate, o.stallEvery, o.idleTimeoutMs,
                    qPrintable(QGuiApplication::platformName()));
    else
        std::printf("soak: %d reads a phase, checkpoint every %d, interval %d ms, site %s, stalling site %s read "
                    "one time in %d, idle timeout %d ms, platform %s\n",
                    o.reads, o.every, o.intervalMs, qPrintable(o.site),
                    o.stallSite.isEmpty() ? "none" : qPrintable(o.stallSite), o.stallEvery, o.idleTimeoutMs,
                    qPrintable(QGuiApplication::platformName()));
    std::fflush(stdout);

    Soak soak(o, watcher, site);
    soak.runPhase(1);
    const double entryCost = soak.clearLogsAndMeasure();
    soak.runPhase(2);

    std::printf("\n%-5s %7s %7s %9s %9s %10s %9s %8s %10s %10s %11s %10s\n", "phase", "reads", "secs", "RSS KiB",
                "dRSS/1k", "heap KiB", "dHeap/1k", "entries", "log chars", "logs KiB", "other KiB", "dOther/1k");
    const Checkpoint* prev = nullptr;
    for (const Checkpoint& c : soak.checkpoints()) {
        const double logsKiB = c.logEntries * entryCost / 1024.0;
        const double otherKiB = double(c.heapBytes) / 1024.0 - logsKiB;
        if (prev && prev->phase == c.phase) {
            const int reads = c.reads - prev->reads;
            const double prevOther = double(prev->heapBytes) / 1024.0 - prev->logEntries * entryCost / 1024.0;
            std::printf("%-5d %7d %7.1f %9lld %9.1f %10.1f %9.1f %8d %10lld %10.1f %11.1f %10.1f\n", c.phase, c.reads,
                        c.seconds, static_cast<long long>(c.rssKiB), perThousand(double(c.rssKiB - prev->rssKiB) * 1024.0, reads),
                        double(c.heapBytes) / 1024.0, perThousand(double(c.heapBytes - prev->heapBytes), reads),
                        c.logEntries, static_cast<long long>(c.logChars), logsKiB, otherKiB,
                        perThousand((otherKiB - prevOther) * 1024.0, reads));
        } else {
            std::printf("%-5d %7d %7.1f %9lld %9s %10.1f %9s %8d %10lld %10.1f %11.1f %10s\n", c.phase, c.reads,
                        c.seconds, static_cast<long long>(c.rssKiB), "-", double(c.heapBytes) / 1024.0, "-",
                        c.logEntries, static_cast<long long>(c.logChars), logsKiB, otherKiB, "-");
        }
        prev = &c;
    }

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
    const Growth g1 = growthOf(soak.checkpoints(), 1, entryCost);
    const Growth g2 = growthOf(soak.checkpoints(), 2, entryCost);
    if (!g1.measured || !g2.measured) {
        std::printf("too few checkpoints to judge growth: run at least %d reads\n", 2 * o.every);
        return boxes.count() > 0 ? 1 : 0;
    }
    std::printf("growth per 1000 reads, first checkpoint of each phase left out (KiB):\n");
    std::printf("  phase 1, logs kept:    RSS %+.1f, heap %+.1f = logs %+.1f + other %+.1f (estimate)\n", g1.rssKiB,
                g1.heapKiB, g1.logsKiB, g1.otherKiB);
    std::printf("  phase 2, logs cleared: RSS %+.1f, heap %+.1f (measured)\n", g2.rssKiB, g2.heapKiB);
    // Judged on phase 2 alone. Phase 1's split is an estimate: a log's text
    // and undo records grow by doubling their room, so its memory comes in
    // steps that a cost per entry only averages.
    const bool flat = g2.heapKiB < o.flatLimitKiB && g2.rssKiB < o.flatLimitKiB;
    std::printf("memory apart from the logs: %s (limit %.1f KiB per 1000 reads)\n", flat ? "FLAT" : "GROWING",
                o.flatLimitKiB);
    return flat && boxes.count() == 0 ? 0 : 1;
}

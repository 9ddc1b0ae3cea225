// SPDX-License-Identifier: GPL-3.0-or-later
// kx53-stallprobe: the longest time the Watcher's event loop did not turn
// while it reads crafted pages and while a log entry goes into a long log.
// That gap is what the operator feels as a frozen window: no repaint, no
// answer to a click, no Quit.
//
// The pages are written to a scratch folder and served by kx53-pageserver
// (found next to this program), a process of its own, so that sending them
// costs this process nothing. A timer ticking every millisecond on the
// window's thread measures the gaps; a watchdog thread ends the run with the
// rows so far when one case takes longer than --case-timeout seconds, as a
// window that does not turn cannot end it itself.
//
// Meant to run under a real X server with a window manager (scripts/stall.sh
// starts Xvfb and openbox); the platform is whatever QT_QPA_PLATFORM says.
#include "BenchWatcher.h"
#include "ProcStatus.h"
#include "SitePage.h"
#include "YearOfReadings.h"
#include "app/FailureHandler.h"
#include "history/HistoryWindow.h"
#include "metrics/MetricsEndpoint.h"
#include "site/WatchedSite.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using kx53::bench::lineCount;

constexpr double kTargetMs = 50.0;

// Ticks every millisecond on the window's thread; the longest time between
// two ticks is the longest the event loop went without turning.
class LoopGapMeter : public QObject {
public:
    LoopGapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    // Milliseconds.
    double stop()
    {
        tick();
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Ends the process when a case outlasts its time, printing what is known.
class Watchdog {
public:
    explicit Watchdog(int seconds) : m_seconds(seconds), m_thread([this] { run(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void arm(const QString& name)
    {
        std::lock_guard lock(m_mutex);
        m_name = name.toStdString();
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds);
        m_armed = true;
        m_wake.notify_all();
    }
    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_quit) {
            if (!m_armed) {
                m_wake.wait(lock);
                continue;
            }
            if (m_wake.wait_until(lock, m_deadline) == std::cv_status::timeout && m_armed && !m_quit) {
                std::printf("%-44s  the window did not turn for more than %d s: run ended here\n", m_name.c_str(),
                            m_seconds);
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }
    int m_seconds;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_name;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_quit = false;
    std::thread m_thread;
};

struct Options {
    int caseTimeoutS = 120;
    int tailMs = 1500; // the event loop is watched this long after each step ends
    int logEntries = 100000;
    qint64 bigBytes = 60LL * 1024 * 1024;
    qint64 longLineBytes = 3LL * 1000 * 1000;
    QString only; // run only the cases whose key contains this
};

QStringList normalLines()
{
    const kx53::site::SiteSettings s;
    const QByteArray page = kx53::site::statusPage(kx53::site::siteTime(kx53::site::machineNow(), s), s);
    QStringList lines = QString::fromUtf8(page).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray joined(const QStringList& lines)
{
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

// The pages, by file name.
struct Page {
    QString key;
    QString label;
    QByteArray bytes;
};

std::vector<Page> makePages(const Options& o)
{
    std::vector<Page> pages;
    const QStringList normal = normalLines();
    pages.push_back({QStringLiteral("normal"), QStringLiteral("Read: normal page"), joined(normal)});

    {
        QByteArray big = joined(normal);
        const QByteArray filler = QByteArray("<p>") + QByteArray(90, 'f') + "</p>\r\n";
        big.reserve(o.bigBytes + filler.size());
        while (big.size() < o.bigBytes)
            big += filler;
        pages.push_back(
            {QStringLiteral("big"), QStringLiteral("Read: %1 MB page").arg(o.bigBytes / (1024 * 1024)), big});
    }
    {
        QStringList lines = normal;
        lines[kx53::site::kDateTimeLineNumber - 1] = QString(qsizetype(o.longLineBytes), QLatin1Char('x'));
        pages.push_back({QStringLiteral("longline"),
                         QStringLiteral("Read: page with a %1 MB line 6").arg(double(o.longLineBytes) / 1e6, 0, 'g', 3),
                         joined(lines)});
    }
    {
        // Every line markup: line 6 many large red headlines, line 17 the
        // temperatures with a line break after them, and thousands of nested
        // tables after. Nothing that names a file on this machine.
        QStringList lines = normal;
        QString six;
        for (int i = 0; i < 2000; ++i)
            six += QStringLiteral("<font size=7 color=red>SITE DOWN?</font>");
        lines[kx53::site::kDateTimeLineNumber - 1] = six;
        lines[kx53::site::kTemperatureLineNumber - 1] = QStringLiteral("21.5  19.2 <br>");
        for (int i = 0; i < 6000; ++i)
            lines << QStringLiteral("<table border=5><tr><td><font size=7 color=red><b><i>SITE DOWN?</i></b>"
                                    "</font></td></tr></table>");
        pages.push_back({QStringLiteral("markup"), QStringLiteral("Read: page full of markup"), joined(lines)});
    }
    return pages;
}

// One scrape of /metrics over a connection of its own, as Prometheus makes
// it; true when a whole 200 answer came back.
bool scrapeOnce(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    static constexpr char kRequest[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ok = ok && ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1);
    std::string reply;
    char buffer[4096];
    for (ssize_t n = 0; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
        if (n < 0)
            ok = false;
        else
            reply.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return ok && reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("kx53_up") != std::string::npos;
}

struct Row {
    QString label;
    qint64 bytes = -1;
    double longestGapMs = 0;
    double stepMs = 0;
    int boxes = 0;
    QString lastBox;
    std::int64_t rssKiB = 0;
};

// Runs the event loop for `ms` milliseconds.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Starts `step` from the event loop, waits for it to return, and watches the
// loop until `tailMs` after it.
// The step is timed until it has returned and, for a read, until the read
// it started has ended (`busy` false).
Row measure(const QString& label, const std::function<void()>& step, const Options& o, Watchdog& dog,
            const kx53::bench::BoxCounter& boxes, const std::function<bool()>& busy = {})
{
    Row row;
    row.label = label;
    const int boxesBefore = boxes.count();
    spin(300); // whatever the last case left, done
    LoopGapMeter meter;
    QElapsedTimer clock;
    bool done = false;
    dog.arm(label);
    meter.start();
    clock.start();
    QTimer::singleShot(0, &meter, [&] {
        // Also when the step throws: the program's top-level handler takes
        // the exception on its way out, as it would in the field.
        struct Finish {
            Row& row;
            QElapsedTimer& clock;
            bool& done;
            ~Finish() { done = true; }
        } finish{row, clock, done};
        step();
    });
    while (!done || (busy && busy()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    row.stepMs = double(clock.nsecsElapsed()) / 1e6;
    spin(o.tailMs);
    row.longestGapMs = meter.stop();
    dog.disarm();
    row.boxes = boxes.count() - boxesBefore;
    if (row.boxes > 0)
        row.lastBox = boxes.last();
    row.rssKiB = kx53::bench::procMemory().rssKiB;
    return row;
}

void printRow(const Row& r)
{
    const bool met = r.longestGapMs <= kTargetMs;
    std::printf("%-44s  %12s  %10.1f ms  %10.1f ms  %5d  %9lld  %7s  %s\n", qPrintable(r.label),
                r.bytes >= 0 ? qPrintable(QString::number(r.bytes)) : "-", r.longestGapMs, r.stepMs, r.boxes,
                static_cast<long long>(r.rssKiB), "<= 50 ms", met ? "met" : "MISSED");
    if (r.boxes > 0) {
        QString box = r.lastBox.simplified();
        if (box.size() > 160)
            box = box.left(160) + QStringLiteral("... (%1 characters)").arg(r.lastBox.size());
        std::printf("    the last box said: %s\n", qPrintable(box));
    }
    std::fflush(stdout);
}

Options parseOptions(const QStringList& arguments)
{
    Options o;
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("The longest event-loop gap of the Watcher on crafted pages."));
    p.addHelpOption();
    const QCommandLineOption timeout(QStringLiteral("case-timeout"), QStringLiteral("seconds a case may take"),
                                     QStringLiteral("s"), QStringLiteral("120"));
    const QCommandLineOption tail(QStringLiteral("tail-ms"), QStringLiteral("watching after each step"),
                                  QStringLiteral("ms"), QStringLiteral("1500"));
    const QCommandLineOption entries(QStringLiteral("log-entries"), QStringLiteral("entries in the long log"),
                                     QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("cases whose key holds this: normal, big, longline, markup, log, history, scrape"),
        QStringLiteral("key"));
    p.addOptions({timeout, tail, entries, only});
    p.process(arguments);
    o.caseTimeoutS = p.value(timeout).toInt();
    o.tailMs = p.value(tail).toInt();
    o.logEntries = p.value(entries).toInt();
    o.only = p.value(only);
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    kx53::Application app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const Options o = parseOptions(QCoreApplication::arguments());

    QTemporaryDir pageFolder;
    std::vector<Page> pages = makePages(o);
    std::vector<qint64> pageSizes;
    for (Page& page : pages) {
        QFile f(pageFolder.filePath(page.key));
        if (!f.open(QIODevice::WriteOnly) || f.write(page.bytes) != page.bytes.size()) {
            std::fprintf(stderr, "kx53-stallprobe: cannot write the page %s\n", qPrintable(page.key));
            return 1;
        }
        pageSizes.push_back(page.bytes.size());
        page.bytes = QByteArray(); // not counted in the Watcher's memory
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A session of its own: where the kernel groups tasks by session for
    // their share of the processors, the server's work of sending a 60 MB page
    // would otherwise come out of the Watcher's share, and the probe would
    // count the time the window waits for a processor behind its own peer,
    // which in the field runs on another machine.
    server.setChildProcessModifier([] { ::setsid(); });
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kx53-pageserver"), {pageFolder.path()});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "kx53-stallprobe: kx53-pageserver did not start\n");
        return 1;
    }
    const QString first = QString::fromLatin1(server.readLine()).trimmed();
    const QString address = first.section(QStringLiteral("http://"), 1).section(QLatin1Char('/'), 0, 0);
    if (address.isEmpty()) {
        std::fprintf(stderr, "kx53-stallprobe: kx53-pageserver said: %s\n", qPrintable(first));
        return 1;
    }

    kx53::bench::ScratchFolder folder;
    kx53::bench::BoxCounter boxes;
    kx53::bench::BenchWatcher watcher;
    TKX53f1& w = watcher.main();
    Watchdog dog(o.caseTimeoutS);

    std::printf("kx53 stall probe: platform %s, pages from kx53-pageserver at %s; each row watched until %d ms after "
                "its step returned\n\n",
                qPrintable(QGuiApplication::platformName()), qPrintable(address), o.tailMs);
    std::printf("%-44s  %12s  %13s  %13s  %5s  %9s  %7s  %s\n", "Case", "Page bytes", "Longest gap", "Step took",
                "Boxes", "RSS KiB", "Target", "Result");
    std::fflush(stdout);

    bool allMet = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        if (!o.only.isEmpty() && !page.key.contains(o.only))
            continue;
        w.eToMonitor->setText(address + QLatin1Char('/') + page.key);
        Row row = measure(
            page.label, [&w] { w.buReadTtures->click(); }, o, dog, boxes, [&w] { return w.readWaiting(); });
        row.bytes = pageSizes[i];
        printRow(row);
        allMet = allMet && row.longestGapMs <= kTargetMs;
    }

    if (o.only.isEmpty() || QStringLiteral("scrape").contains(o.only)) {
        // The window's own metrics listener, scraped 100 times a second for
        // five seconds while the window reads the site every 200 ms.
        kx53::MetricsEndpoint endpoint(w.site().metricsSource());
        const QString refused = endpoint.listen(QStringLiteral("127.0.0.1:0"));
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "kx53-stallprobe: %s\n", qPrintable(refused));
            return 1;
        }
        w.eToMonitor->setText(address + QStringLiteral("/normal"));
        const std::uint16_t port = endpoint.server().port();
        std::atomic<bool> scraping{false};
        std::atomic<int> failed{0};
        std::thread scraper;
        QTimer reads;
        reads.setInterval(200);
        QObject::connect(&reads, &QTimer::timeout, &w, [&w] {
            if (!w.readWaiting())
                w.buReadTtures->click();
        });
        const Row row = measure(
            QStringLiteral("Scraped 100 times a second while reading"),
            [&] {
                scraping = true;
                scraper = std::thread([&] {
                    auto next = std::chrono::steady_clock::now();
                    for (int i = 0; i < 500; ++i) {
                        if (!scrapeOnce(port))
                            ++failed;
                        next += std::chrono::milliseconds(10);
                        std::this_thread::sleep_until(next);
                    }
                    scraping = false;
                });
                reads.start();
            },
            o, dog, boxes, [&] { return scraping.load() || w.readWaiting(); });
        reads.stop();
        scraper.join();
        printRow(row);
        allMet = allMet && row.longestGapMs <= kTargetMs;
        std::fprintf(stderr, "stall probe: 500 scrapes, %d failed\n", failed.load());
        if (failed > 0)
            allMet = false;
    }

    if (o.only.isEmpty() || QStringLiteral("log").contains(o.only)) {
        // The log filled through the window's own entry path, as a long run fills it.
        QPlainTextEdit* log = watcher.warnings().Memo1;
        const QString message = QStringLiteral("Warning: Failed to read web page. 1 time(s) in a row so far.");
        QElapsedTimer fill;
        fill.start();
        while (lineCount(log) < o.logEntries) {
            w.ShowWarning(message);
            if (lineCount(log) % 5000 == 0)
                kx53::bench::settle();
        }
        kx53::bench::settle();
        std::fprintf(stderr, "stall probe: the warnings log filled to %d entries in %.1f s\n", lineCount(log),
                     double(fill.elapsed()) / 1000.0);
        const Row row = measure(
            QStringLiteral("Log entry into a log of %1 entries").arg(o.logEntries),
            [&w, &message] { w.ShowWarning(message); }, o, dog, boxes);
        printRow(row);
        allMet = allMet && row.longestGapMs <= kTargetMs;
    }

    if (o.only.isEmpty() || QStringLiteral("history").contains(o.only)) {
        // A year of readings in the working folder, opened as the operator
        // opens it: the window shows at once and fills when the files are read.
        if (!kx53::bench::writeYearOfReadings(QDir::currentPath())) {
            std::fprintf(stderr, "kx53-stallprobe: cannot write a year of data files\n");
            return 1;
        }
        const Row row = measure(
            QStringLiteral("History: opening a year (262,800 lines)"),
            [&w] {
                w.buHistory->click();
                while (static_cast<kx53::HistoryWindow*>(w.historyWindow())->loading())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            },
            o, dog, boxes);
        printRow(row);
        allMet = allMet && row.longestGapMs <= kTargetMs;
        std::fprintf(stderr, "stall probe: the history holds %zu readings\n",
                     static_cast<kx53::HistoryWindow*>(w.historyWindow())->records().size());
    }

    server.kill();
    server.waitForFinished();
    std::printf("\n%s\n", allMet ? "every row within 50 ms" : "some rows over 50 ms");
    return allMet ? 0 : 1;
}

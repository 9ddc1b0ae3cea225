// SPDX-License-Identifier: GPL-3.0-or-later
// One whole read cycle on loopback: the click on "Read remote site once" to
// the parsed reading. Against the kx53-site process named by KX53_BENCH_SITE
// (host:port), so that a fetch by another client can be timed against the
// same server; without it, against a site served in this process.
#include "BenchWatcher.h"
#include "FetchAndWait.h"
#include "SiteServer.h"
#include "net/HttpClient.h"
#include "reading/PageText.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <exception>
#include <memory>

namespace {

// The site to read: host:port. A site served in this process lives as long
// as `inProcess`.
QString siteAddress(benchmark::State& state, std::unique_ptr<kx53::site::SiteServer>& inProcess)
{
    QString address = qEnvironmentVariable("KX53_BENCH_SITE");
    if (!address.isEmpty()) {
        state.SetLabel("kx53-site");
        return address;
    }
    inProcess = std::make_unique<kx53::site::SiteServer>();
    if (!inProcess->listen()) {
        state.SkipWithError("the in-process site cannot listen");
        return {};
    }
    state.SetLabel("in-process site");
    return QStringLiteral("127.0.0.1:%1").arg(inProcess->port());
}

// Arg 0: the memos shown, as after start-up; 1: hidden, as repeated
// reading leaves them. The redraw of what the read changed, due once the
// click has returned, is left out of the timing: the reading is parsed by then.
void BM_ReadCycle(benchmark::State& state)
{
    TKX53f1& w = kx53::bench::sharedWatcher().main();
    std::unique_ptr<kx53::site::SiteServer> inProcess;
    const QString address = siteAddress(state, inProcess);
    if (address.isEmpty())
        return;
    const bool hideMemos = state.range(0) != 0;
    if (w.MemosHidden != hideMemos)
        w.buShowHideMemos->click();
    w.eToMonitor->setText(address + QLatin1Char('/'));
    w.laTS[1]->clear();
    kx53::bench::settle();
    for (auto _ : state) {
        w.buReadTtures->click();
        while (w.readWaiting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        kx53::bench::settle();
        state.ResumeTiming();
    }
    if (w.laTS[1]->text().isEmpty()
        || w.displayLines().value(w.displayLines().size() - 1) != QLatin1String("StatusCode = 200 (OK)"))
        state.SkipWithError(qPrintable(QStringLiteral("the last read gave no reading: ") + w.InfoLabel->text()));
    if (kx53::bench::boxes().count() > 0)
        state.SkipWithError(qPrintable(QStringLiteral("a box was raised: ") + kx53::bench::boxes().last()));
}
BENCHMARK(BM_ReadCycle)->ArgName("memosHidden")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// The fetch alone, as the read cycle makes it but with no window: the same
// client and settings, the body into the same scratch file. What the read
// cycle takes beyond this is the window's own work.
void BM_HttpFetch(benchmark::State& state)
{
    std::unique_ptr<kx53::site::SiteServer> inProcess;
    const QString address = siteAddress(state, inProcess);
    if (address.isEmpty())
        return;
    kx53::HttpClient client;
    kx53::HttpRequest request;
    request.url = QStringLiteral("http://") + address + QLatin1Char('/');
    QFile scratch(QString::fromLatin1(kx53::kScratchFileName));
    kx53::HttpResult result;
    for (auto _ : state) {
        if (!scratch.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("cannot open the scratch file");
            break;
        }
        result = kx53::bench::fetchAndWait(client, request, &scratch);
        if (result.failed()) {
            state.SkipWithError("the fetch failed");
            break;
        }
        scratch.close();
    }
    if (result.statusCode != 200 || result.bytesReceived == 0)
        state.SkipWithError("the last fetch brought no page");
}
BENCHMARK(BM_HttpFetch)->UseRealTime()->MinTime(2.0);

} // namespace

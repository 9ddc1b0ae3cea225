// SPDX-License-Identifier: GPL-3.0-or-later
// Interpreting one status page: the bytes as fetched to a judged reading.
#include "BenchWatcher.h"
#include "SitePage.h"
#include "core/Clock.h"
#include "interpret/AlarmRules.h"
#include "interpret/Numbers.h"
#include "interpret/StatusPage.h"
#include "reading/PageText.h"

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>

namespace {

// A page stamped now, so that the clock rule finds the clocks agreeing and
// the reading is judged the way a healthy site's is.
QByteArray pageOfNow() { return kx53::site::statusPage(kx53::site::siteTime(QDateTime::currentDateTime(), {}), {}); }

void BM_InterpretPage(benchmark::State& state)
{
    using namespace kx53;
    const QByteArray page = pageOfNow();
    const QString separator = decimalSeparatorOf(QLocale());
    const double now = dayCount(QDateTime::currentDateTime());
    Ttures ttures;
    bool good = true;
    for (auto _ : state) {
        const QStringList lines = splitPageLines(page);
        const DateTimeReading dt = readDateTimeLine(lines.value(kDateTimeLineNumber - 1));
        const TemperatureTokens tokens = splitTemperatureLine(lines.value(kTemperatureLineNumber - 1));
        ttures.fill(kNoReading);
        const auto t1 = numberToken(tokens.token1, separator);
        const auto t2 = numberToken(tokens.token2, separator);
        good = good && t1 && t2 && dt.warnings.isEmpty();
        ttures[1] = t1.value_or(kNoReading);
        ttures[2] = t2.value_or(kNoReading);
        const QString record = recordLine(dt.fields, tokens);
        const auto alarm = thresholdAlarm(ttures, 1, 58);
        const bool disagree = clocksDisagree(now, dt.remoteDateTime, 0.0f);
        good = good && !alarm && !disagree;
        benchmark::DoNotOptimize(record);
    }
    if (!good)
        state.SkipWithError("the page did not read as a healthy site's");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
}
BENCHMARK(BM_InterpretPage);

} // namespace

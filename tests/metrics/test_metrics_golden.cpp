// SPDX-License-Identifier: GPL-3.0-or-later
// The bodies a scraper gets after a fixed run of reads, byte for byte against
// the files kept in fixtures/ (promtool checks metrics.prom in its own CTest
// test). A change to a name, a help text, an order or a number's spelling
// shows here as a changed fixture, to be looked at before it is taken.
#include "ReadOutcomes.h"
#include "metrics/ReadMetrics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using kx53::ReadMetrics;
using kx53::ReadOutcome;

namespace {

// In a zone an hour ahead of UTC, so that the JSON's times carry an offset.
const QDateTime kStart(QDate(2026, 3, 14), QTime(10, 0, 0), QTimeZone(3600));

// A completed read at `minute` of the run, judged against sensor 2 below 20.
ReadOutcome completed(int minute, float t1, float t2, std::optional<double> offset)
{
    return kx53::test::completedRead(kStart.addSecs(60 * minute), t1, t2, offset, minute > 0);
}

ReadOutcome failed(int minute, std::uint32_t failCount)
{
    return kx53::test::failedRead(kStart.addSecs(60 * minute), failCount);
}

// A read below the threshold, six failed ones (the sixth raises its alarm),
// then the site back with sensor 1 unread, its clock 50 minutes behind and a
// date-time field that did not convert.
void recordTheRun(ReadMetrics& m)
{
    m.record(completed(0, 21.3f, 19.8f, 12.5));
    for (std::uint32_t n = 1; n <= 6; ++n)
        m.record(failed(2 * static_cast<int>(n), n));
    ReadOutcome back = completed(20, kx53::kNoReading, -3.5f, -3000.25);
    back.endedAt = back.startedAt.addMSecs(1500);
    back.clockAlarm = true;
    back.entries = {{kx53::LogEntry::Warning, QStringLiteral("Warning: Unable to convert the minute"), {}}};
    m.record(back);
}

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(KX53_METRICS_FIXTURES "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return "(cannot read " + f.fileName().toUtf8() + ")";
    return f.readAll();
}

// On a difference, the body rendered is left beside the test's program, for
// a diff.
void expectFixture(const char* name, const QByteArray& rendered)
{
    const QByteArray kept = fixture(name);
    if (rendered == kept)
        return;
    const QString actual = QDir(QCoreApplication::applicationDirPath())
                               .absoluteFilePath(QLatin1String(name) + QStringLiteral(".actual"));
    QFile out(actual);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(rendered);
    qsizetype at = 0;
    while (at < rendered.size() && at < kept.size() && rendered[at] == kept[at])
        ++at;
    const qsizetype lineStart = at > 0 ? rendered.lastIndexOf('\n', at - 1) + 1 : 0;
    ADD_FAILURE() << name << " differs from the fixture at byte " << at << ", in the line\n  rendered: "
                  << rendered.mid(lineStart, rendered.indexOf('\n', at) - lineStart).constData()
                  << "\n  fixture:  " << kept.mid(lineStart, kept.indexOf('\n', at) - lineStart).constData()
                  << "\nthe whole body is in " << actual.toStdString();
}

} // namespace

TEST(MetricsGolden, AFixedRunRendersTheKeptBodies)
{
    ReadMetrics m(QStringLiteral("1.2.3"));
    recordTheRun(m);
    expectFixture("metrics.prom", m.prometheusText());
    expectFixture("status.json", m.statusJson());
}

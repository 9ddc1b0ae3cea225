// SPDX-License-Identifier: GPL-3.0-or-later
// The counters and gauges as a scraper sees them after a run of reads.
#include "MetricsText.h"
#include "ReadOutcomes.h"
#include "metrics/ReadMetrics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using kx53::ReadMetrics;
using kx53::ReadOutcome;
using kx53::test::metricSamples;
using kx53::test::promtoolComplaints;

namespace {

// Feeds hand-built read outcomes to a ReadMetrics and checks the two views it gives of them, the
// Prometheus text and the JSON status. goodRead and failedRead place their reads a number of
// minutes after one fixed UTC instant, so timestamps and durations can be expected exactly. The
// text is parsed into a map from sample name to value, which lets a test tell a missing sample
// from one that is 0. The order of the record calls matters: counters add up over the reads, while
// gauges follow the latest one.
const QDateTime kStart(QDate(2026, 3, 14), QTime(10, 0, 0), Qt::UTC);

ReadOutcome goodRead(int minute, float t1, float t2, std::optional<double> offset = 12.5)
{
    return kx53::test::completedRead(kStart.addSecs(60 * minute), t1, t2, offset);
}

ReadOutcome failedRead(int minute, std::uint32_t failCount)
{
    return kx53::test::failedRead(kStart.addSecs(60 * minute), failCount);
}

// A key absent from the object gives an undefined value, for which isNull() is false. The isNull()
// checks below therefore need the key to be there and hold null.
QJsonObject status(const ReadMetrics& m) { return QJsonDocument::fromJson(m.statusJson()).object(); }

} // namespace

TEST(ReadMetrics, BeforeTheFirstReadOnlyCountersAndTheVersionHaveSamples)
{
    const ReadMetrics m(QStringLiteral("1.2.3"));
    const QByteArray text = m.prometheusText();
    EXPECT_EQ(promtoolComplaints(text), QString());

    // The whole map is compared, so an extra sample, such as kx53_up with a 0, fails the test just
    // as a missing one does.
    const QMap<QString, QString> expected{
        {QStringLiteral("kx53_reads_total"), QStringLiteral("0")},
        {QStringLiteral("kx53_failed_reads_total"), QStringLiteral("0")},
        {QStringLiteral("kx53_warnings_total"), QStringLiteral("0")},
        {QStringLiteral("kx53_alarms_total{rule=\"threshold\"}"), QStringLiteral("0")},
        {QStringLiteral("kx53_alarms_total{rule=\"clock\"}"), QStringLiteral("0")},
        {QStringLiteral("kx53_alarms_total{rule=\"failed_reads\"}"), QStringLiteral("0")},
        {QStringLiteral("kx53_build_info{version=\"1.2.3\"}"), QStringLiteral("1")},
    };
    EXPECT_EQ(metricSamples(text), expected);
    // Every family is still described, so a dashboard finds the names.
    for (const char* name : {"kx53_up", "kx53_temperature_degrees", "kx53_site_clock_offset_seconds",
                             "kx53_alarm_active", "kx53_last_success_timestamp_seconds"})
        EXPECT_TRUE(text.contains(QByteArray("# TYPE ") + name + ' ')) << name;

    const QJsonObject s = status(m);
    EXPECT_TRUE(s[u"up"].isNull());
    EXPECT_TRUE(s[u"temperature_1"].isNull());
    EXPECT_TRUE(s[u"last_success"].isNull());
    EXPECT_EQ(s[u"reads_total"].toInt(), 0);
}

TEST(ReadMetrics, AGoodReadShowsItsValuesAsTheSiteGaveThem)
{
    ReadMetrics m;
    m.record(goodRead(0, 21.3f, 19.8f));
    const QByteArray text = m.prometheusText();
    EXPECT_EQ(promtoolComplaints(text), QString());

    const auto samples = metricSamples(text);
    // The success time is the end of the read, not its start: toSecsSinceEpoch drops the 250 ms,
    // and the fraction is put back as text.
    const QString successAt = QString::number(kStart.addMSecs(250).toSecsSinceEpoch()) + QStringLiteral(".25");
    // Values are compared as text. The float 21.3f widened to double is about 21.29999924, so the
    // expected "21.3" needs the short decimal form of the float.
    const QList<std::pair<const char*, QString>> cases = {
        {"kx53_up", QStringLiteral("1")},
        {"kx53_temperature_degrees{sensor=\"1\"}", QStringLiteral("21.3")},
        {"kx53_temperature_degrees{sensor=\"2\"}", QStringLiteral("19.8")},
        {"kx53_alarm_below_degrees", QStringLiteral("20")},
        {"kx53_watched_sensor", QStringLiteral("2")},
        {"kx53_site_clock_offset_seconds", QStringLiteral("12.5")},
        {"kx53_last_read_duration_seconds", QStringLiteral("0.25")},
        {"kx53_last_success_timestamp_seconds", successAt},
        {"kx53_consecutive_failed_reads", QStringLiteral("0")},
        {"kx53_reads_total", QStringLiteral("1")},
        {"kx53_failed_reads_total", QStringLiteral("0")},
        {"kx53_alarms_total{rule=\"threshold\"}", QStringLiteral("1")},
        {"kx53_alarm_active{rule=\"threshold\"}", QStringLiteral("1")},
        {"kx53_alarm_active{rule=\"clock\"}", QStringLiteral("0")},
        {"kx53_alarm_active{rule=\"failed_reads\"}", QStringLiteral("0")},
    };
    // A missing name yields an empty string, which equals none of the expected values.
    for (const auto& [name, value] : cases)
        EXPECT_EQ(samples.value(QString::fromLatin1(name)), value) << name;

    const QJsonObject s = status(m);
    EXPECT_EQ(s[u"up"], QJsonValue(true));
    // Exact equality holds for the JSON too only if the number comes from the short decimal form;
    // plain widening would be off by almost a millionth.
    EXPECT_EQ(s[u"temperature_1"].toDouble(), 21.3);
    EXPECT_EQ(s[u"temperature_2"].toDouble(), 19.8);
    EXPECT_EQ(s[u"alarm_active"].toObject()[u"threshold"], QJsonValue(true));
    EXPECT_EQ(s[u"last_success"].toString(), QStringLiteral("2026-03-14T10:00:00.250Z"));
}

TEST(ReadMetrics, AFailedReadEndsTheTemperaturesButKeepsTheLastSuccess)
{
    ReadMetrics m;
    m.record(goodRead(0, 21.3f, 22.0f));
    // Six failures at minutes 2 to 12 follow the one success, which gives 7 reads in all.
    for (std::uint32_t n = 1; n <= 6; ++n)
        m.record(failedRead(static_cast<int>(n) * 2, n));
    const QByteArray text = m.prometheusText();
    EXPECT_EQ(promtoolComplaints(text), QString());

    const auto samples = metricSamples(text);
    EXPECT_EQ(samples.value(QStringLiteral("kx53_up")), QStringLiteral("0"));
    // Looked up with contains, because an old or zero temperature would be wrong here: the sample
    // itself has to be gone.
    EXPECT_FALSE(samples.contains(QStringLiteral("kx53_temperature_degrees{sensor=\"1\"}")));
    EXPECT_FALSE(samples.contains(QStringLiteral("kx53_site_clock_offset_seconds")));
    EXPECT_EQ(samples.value(QStringLiteral("kx53_last_success_timestamp_seconds")).toDouble(),
              static_cast<double>(kStart.toSecsSinceEpoch()) + 0.25);
    EXPECT_EQ(samples.value(QStringLiteral("kx53_consecutive_failed_reads")), QStringLiteral("6"));
    EXPECT_EQ(samples.value(QStringLiteral("kx53_reads_total")), QStringLiteral("7"));
    EXPECT_EQ(samples.value(QStringLiteral("kx53_failed_reads_total")), QStringLiteral("6"));
    EXPECT_EQ(samples.value(QStringLiteral("kx53_warnings_total")), QStringLiteral("6"));
    // Only the read with failCount 6 carries the alarm, so the counter stands at 1 while the gauge
    // shows it still active.
    EXPECT_EQ(samples.value(QStringLiteral("kx53_alarms_total{rule=\"failed_reads\"}")), QStringLiteral("1"));
    EXPECT_EQ(samples.value(QStringLiteral("kx53_alarm_active{rule=\"failed_reads\"}")), QStringLiteral("1"));
    // A failed read is timed as well, so its 5 seconds replace the 0.25 of the good one.
    EXPECT_EQ(samples.value(QStringLiteral("kx53_last_read_duration_seconds")), QStringLiteral("5"));

    const QJsonObject s = status(m);
    EXPECT_EQ(s[u"up"], QJsonValue(false));
    EXPECT_TRUE(s[u"temperature_1"].isNull());
    EXPECT_EQ(s[u"consecutive_failed_reads"].toInt(), 6);

    // The site back: the temperatures return, the failure gauges fall.
    m.record(goodRead(20, -3.5f, 0.0f, std::nullopt));
    const auto back = metricSamples(m.prometheusText());
    EXPECT_EQ(back.value(QStringLiteral("kx53_up")), QStringLiteral("1"));
    EXPECT_EQ(back.value(QStringLiteral("kx53_temperature_degrees{sensor=\"1\"}")), QStringLiteral("-3.5"));
    EXPECT_EQ(back.value(QStringLiteral("kx53_alarm_active{rule=\"failed_reads\"}")), QStringLiteral("0"));
    // No composed date-time: no offset, rather than a made-up 0.
    EXPECT_FALSE(back.contains(QStringLiteral("kx53_site_clock_offset_seconds")));
    // The JSON keeps the key and gives it null, where the text leaves the sample out.
    EXPECT_TRUE(status(m)[u"site_clock_offset_seconds"].isNull());
}

TEST(ReadMetrics, ASensorThePageLeftWithoutAReadingHasNoSample)
{
    ReadMetrics m;
    m.record(goodRead(0, kx53::kNoReading, 18.0f));
    const auto samples = metricSamples(m.prometheusText());
    EXPECT_FALSE(samples.contains(QStringLiteral("kx53_temperature_degrees{sensor=\"1\"}")));
    EXPECT_EQ(samples.value(QStringLiteral("kx53_temperature_degrees{sensor=\"2\"}")), QStringLiteral("18"));
}

TEST(ReadMetrics, TheVersionLabelIsEscaped)
{
    const ReadMetrics m(QStringLiteral("1.0 \"x\"\\y"));
    const QByteArray text = m.prometheusText();
    // In the label, each quote gains a backslash and the backslash is doubled. The raw version is
    // 1.0 "x"\y, and the expected bytes are 1.0 \"x\"\\y.
    EXPECT_TRUE(text.contains("kx53_build_info{version=\"1.0 \\\"x\\\"\\\\y\"} 1\n"));
    EXPECT_EQ(promtoolComplaints(text), QString());
}

TEST(ReadMetrics, TheRunOfFailuresStartsAgainAfterARecovery)
{
    // The count of failed reads in a row is the last read's, not the count
    // since the start: after a recovery they part.
    struct Step {
        bool completed;
        int consecutive; // after this read
        int failedTotal;
    };
    const Step steps[] = {{false, 1, 1}, {false, 2, 2}, {true, 0, 2}, {false, 1, 3}};
    ReadMetrics m;
    int minute = 0;
    for (const Step& step : steps) {
        ++minute;
        m.record(step.completed ? goodRead(minute, 21.0f, 22.0f)
                                : failedRead(minute, static_cast<std::uint32_t>(step.consecutive)));
        const QJsonObject s = status(m);
        EXPECT_EQ(s[u"consecutive_failed_reads"].toInt(-1), step.consecutive) << "read " << minute;
        EXPECT_EQ(s[u"failed_reads_total"].toInt(-1), step.failedTotal) << "read " << minute;
        const auto samples = metricSamples(m.prometheusText());
        EXPECT_EQ(samples.value(QStringLiteral("kx53_consecutive_failed_reads")), QString::number(step.consecutive))
            << "read " << minute;
        EXPECT_EQ(samples.value(QStringLiteral("kx53_failed_reads_total")), QString::number(step.failedTotal))
            << "read " << minute;
    }
}

TEST(ReadMetrics, ManySitesGoInOneScrapeEachSeriesLabelledWithItsSite)
{
    const QString odd = QStringLiteral("cellar \"north\"\\\n");
    const QString long300(300, u'x');
    ReadMetrics greenhouse(QStringLiteral("1.2.3"), QStringLiteral("greenhouse"));
    ReadMetrics cellar(QStringLiteral("1.2.3"), odd);
    ReadMetrics far(QStringLiteral("1.2.3"), long300);
    greenhouse.record(goodRead(0, 21.3f, 19.8f));
    cellar.record(failedRead(0, 1));
    const kx53::SiteSnapshot sites[] = {greenhouse.snapshot(), cellar.snapshot(), far.snapshot()};

    const QByteArray text = kx53::prometheusText(sites, QStringLiteral("1.2.3")).value();
    EXPECT_EQ(promtoolComplaints(text), QString());
    EXPECT_EQ(text.count("# TYPE kx53_up "), 1);
    EXPECT_EQ(text.count("# HELP kx53_reads_total "), 1);
    const auto samples = metricSamples(text);
    const QString cellarLabel = QStringLiteral("site=\"cellar \\\"north\\\"\\\\\\n\"");
    const QString farLabel = QStringLiteral("site=\"%1\"").arg(QString(128, u'x'));
    const QList<std::pair<QString, QString>> expected = {
        {QStringLiteral("kx53_up{site=\"greenhouse\"}"), QStringLiteral("1")},
        {QStringLiteral("kx53_up{%1}").arg(cellarLabel), QStringLiteral("0")},
        {QStringLiteral("kx53_temperature_degrees{site=\"greenhouse\",sensor=\"1\"}"), QStringLiteral("21.3")},
        {QStringLiteral("kx53_alarms_total{%1,rule=\"clock\"}").arg(cellarLabel), QStringLiteral("0")},
        {QStringLiteral("kx53_reads_total{%1}").arg(cellarLabel), QStringLiteral("1")},
        {QStringLiteral("kx53_reads_total{%1}").arg(farLabel), QStringLiteral("0")},
        {QStringLiteral("kx53_build_info{version=\"1.2.3\"}"), QStringLiteral("1")},
    };
    for (const auto& [series, value] : expected)
        EXPECT_EQ(samples.value(series), value) << series.toStdString();
    EXPECT_FALSE(samples.contains(QStringLiteral("kx53_temperature_degrees{%1,sensor=\"1\"}").arg(cellarLabel)));
    EXPECT_FALSE(samples.contains(QStringLiteral("kx53_up{%1}").arg(farLabel))); // not read yet

    // A query picks one site by its name; a name not there is no body.
    const kx53::MetricsQuery cellarOnly{odd};
    const auto one = metricSamples(kx53::prometheusText(sites, QStringLiteral("1.2.3"), cellarOnly).value());
    EXPECT_EQ(one.value(QStringLiteral("kx53_up{%1}").arg(cellarLabel)), QStringLiteral("0"));
    EXPECT_FALSE(one.contains(QStringLiteral("kx53_up{site=\"greenhouse\"}")));
    const kx53::MetricsQuery nowhere{QStringLiteral("nowhere")};
    EXPECT_FALSE(kx53::prometheusText(sites, QStringLiteral("1.2.3"), nowhere));
    EXPECT_FALSE(kx53::statusJson(sites, QStringLiteral("1.2.3"), nowhere));

    const QJsonObject cellarStatus
        = QJsonDocument::fromJson(kx53::statusJson(sites, QStringLiteral("1.2.3"), cellarOnly).value()).object();
    EXPECT_EQ(cellarStatus[u"up"], QJsonValue(false));
    EXPECT_EQ(cellarStatus[u"consecutive_failed_reads"].toInt(-1), 1);
    // Every site, a list of their objects, each naming its own.
    const QJsonArray all = QJsonDocument::fromJson(kx53::statusJson(sites, QStringLiteral("1.2.3")).value()).array();
    ASSERT_EQ(all.size(), 3);
    QStringList named;
    for (const QJsonValue& v : all)
        named << v.toObject()[u"site"].toString();
    EXPECT_EQ(named, (QStringList{QStringLiteral("greenhouse"), odd, long300}));
    EXPECT_EQ(all[0].toObject()[u"temperature_1"].toDouble(), 21.3);

    // The one site of a window or a service has no name to be chosen by:
    // whatever a query asks, it answers with its own bodies.
    ReadMetrics lone(QStringLiteral("1.2.3"));
    lone.record(goodRead(0, 21.3f, 19.8f));
    EXPECT_EQ(lone.render(kx53::MetricsDocument::Prometheus, nowhere), lone.prometheusText());
    EXPECT_EQ(lone.render(kx53::MetricsDocument::Status, nowhere), lone.statusJson());
}

// The list of many sites is written by hand, not through QJsonObject: it
// must be, byte for byte, the compact JSON of each site's own object (as a
// query for that site alone gives it) with its name added, whatever the
// values: none yet, a good read with rules of its own, failures past a
// million, a name with quotes, controls and letters beyond ASCII.
TEST(ReadMetrics, TheListOfManySitesIsEachSitesOwnObjectWithItsName)
{
    const QString version = QStringLiteral("1.2.3 \"beta\"");
    std::vector<std::unique_ptr<ReadMetrics>> metrics;
    const auto site = [&](const QString& name) -> ReadMetrics& {
        metrics.push_back(std::make_unique<ReadMetrics>(version, name));
        return *metrics.back();
    };
    site(QStringLiteral("fresh"));
    site(QStringLiteral("greenhouse")).record(goodRead(0, 21.3f, -0.5f, -3601.25));
    ReadOutcome ruled = goodRead(1, 5.0f, 19.8f, std::nullopt);
    kx53::RuleCondition below;
    below.sensor = 1;
    below.holds = true;
    kx53::RuleCondition stale;
    stale.rule = kx53::RuleKind::Stale;
    ruled.ruleConditions = {below, stale};
    ruled.clockAlarm = true;
    site(QStringLiteral("ruled")).record(ruled);
    ReadMetrics& down = site(QStringLiteral("down"));
    const ReadOutcome failed = failedRead(2, 1'000'001);
    for (int i = 0; i < 1'000'001; ++i)
        down.record(failed);
    site(QStringLiteral("odd \"name\"\\\t\x01 é ☃")).record(goodRead(3, 1e-7f, 123456.78f, 1e21));

    std::vector<kx53::SiteSnapshot> sites;
    for (const auto& m : metrics)
        sites.push_back(m->snapshot());
    QJsonArray expected;
    for (const kx53::SiteSnapshot& s : sites) {
        QJsonObject o = QJsonDocument::fromJson(kx53::statusJson(sites, version, {s.site}).value()).object();
        ASSERT_FALSE(o.isEmpty()) << s.site.toStdString();
        o.insert(QLatin1String("site"), s.site);
        expected.append(o);
    }
    EXPECT_EQ(kx53::statusJson(sites, version).value(), QJsonDocument(expected).toJson(QJsonDocument::Compact) + '\n');
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The data files read back for the history, and what the plot keeps of them.
#include "history/HistoryRecords.h"
#include "history/HistoryView.h"
#include "interpret/Numbers.h"
#include "interpret/StatusPage.h"
#include "interpret/Ttures.h"
#include "reading/DataFile.h"
#include "reading/PageText.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace kx53;

namespace {

constexpr std::int64_t kMinute = 60'000;

std::int64_t at(int y, int mo, int d, int h, int mi) { return recordMs(y, mo, d, h, mi, 0); }

} // namespace

TEST(RecordLine, TakesWhatTheProgramWritesAndNothingElse)
{
    struct Case {
        const char* line;
        bool valid;
        std::int64_t ms = 0;
        float t1 = 0, t2 = 0;
    };
    const Case cases[] = {
        {"2009/03/15 14:05:00 21.5 19.2", true, at(2009, 3, 15, 14, 5), 21.5f, 19.2f},
        {"2026/12/31 23:59:00 -3 +4", true, at(2026, 12, 31, 23, 59), -3.0f, 4.0f},
        {"2026/12/31 23:59:00 21,5 1.5E1", true, at(2026, 12, 31, 23, 59), 21.5f, 15.0f}, // a regional comma
        {"999/01/02 03:04:00 .5 5.", true, at(999, 1, 2, 3, 4), 0.5f, 5.0f},              // the year is not padded
        {"2024/02/29 00:00:00 1 2", true, at(2024, 2, 29, 0, 0), 1.0f, 2.0f},
        {"0/00/00 00:00:00 21.5 19.2", false}, // the page's date-time did not convert
        {"2025/02/29 00:00:00 1 2", false},    // no such day
        {"2026/03/07 24:00:00 1 2", false},
        {"2026/03/07 09:60:00 1 2", false},
        {"2026/03/07 09:05:00 21.5", false},        // a field short
        {"2026/03/07 09:05:00 21.5 19.2 7", false}, // a field too many
        {"2026/03/07 09:05:00 21.5  19.2", false},
        {"2026/03/07 09:05:00 21.5 ", false},
        {"2026/03/07 09:05:00 abc 19.2", false},
        {"2026/03/07 09:05:00 21.5 1e99", false}, // beyond single precision
        {"2026-03-07 09:05:00 21.5 19.2", false},
        {" 2026/03/07 09:05:00 21.5 19.2", false},
        {"2026/03/07 09:05 21.5 19.2", false},
        {"\x01\xff\x00\x7f/03/07", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto r = parseRecordLine(QByteArrayView(c.line, qsizetype(std::strlen(c.line))));
        ASSERT_EQ(r.has_value(), c.valid) << c.line;
        if (c.valid) {
            EXPECT_EQ(r->ms, c.ms) << c.line;
            EXPECT_EQ(r->tture1, c.t1) << c.line;
            EXPECT_EQ(r->tture2, c.t2) << c.line;
        }
    }
    EXPECT_FALSE(parseRecordLine(QByteArray("2026/03/07 09:05:00 21.5 ") + QByteArray(kRecordLineLimit, '1')));
}

TEST(HistoryRecords, GiveEveryTokenBackAsRecorded)
{
    HistoryRecords records;
    const QList<QByteArray> tokens = {"21.50", "-3", "+21.5", "2.15E1", "21,5", "066.7", "-0.0", ".5", "19.200000001"};
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QByteArray line = "2026/03/07 09:" + QByteArray::number(10 + i) + ":00 " + tokens[i] + " 7";
        const auto r = parseRecordLine(line);
        ASSERT_TRUE(r) << line.constData();
        records.append(*r);
    }
    records.sort();
    ASSERT_EQ(records.size(), std::size_t(tokens.size()));
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(records.recordedToken(std::size_t(i), 1), tokens[i]);
        EXPECT_EQ(records.recordedToken(std::size_t(i), 2), QByteArray("7"));
    }

    // Tokens kept whole are bounded in bytes too: past the bound, a token
    // comes back in the shortest form that gives its value.
    HistoryLimits limits;
    limits.maxTextBytes = 20;
    HistoryRecords bounded(limits);
    const QByteArray zeros = "0000000000021.5"; // no fixed format gives it back
    for (const char* line : {"2026/03/07 09:10:00 ", "2026/03/07 09:12:00 "})
        bounded.append(*parseRecordLine(QByteArray(line) + zeros + " 7"));
    bounded.sort();
    EXPECT_EQ(bounded.recordedToken(0, 1), zeros);
    EXPECT_EQ(bounded.recordedToken(1, 1), QByteArray("21.5"));
    EXPECT_EQ(bounded.recordedToken(1, 2), QByteArray("7"));
}

TEST(HistoryRecords, LiveReadingsGoInTheirPlaceOnceEach)
{
    HistoryRecords records;
    for (const char* line : {"2026/03/07 09:10:00 1 1", "2026/03/07 09:00:00 2 2", "2026/03/07 09:10:00 1 1"})
        records.append(*parseRecordLine(line));
    records.sort();
    ASSERT_EQ(records.size(), 2u); // the repeat (the same reading in two files) once
    EXPECT_TRUE(records.add(*parseRecordLine("2026/03/07 09:05:00 3 3")));
    EXPECT_FALSE(records.add(*parseRecordLine("2026/03/07 09:05:00 3 3")));
    EXPECT_TRUE(records.add(*parseRecordLine("2026/03/07 09:12:00 4 4")));
    std::vector<float> order;
    for (const HistoryPoint& p : records.points())
        order.push_back(p.tture1);
    EXPECT_EQ(order, (std::vector<float>{2, 3, 1, 4}));
}

TEST(HistoryRecords, BeyondTheLimitTheNewestAreHeldAndTheRestCounted)
{
    HistoryLimits limits;
    limits.maxPoints = 100;
    HistoryRecords records(limits);
    std::vector<int> minutes(1000);
    for (int i = 0; i < 1000; ++i)
        minutes[std::size_t(i)] = i;
    std::shuffle(minutes.begin(), minutes.end(), std::mt19937(7)); // times out of order
    for (int m : minutes) {
        RecordLine r;
        r.ms = m * kMinute;
        r.tture1 = r.tture2 = float(m);
        r.token1 = r.token2 = "1";
        records.append(r);
    }
    records.sort();
    ASSERT_LE(records.size(), 100u);
    EXPECT_EQ(records.droppedOld() + std::int64_t(records.size()), 1000);
    // What is held is the newest run of readings, none missing within it.
    EXPECT_EQ(records.points().back().ms, 999 * kMinute);
    EXPECT_EQ(records.points().back().ms - records.points().front().ms, std::int64_t(records.size() - 1) * kMinute);
}

TEST(HistoryFiles, TheDataFilesOfTheFolderAreReadWhateverTheyHold)
{
    test::ScopedWorkDir dir;
    test::writeFile(dir.file("KX53Data.txt"),
                    "2026/03/07 09:10:00 21.5 19.2\r\n"
                    "2026/03/07 09:12:00 21.4 19.1\r\n"
                    "2026/03/07 09:14:00 21.3 19"); // still being written
    // Another run's file, with everything a file may hold that is not a record.
    QByteArray other = "2026/03/07 08:00:00 20.0 18.0\n"; // a lone LF ends a line too
    other += "Temperatures of the greenhouse\r\n";
    other += QByteArray(10 * 1024 * 1024, '7') + "\r\n"; // a 10 MB line
    other += QByteArray("\x00\xff\xfe\x01 binary\r\n", 13);
    other += "2026/03/07 08:02:00 20.1\r\n";      // a field short
    other += "2026/03/07 07:58:00 19.9 17.9\r\n"; // out of order
    test::writeFile(dir.file("KX53d202603070758.txt"), other);
    test::writeFile(dir.file("KX53Data-20260306235900.txt"), "2026/03/06 23:58:00 18.0 17.0\r\n");
    test::writeFile(dir.file("KX53ini.txt"), "[Watch]\r\nTemperature=58\r\n");
    test::writeFile(dir.file("KX53Data.txt.bak"), "2026/03/07 09:20:00 1 1\r\n");

    const HistoryLoad load = loadHistory(dir.path());
    EXPECT_EQ(load.files, (QStringList{"KX53Data-20260306235900.txt", "KX53Data.txt", "KX53d202603070758.txt"}));
    EXPECT_EQ(load.lines, 10);
    EXPECT_EQ(load.skipped, 5);
    std::vector<std::int64_t> times;
    for (const HistoryPoint& p : load.records.points())
        times.push_back(p.ms);
    EXPECT_EQ(times,
              (std::vector<std::int64_t>{at(2026, 3, 6, 23, 58), at(2026, 3, 7, 7, 58), at(2026, 3, 7, 8, 0),
                                         at(2026, 3, 7, 9, 10), at(2026, 3, 7, 9, 12)}));
}

// Whatever temperature line a page gives, the record the program writes of it
// is read back whole: the history holds every reading of the data file, and
// gives back its tokens as the page wrote them, however long. The page's
// line is as long as the part of the page the program reads allows.
TEST(HistoryFiles, EveryRecordTheProgramWritesIsReadBackWithItsTokens)
{
    const QString longest = QString(kDocumentLimitBytes - 64, QLatin1Char('0')) + QStringLiteral("21.5");
    const QString lines[] = {
        QStringLiteral("21.5  19.2"),
        QString(61, QLatin1Char('0')) + QStringLiteral("21.5  19.2"), // a 65-character token
        QStringLiteral("21.5  ") + QString(300, QLatin1Char('0')) + QStringLiteral("19.2"),
        QStringLiteral("21.") + QString(100, QLatin1Char('5')) + QStringLiteral("  -0.")
            + QString(80, QLatin1Char('0')),
        QStringLiteral("215E-") + QString(70, QLatin1Char('0')) + QStringLiteral("1  +19.2e0"),
        longest + QStringLiteral("  19.2"),
    };
    test::ScopedWorkDir dir;
    RecordFile out;
    QString error;
    ASSERT_TRUE(out.open(dir.file("KX53Data.txt"), error)) << error.toStdString();
    std::vector<TemperatureTokens> written;
    DateTimeFields at{15, 3, 2009, 14, 0, 0};
    for (const QString& line : lines) {
        const TemperatureTokens tokens = splitTemperatureLine(line);
        // Only a line whose tokens convert gives a record.
        ASSERT_NO_THROW(temperatureFromToken(tokens.token1, u"."));
        ASSERT_NO_THROW(temperatureFromToken(tokens.token2, u"."));
        out.write(recordLine(at, tokens));
        written.push_back(tokens);
        ++at.minute;
    }
    out.close();

    const HistoryLoad load = loadHistory(dir.path());
    EXPECT_EQ(load.lines, qsizetype(std::size(lines)));
    EXPECT_EQ(load.skipped, 0);
    ASSERT_EQ(load.records.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(load.records.points()[i].ms, recordMs(2009, 3, 15, 14, int(i), 0));
        EXPECT_EQ(load.records.recordedToken(i, 1), written[i].token1.toLatin1());
        EXPECT_EQ(load.records.recordedToken(i, 2), written[i].token2.toLatin1());
        EXPECT_EQ(load.records.points()[i].tture1, temperatureFromToken(written[i].token1, u"."));
        EXPECT_EQ(load.records.points()[i].tture2, temperatureFromToken(written[i].token2, u"."));
    }
}

TEST(HistoryFiles, NamesOfRunsAndOfKeptFilesOnly)
{
    for (const char* name : {"KX53Data.txt", "KX53d202603070905.txt", "KX53Data-20260307090502.txt",
                             "KX53Data-20260307090502-3.txt", "KX53d202603070905-20260307090502.txt"})
        EXPECT_TRUE(isHistoryFileName(QString::fromLatin1(name))) << name;
    for (const char* name : {"KX53ini.txt", "TmpCopy.txt", "KX53d2026030709.txt", "KX53Data.txt~", "kx53data.txt",
                             "KX53Data-2026.txt", "KX53History-202603070905.csv"})
        EXPECT_FALSE(isHistoryFileName(QString::fromLatin1(name))) << name;
}

// ---- What the plot keeps ----------------------------------------------------

TEST(PlotView, EveryColumnKeepsItsLowestAndHighestReadingOfEachSensor)
{
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    std::vector<HistoryPoint> points;
    for (int i = 0; i < 50'000; ++i) {
        HistoryPoint p;
        p.ms = std::int64_t(i) * 2 * kMinute;
        p.tture1 = 60.0f + noise(random);
        p.tture2 = 50.0f + noise(random);
        points.push_back(p);
    }
    for (int columns : {1, 7, 300, 1000}) {
        PlotRequest request;
        request.span = {points[1234].ms + 17, points[45678].ms};
        request.columns = columns;
        request.gapMs = gapLimitMs(2 * kMinute);
        const PlotView view = plotView(points, request);
        ASSERT_EQ(view.segments.size(), 1u);
        const QList<QPointF>& line1 = view.segments[0].tture1;
        const QList<QPointF>& line2 = view.segments[0].tture2;
        EXPECT_LE(line1.size(), 4 * (columns + 2));
        const double width = double(request.span.to - request.span.from) / columns;
        // Column by column, the lowest and highest of the readings are in the line.
        std::map<long long, std::pair<float, float>> low, high; // per column: sensor 1, sensor 2
        for (const HistoryPoint& p : points) {
            if (p.ms < request.span.from || p.ms > request.span.to)
                continue;
            const long long c = (long long)std::floor(double(p.ms - request.span.from) / width);
            auto [l, inserted] = low.try_emplace(c, p.tture1, p.tture2);
            auto [h, _] = high.try_emplace(c, p.tture1, p.tture2);
            l->second = {std::min(l->second.first, p.tture1), std::min(l->second.second, p.tture2)};
            h->second = {std::max(h->second.first, p.tture1), std::max(h->second.second, p.tture2)};
        }
        auto has = [](const QList<QPointF>& line, float v) {
            return std::any_of(line.begin(), line.end(), [v](const QPointF& q) { return q.y() == double(v); });
        };
        for (const auto& [c, v] : low) {
            EXPECT_TRUE(has(line1, v.first) && has(line2, v.second)) << "column " << c << " of " << columns;
            EXPECT_TRUE(has(line1, high[c].first) && has(line2, high[c].second)) << "column " << c << " of " << columns;
        }
        // The line runs in time order and reaches both edges.
        EXPECT_TRUE(std::is_sorted(line1.begin(), line1.end(), [](auto a, auto b) { return a.x() < b.x(); }));
        EXPECT_LT(line1.front().x(), double(request.span.from));
        EXPECT_GT(line1.back().x(), double(request.span.to));
        EXPECT_EQ(view.readings, std::size_t(45678 - 1234));
    }
}

TEST(PlotView, MissingReadingsBreakTheLineAndColdPeriodsAreFound)
{
    // Readings every 2 minutes for an hour, none for an hour, then another hour;
    // sensor 1 below 50 for the 10 minutes from 00:20 and from 02:40 to the end.
    std::vector<HistoryPoint> points;
    auto add = [&points](int minute, float t1) {
        HistoryPoint p;
        p.ms = minute * kMinute;
        p.tture1 = t1;
        p.tture2 = 70.0f;
        points.push_back(p);
    };
    for (int m = 0; m < 60; m += 2)
        add(m, m >= 20 && m < 30 ? 45.0f : 55.0f);
    for (int m = 120; m <= 180; m += 2)
        add(m, m >= 160 ? 40.0f : 55.0f);

    PlotRequest request;
    request.span = {0, 180 * kMinute};
    request.columns = 900; // far finer than the readings
    request.gapMs = gapLimitMs(2 * kMinute);
    request.threshold = 50;
    PlotView view = plotView(points, request);
    ASSERT_EQ(view.segments.size(), 2u);
    EXPECT_EQ(view.segments[0].tture1.back().x(), double(58 * kMinute));
    EXPECT_EQ(view.segments[1].tture1.front().x(), double(120 * kMinute));
    ASSERT_EQ(view.below.size(), 2u);
    EXPECT_EQ(view.below[0], (TimeSpan{20 * kMinute, 30 * kMinute})); // until the reading that was not below
    EXPECT_EQ(view.below[1].from, 160 * kMinute);
    EXPECT_LE(view.minDegrees, 40.0);
    EXPECT_GE(view.maxDegrees, 70.0);

    // Sensor 2 never goes below; a sensor the data files do not hold shades nothing.
    request.watchedSensor = 2;
    EXPECT_TRUE(plotView(points, request).below.empty());
    request.watchedSensor = 3;
    EXPECT_TRUE(plotView(points, request).below.empty());

    // A gap narrower than a column cannot be seen and leaves the line whole.
    request.columns = 2;
    view = plotView(points, request);
    EXPECT_EQ(view.segments.size(), 1u);
}

// The line breaks where readings are more than twice the usual spacing apart,
// and only there: a reading late by a second more than that starts a new
// stretch, one exactly at it does not. Without a usual spacing nothing breaks.
TEST(PlotView, TheLineBreaksOnlyWhereReadingsAreFurtherApartThanTheGapLimit)
{
    EXPECT_EQ(gapLimitMs(0), 0);
    EXPECT_EQ(gapLimitMs(2 * kMinute), 4 * kMinute);
    EXPECT_EQ(gapLimitMs(10 * kMinute), 20 * kMinute);

    struct Case {
        std::int64_t pauseMs; // between the 10th and the 11th reading, the others 2 minutes apart
        std::int64_t gapMs;
        std::size_t segments;
    };
    const Case cases[] = {
        {4 * kMinute, gapLimitMs(2 * kMinute), 1},
        {4 * kMinute + 1000, gapLimitMs(2 * kMinute), 2},
        {3 * 60 * kMinute, gapLimitMs(2 * kMinute), 2},
        {3 * 60 * kMinute, 0, 1}, // no usual spacing known: one line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pauseMs);
        std::vector<HistoryPoint> points;
        std::int64_t t = 0;
        for (int i = 0; i < 20; ++i) {
            HistoryPoint p;
            p.ms = t;
            p.tture1 = 50.0f + float(i);
            p.tture2 = 40.0f;
            points.push_back(p);
            t += i == 9 ? c.pauseMs : 2 * kMinute;
        }
        PlotRequest request;
        request.span = {0, points.back().ms};
        request.columns = 100'000; // every reading a column of its own
        request.gapMs = c.gapMs;
        const PlotView view = plotView(points, request);
        ASSERT_EQ(view.segments.size(), c.segments);
        std::size_t drawn = 0;
        for (const PlotSegment& segment : view.segments) {
            drawn += std::size_t(segment.tture1.size());
            for (qsizetype i = 1; i < segment.tture1.size() && c.gapMs > 0; ++i)
                EXPECT_LE(segment.tture1[i].x() - segment.tture1[i - 1].x(), double(c.gapMs));
        }
        EXPECT_EQ(drawn, points.size()) << "every reading is on the line";
        if (c.segments == 2) {
            EXPECT_EQ(view.segments[0].tture1.back().x(), double(points[9].ms));
            EXPECT_EQ(view.segments[1].tture1.front().x(), double(points[10].ms));
        }
    }
}

// A sensor without a reading is written as -999: a marker, not a temperature.
// It stays out of the range of degrees, of either sensor, while a real cold
// reading stays in it; readings outside the span, kept only so that the line
// runs to the edges, do not stretch it either.
TEST(PlotView, TheNoReadingMarkerAndReadingsOutsideTheSpanStayOutOfTheRange)
{
    std::vector<HistoryPoint> points;
    auto add = [&points](int minute, float t1, float t2) {
        HistoryPoint p;
        p.ms = minute * kMinute;
        p.tture1 = t1;
        p.tture2 = t2;
        points.push_back(p);
    };
    add(0, 500.0f, -300.0f); // before the span
    add(10, 52.0f, kNoReading);
    add(12, kNoReading, 58.0f);
    add(14, 55.0f, 56.0f);
    add(30, -400.0f, 900.0f); // after the span
    PlotRequest request;
    request.span = {10 * kMinute, 14 * kMinute};
    request.columns = 100;
    request.threshold = 54;
    PlotView view = plotView(points, request);
    EXPECT_EQ(view.readings, 3u);
    // 52 to 58, with the margin of at least a degree on each side.
    EXPECT_EQ(view.minDegrees, 51.0);
    EXPECT_EQ(view.maxDegrees, 59.0);

    // Only markers in the span: the threshold alone makes the range.
    request.span = {12 * kMinute, 12 * kMinute};
    points[2].tture2 = kNoReading;
    view = plotView(points, request);
    EXPECT_EQ(view.minDegrees, 53.0);
    EXPECT_EQ(view.maxDegrees, 55.0);

    // A reading of -40 is a reading.
    points[2].tture1 = -40.0f;
    view = plotView(points, request);
    EXPECT_EQ(view.minDegrees, std::floor(-40.0 - 94 * 0.05));
}

TEST(PlotView, PointerFindsTheNearestReadingButNotAcrossAGap)
{
    std::vector<HistoryPoint> points(3);
    points[0].ms = 0;
    points[1].ms = 2 * kMinute;
    points[2].ms = 60 * kMinute;
    EXPECT_EQ(nearestReading(points, 50'000, 2 * kMinute), 0);
    EXPECT_EQ(nearestReading(points, 70'000, 2 * kMinute), 1);
    EXPECT_EQ(nearestReading(points, 3 * kMinute, 2 * kMinute), 1);
    EXPECT_EQ(nearestReading(points, 30 * kMinute, 2 * kMinute), -1);
    EXPECT_EQ(nearestReading({}, 0, kMinute), -1);
}

TEST(TimeTicks, RoundStepsWithLabelsThatTellTheirTime)
{
    struct Case {
        TimeSpan span;
        const char* firstLabel;
    };
    const std::int64_t end = at(2026, 12, 16, 11, 20);
    const Case cases[] = {
        {{end - 6 * 60 * kMinute, end}, "06:00"},
        {{end - 24 * 60 * kMinute, end}, "12:00"},
        {{end - 7 * 24 * 60 * kMinute, end}, "10 Dec"},
        {{end - 30 * 24 * 60 * kMinute, end}, "23 Nov"}, // weeks from Monday,
        {{end - 365LL * 24 * 60 * kMinute, end}, "Jan 2026"},
        {{at(1990, 6, 1, 0, 0), end}, "1995"},
        {{end - 25 * kMinute, end}, "10:55"},
    };
    for (const Case& c : cases) {
        const std::vector<TimeTick> ticks = timeTicks(c.span, 8);
        ASSERT_FALSE(ticks.empty()) << c.firstLabel;
        EXPECT_LE(ticks.size(), 9u) << c.firstLabel;
        EXPECT_EQ(ticks.front().label, QString::fromLatin1(c.firstLabel));
        QSet<QString> labels;
        for (const TimeTick& t : ticks) {
            EXPECT_GE(t.ms, c.span.from);
            EXPECT_LE(t.ms, c.span.to);
            labels.insert(t.label);
        }
        EXPECT_EQ(labels.size(), qsizetype(ticks.size())) << c.firstLabel; // the axis needs each label once
    }
}

// A mark at midnight says the day, whatever the step, so that the axis tells
// where one day ends; the other marks say the time, with the day once the
// span holds more than one.
TEST(TimeTicks, AMarkAtMidnightCarriesTheDate)
{
    struct Case {
        TimeSpan span;
        QStringList labels;
    };
    const Case cases[] = {
        {{at(2026, 12, 15, 20, 0), at(2026, 12, 16, 8, 0)},
         {"20:00", "22:00", "16 Dec", "02:00", "04:00", "06:00", "08:00"}},
        {{at(2026, 12, 15, 12, 0), at(2026, 12, 17, 12, 0)},
         {"15 Dec 12:00", "15 Dec 18:00", "16 Dec", "16 Dec 06:00", "16 Dec 12:00", "16 Dec 18:00", "17 Dec",
          "17 Dec 06:00", "17 Dec 12:00"}},
        {{at(2026, 12, 31, 23, 0), at(2027, 1, 1, 1, 0)},
         {"23:00", "23:15", "23:30", "23:45", "1 Jan", "00:15", "00:30", "00:45", "01:00"}},
    };
    for (const Case& c : cases) {
        QStringList labels;
        for (const TimeTick& t : timeTicks(c.span, 8))
            labels << t.label;
        EXPECT_EQ(labels, c.labels);
    }
}

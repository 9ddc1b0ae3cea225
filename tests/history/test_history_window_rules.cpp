// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's rules in the history window: each limit set drawn as a line,
// the spans each rule held shaded, and the unit on the axis and in the export.
#include "history/HistoryRecords.h"
#include "history/HistoryWindow.h"
#include "support/Files.h"
#include "watch/Reading.h"

#include <QAreaSeries>
#include <QChart>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

const QString kDegreesC = QStringLiteral("\u00b0C");

struct Spell {
    int fromMinute; // of the day
    int toMinute;
    float value;
};

// A day of readings every 2 minutes from 2026-12-16 00:00: sensor 1 at 55 and
// sensor 2 at 50, but for the spells given.
QByteArray dayWith(const std::vector<Spell>& spells1, const std::vector<Spell>& spells2 = {})
{
    QByteArray file;
    const QDateTime start(QDate(2026, 12, 16), QTime(0, 0), Qt::UTC);
    const auto valueAt = [](const std::vector<Spell>& spells, int minute, float usual) {
        for (const Spell& s : spells)
            if (minute >= s.fromMinute && minute < s.toMinute)
                return s.value;
        return usual;
    };
    for (int minute = 0; minute < 24 * 60; minute += 2) {
        file += start.addSecs(minute * 60).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1() + ' '
            + QByteArray::number(valueAt(spells1, minute, 55.0f), 'f', 1) + ' '
            + QByteArray::number(valueAt(spells2, minute, 50.0f), 'f', 1) + "\r\n";
    }
    return file;
}

int at(int hour, int minute = 0) { return hour * 60 + minute; }

RuleSettings coldAndHot()
{
    RuleSettings rules;
    rules.sensor(1).below = 50.0f;
    rules.sensor(2).above = 60.0f;
    rules.unit = kDegreesC;
    return rules;
}

template <class Series> Series* seriesNamed(const HistoryWindow& w, const QString& name)
{
    for (QAbstractSeries* s : w.plot()->chart()->series())
        if (auto* typed = qobject_cast<Series*>(s); typed && s->name() == name)
            return typed;
    return nullptr;
}

// The dashed lines across the plot: the threshold's and the limits'.
QStringList dashedLines(const HistoryWindow& w)
{
    QStringList names;
    for (QAbstractSeries* s : w.plot()->chart()->series())
        if (auto* line = qobject_cast<QLineSeries*>(s); line && line->pen().style() == Qt::DashLine)
            names << line->name();
    return names;
}

// The shaded bands of one area series, as the times they cover.
std::vector<std::pair<QString, QString>> bandsOf(const QAreaSeries* area)
{
    std::vector<std::pair<QString, QString>> bands;
    if (!area)
        return bands;
    const QList<QPointF> points = area->upperSeries()->points();
    for (qsizetype i = 0; i + 3 < points.size(); i += 4)
        bands.emplace_back(historyTimeText(std::int64_t(points[i].x())),
                           historyTimeText(std::int64_t(points[i + 2].x())));
    return bands;
}

using Bands = std::vector<std::pair<QString, QString>>;

// What the chart shows as text, as it is drawn: titles and legend entries.
QStringList drawnTexts(const HistoryWindow& w)
{
    QStringList texts;
    for (QGraphicsItem* item : w.plot()->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText();
    return texts;
}

class HistoryRulesTest : public ::testing::Test {
protected:
    void SetUp() override { dir = std::make_unique<ScopedWorkDir>(); }
    // Rules told before the files are read are judged with the reading.
    HistoryWindow& open(const std::optional<RuleSettings>& rulesFirst = std::nullopt)
    {
        HistoryWindow::Options o;
        o.folder = dir->path();
        window = std::make_unique<HistoryWindow>(geometry, o);
        if (rulesFirst)
            window->setRules(*rulesFirst);
        window->reload();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->loading(); }, 20000));
        // Shown, so that the bands are drawn at the plot's own width.
        window->resize(900, 520);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->plot()->chart()->plotArea().width() > 500; }, 10000));
        window->showRange(HistoryWindow::Range::Hours24);
        return *window;
    }

    std::unique_ptr<ScopedWorkDir> dir;
    std::optional<WindowGeometry> geometry;
    std::unique_ptr<HistoryWindow> window;
};

} // namespace

TEST_F(HistoryRulesTest, EachLimitSetIsADashedLineInItsSensorsColourAndTheUnitIsOnTheAxis)
{
    writeFile(dir->file("KX53Data.txt"), dayWith({{at(2), at(4), 44.0f}}, {{at(14), at(15), 63.0f}}));
    HistoryWindow& w = open();
    w.setThreshold(1, 30);
    EXPECT_EQ(dashedLines(w), QStringList{QStringLiteral("alarm below 30 (sensor 1)")});

    RuleSettings rules = coldAndHot();
    rules.sensor(2).risePerHour = 5.0f; // a rate: no line
    rules.sensor(4).above = 90.0f;      // not in the data files, but the operator set it
    w.setRules(rules);
    EXPECT_EQ(dashedLines(w),
              (QStringList{QStringLiteral("alarm below 30 \u00b0C (sensor 1)"),
                           QStringLiteral("sensor 1 below 50 \u00b0C"), QStringLiteral("sensor 2 above 60 \u00b0C"),
                           QStringLiteral("sensor 4 above 90 \u00b0C (not in the data files)")}));
    const struct {
        const char* name;
        QColor colour;
        double degrees;
    } lines[] = {{"sensor 1 below 50 \u00b0C", QColor(255, 0, 0), 50.0},
                 {"sensor 2 above 60 \u00b0C", QColor(0, 0, 255), 60.0},
                 {"sensor 4 above 90 \u00b0C (not in the data files)", QColor(128, 128, 128), 90.0}};
    for (const auto& l : lines) {
        SCOPED_TRACE(l.name);
        const QLineSeries* line = seriesNamed<QLineSeries>(w, QString::fromUtf8(l.name));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->pen().color(), l.colour);
        // Across the span shown, and within the range of the axis.
        ASSERT_EQ(line->count(), 2);
        EXPECT_EQ(line->at(0), QPointF(double(w.shownSpan().from), l.degrees));
        EXPECT_EQ(line->at(1), QPointF(double(w.shownSpan().to), l.degrees));
        EXPECT_GE(w.view().maxDegrees, l.degrees);
    }
    auto* axisY = qobject_cast<QValueAxis*>(w.plot()->chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(axisY, nullptr);
    EXPECT_EQ(axisY->titleText(), QStringLiteral("degrees (\u00b0C)"));

    // Rules taken away, and no unit: nothing of them is left, nothing assumed.
    w.setRules(RuleSettings{});
    EXPECT_EQ(dashedLines(w), QStringList{QStringLiteral("alarm below 30 (sensor 1)")});
    EXPECT_EQ(axisY->titleText(), QStringLiteral("degrees"));
    for (QAbstractSeries* s : w.plot()->chart()->series())
        EXPECT_FALSE(qobject_cast<QAreaSeries*>(s) && s->name() != QStringLiteral("below the threshold"))
            << s->name().toStdString();
}

TEST_F(HistoryRulesTest, EachSpanARuleHeldIsABandOverThePlotAtItsTimes)
{
    struct Case {
        const char* what;
        QByteArray file;
        float deadband;
        Bands cold; // sensor 1 below 50
        Bands hot;  // sensor 2 above 60
    };
    const Case cases[] = {
        {"two cold spells and a hot one",
         dayWith({{at(2), at(4), 44.0f}, {at(8), at(9), 46.0f}}, {{at(14), at(15), 63.0f}}),
         0.0f,
         {{"2026-12-16 02:00", "2026-12-16 04:00"}, {"2026-12-16 08:00", "2026-12-16 09:00"}},
         {{"2026-12-16 14:00", "2026-12-16 15:00"}}},
        // Below, then up and down about 50, never up to 52: one cold spell.
        {"a wobble inside the deadband",
         dayWith({{at(2), at(3), 44.0f},
                  {at(3), at(3, 10), 50.5f},
                  {at(3, 10), at(3, 20), 49.0f},
                  {at(3, 20), at(3, 30), 51.5f},
                  {at(3, 30), at(4), 49.5f}}),
         2.0f,
         {{"2026-12-16 02:00", "2026-12-16 04:00"}},
         {}},
        {"the same wobble without a deadband",
         dayWith({{at(2), at(3), 44.0f},
                  {at(3), at(3, 10), 50.5f},
                  {at(3, 10), at(3, 20), 49.0f},
                  {at(3, 20), at(3, 30), 51.5f},
                  {at(3, 30), at(4), 49.5f}}),
         0.0f,
         {{"2026-12-16 02:00", "2026-12-16 03:00"},
          {"2026-12-16 03:10", "2026-12-16 03:20"},
          {"2026-12-16 03:30", "2026-12-16 04:00"}},
         {}},
        {"nothing held", dayWith({}), 0.0f, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir->file("KX53Data.txt"), c.file);
        RuleSettings rules = coldAndHot();
        rules.deadband = c.deadband;
        // Told before the files are read, and after: the same bands.
        for (const bool first : {true, false}) {
            SCOPED_TRACE(first ? "rules told before the reading" : "rules told after it");
            HistoryWindow& w = open(first ? std::optional<RuleSettings>(rules) : std::nullopt);
            if (!first)
                w.setRules(rules);
            const auto* cold = seriesNamed<QAreaSeries>(w, QStringLiteral("sensor 1 below 50 \u00b0C: held"));
            const auto* hot = seriesNamed<QAreaSeries>(w, QStringLiteral("sensor 2 above 60 \u00b0C: held"));
            ASSERT_NE(cold, nullptr);
            ASSERT_NE(hot, nullptr);
            EXPECT_EQ(bandsOf(cold), c.cold);
            EXPECT_EQ(bandsOf(hot), c.hot);
            // Over the plot's whole height, translucent, in the sensor's colour.
            auto* axisY = qobject_cast<QValueAxis*>(w.plot()->chart()->axes(Qt::Vertical).value(0));
            for (const QPointF& p : cold->upperSeries()->points())
                EXPECT_TRUE(p.y() == axisY->min() || p.y() == axisY->max()) << p.y();
            EXPECT_EQ(cold->color().rgb(), QColor(255, 0, 0).rgb());
            EXPECT_EQ(hot->color().rgb(), QColor(0, 0, 255).rgb());
            EXPECT_LT(cold->color().alpha(), 128);
        }
    }
}

// A live reading goes on from where the rules stand: the band follows the
// readings as they come, and is what reading the files again gives.
TEST_F(HistoryRulesTest, LiveReadingsCarryTheBandsOnAsTheFilesWould)
{
    writeFile(dir->file("KX53Data.txt"), dayWith({}));
    HistoryWindow& w = open(coldAndHot());
    w.showRange(HistoryWindow::Range::Hours6);
    EXPECT_TRUE(w.heldShown().empty());
    QByteArray file = readFile(dir->file("KX53Data.txt"));
    const auto live = [&](const char* record) {
        Reading r;
        r.record = QString::fromLatin1(record);
        w.addReading(r);
        file += QByteArray(record) + "\r\n";
    };
    live("2026/12/17 00:00:00 44.0 50.0");
    live("2026/12/17 00:02:00 44.5 61.0");
    ASSERT_EQ(w.heldShown().size(), 2u);
    EXPECT_EQ(w.heldShown()[0],
              (HeldSpan{RuleKind::SensorBelow, 1, {recordMs(2026, 12, 17, 0, 0, 0), recordMs(2026, 12, 17, 0, 2, 0)}}));
    EXPECT_EQ(w.heldShown()[1].rule, RuleKind::SensorAbove);
    EXPECT_EQ(w.heldShown()[1].span.from, recordMs(2026, 12, 17, 0, 2, 0));
    live("2026/12/17 00:04:00 55.0 61.0");
    live("2026/12/17 00:06:00 55.0 50.0");
    // A reading that comes late, among the others, is judged in its place.
    live("2026/12/16 23:59:00 40.0 50.0");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !w.heldShown().empty() && w.heldShown()[0].span.from == recordMs(2026, 12, 16, 23, 59, 0); },
        10000));
    const std::vector<HeldSpan> live6 = w.heldShown();
    ASSERT_EQ(live6.size(), 2u);
    EXPECT_EQ(live6[0].span, TimeSpan({recordMs(2026, 12, 16, 23, 59, 0), recordMs(2026, 12, 17, 0, 4, 0)}));
    EXPECT_EQ(live6[1].span, TimeSpan({recordMs(2026, 12, 17, 0, 2, 0), recordMs(2026, 12, 17, 0, 6, 0)}));

    writeFile(dir->file("KX53Data.txt"), file);
    w.reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.loading(); }, 20000));
    w.showRange(HistoryWindow::Range::Hours6);
    EXPECT_EQ(w.heldShown(), live6);
}

TEST_F(HistoryRulesTest, TheUnitIsInTheExportAndBesideTheReadingUnderThePointer)
{
    writeFile(dir->file("KX53Data.txt"),
              "2026/12/16 10:00:00 21.5 19.2\r\n"
              "2026/12/16 10:02:00 21.4 19.1\r\n");
    HistoryWindow& w = open();
    w.exportCsv(dir->file("plain.csv"));
    EXPECT_TRUE(readFile(dir->file("plain.csv")).startsWith("time,sensor 1,sensor 2\r\n"));

    RuleSettings rules;
    rules.unit = kDegreesC;
    w.setRules(rules);
    w.exportCsv(dir->file("unit.csv"));
    EXPECT_EQ(readFile(dir->file("unit.csv")),
              QByteArray("time,sensor 1 (\u00b0C),sensor 2 (\u00b0C)\r\n"
                         "2026-12-16T10:00:00,21.5,19.2\r\n"
                         "2026-12-16T10:02:00,21.4,19.1\r\n"));
    // A unit with a comma keeps its column.
    rules.unit = QStringLiteral("deg, \"C\"");
    w.setRules(rules);
    w.exportCsv(dir->file("comma.csv"));
    EXPECT_TRUE(readFile(dir->file("comma.csv"))
                    .startsWith("time,\"sensor 1 (deg, \"\"C\"\")\",\"sensor 2 (deg, \"\"C\"\")\"\r\n"))
        << readFile(dir->file("comma.csv")).constData();

    rules.unit = kDegreesC;
    w.setRules(rules);
    w.zoomTo({recordMs(2026, 12, 16, 9, 55, 0), recordMs(2026, 12, 16, 10, 5, 0)});
    const QPoint point = w.plot()->positionOf(QPointF(double(recordMs(2026, 12, 16, 10, 0, 0)), 21.5));
    QTest::mouseMove(w.plot()->viewport(), point);
    EXPECT_EQ(w.pointerText(), QStringLiteral("2026-12-16 10:00   sensor 1: 21.5 \u00b0C   sensor 2: 19.2 \u00b0C"));
}

// The chart lays out its texts as rich text: a unit is drawn as typed, never
// taken for markup.
TEST_F(HistoryRulesTest, AUnitIsDrawnAsTextNotAsMarkup)
{
    writeFile(dir->file("KX53Data.txt"), dayWith({{at(2), at(4), 44.0f}}));
    HistoryWindow& w = open();
    RuleSettings rules = coldAndHot();
    rules.unit = QStringLiteral("<b>K&amp;");
    w.setRules(rules);
    QStringList texts;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            texts = drawnTexts(w);
            return texts.contains(QStringLiteral("degrees (<b>K&amp;)"))
                && texts.contains(QStringLiteral("sensor 1 below 50 <b>K&amp;"))
                && texts.contains(QStringLiteral("sensor 1 below 50 <b>K&amp;: held"));
        },
        10000))
        << texts.join(u'|').toStdString();
}

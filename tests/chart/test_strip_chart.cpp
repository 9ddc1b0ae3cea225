// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart/StripChart.h"

#include <QFontMetrics>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kx53;

namespace {

// The expected rows and columns below are tied to this size: with height 309 the rows run from 0
// to 308, which corresponds to whole degrees from 259 down to -49.
constexpr int kWidth = 389;
constexpr int kHeight = 309;

const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);
const QColor kTeal(0, 128, 128);
// Has the same value as kBlue. The caption test relies on this being pure blue, because its check
// on blended pixels holds for no other kind of colour.
const QColor kTextColor(0, 0, 255);

// Fills the array with kNoReading, since a value-initialised Ttures holds zeros, and those are
// plotted as real readings of 0 degrees.
Ttures noReadings()
{
    Ttures t;
    t.fill(kNoReading);
    return t;
}

// Sensors are numbered from 1, so the number is used directly as the index.
Ttures sensor(int number, float temperature)
{
    Ttures t = noReadings();
    t[number] = temperature;
    return t;
}

class StripChartTest : public ::testing::Test {
protected:
    void SetUp() override { chart.setUp(kWidth, kHeight); }

    // Keep x and y inside the bitmap. Outside it Qt returns an invalid colour, which differs from
    // white, so marksInColumn would report a mark in each row of such a column.
    QColor pixel(int x, int y) const { return chart.Bitmap.pixelColor(x, y); }

    // Rows of one column that are not white, as (row, colour).
    std::vector<std::pair<int, QColor>> marksInColumn(int x) const
    {
        std::vector<std::pair<int, QColor>> marks;
        for (int y = 0; y < kHeight; ++y) {
            if (pixel(x, y) != kWhite)
                marks.emplace_back(y, pixel(x, y));
        }
        return marks;
    }

    // Dirties a column before a plot, so that finding it white afterwards proves the erase line
    // passed; on a fresh chart it would be white anyway.
    void paintColumn(int x, const QColor& color)
    {
        for (int y = 0; y < kHeight; ++y)
            chart.Bitmap.setPixelColor(x, y, color);
    }

    void plot(const Ttures& t) { chart.PlotReadings(t, kTextColor); }

    StripChart chart;
};

} // namespace

TEST_F(StripChartTest, SetUpGivesAWhiteChartAndTheSensorColours)
{
    EXPECT_EQ(chart.GraphWidth, kWidth);
    EXPECT_EQ(chart.GraphHeight, kHeight);
    EXPECT_EQ(chart.EraseLead, 25);
    EXPECT_EQ(chart.PenColumn, 0);
    EXPECT_EQ(chart.EraseColumn, 25);
    EXPECT_EQ(chart.Bitmap.format(), QImage::Format_RGB32);
    EXPECT_EQ(chart.Bitmap.size(), QSize(kWidth, kHeight));
    QImage white(kWidth, kHeight, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_EQ(chart.Bitmap, white);

    const QColor expected[]
        = {kRed, kBlue, kBlack, QColor(128, 128, 128), QColor(128, 128, 0), QColor(0, 128, 0), kTeal};
    // Sensors count from 1 but the expected array from 0, hence the shift by one.
    for (int s = 1; s <= 7; ++s)
        EXPECT_EQ(chart.SensorColors[s], expected[s - 1]) << "sensor " << s;
    EXPECT_FALSE(chart.isTooNarrow());
}

// The boundary is inclusive: width 25 equals the erase lead and counts as too narrow, width 26
// does not. The same object is set up again each time, so the answer must follow the latest size.
TEST(StripChartSetUp, NarrowWhenNoWiderThanTheEraseLead)
{
    StripChart chart;
    chart.setUp(25, 100);
    EXPECT_TRUE(chart.isTooNarrow());
    chart.setUp(26, 100);
    EXPECT_FALSE(chart.isTooNarrow());
    chart.setUp(0, 0);
    EXPECT_TRUE(chart.isTooNarrow());
}

TEST_F(StripChartTest, TtureToYRoundsHalvesToEven)
{
    struct Case {
        float t;
        std::optional<qint32> row;
    };
    // The row is the height minus 50 minus the rounded temperature. For example 20.5 rounds to 20
    // and gives 309 - 70 = 239, while 21.5 rounds to 22 and gives 237. A row off the chart is
    // still returned, as -41 is for 300 degrees; an empty result means the number cannot be held
    // in 32 bits.
    const Case cases[] = {
        {20.5f, kHeight - 70},
        {21.5f, kHeight - 72},
        {0.0f, kHeight - 50},
        {-2.5f, kHeight - 48},
        {0.5f, kHeight - 50},
        {-0.5f, kHeight - 50},
        {1.5f, kHeight - 52},
        {20.4f, kHeight - 70},
        {20.6f, kHeight - 71},
        {259.0f, 0},
        {-49.0f, kHeight - 1},
        {300.0f, kHeight - 350},
        {2147483520.0f, kHeight - 2147483520 - 50}, // largest float below 2^31
        {2147483648.0f, {}},                        // 2^31 does not fit
        {-2147483648.0f, {}},                       // fits, but the row does not
        {std::numeric_limits<float>::infinity(), {}},
        {std::numeric_limits<float>::quiet_NaN(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chart.TtureToY(c.t), c.row) << c.t;
}

TEST_F(StripChartTest, FirstCallDrawsColumnZeroAndErasesColumnTwentyFive)
{
    paintColumn(25, kBlack);
    Ttures t = noReadings();
    t[1] = 20.5f;
    t[2] = 21.5f;
    t[3] = 0.0f;
    plot(t);

    // Listed from top to bottom, as marksInColumn scans: rows 237, 239 and 259. The warmest sensor
    // therefore comes first, whatever its number.
    const std::vector<std::pair<int, QColor>> expected{
        {kHeight - 72, kBlue}, {kHeight - 70, kRed}, {kHeight - 50, kBlack}};
    EXPECT_EQ(marksInColumn(0), expected);
    EXPECT_TRUE(marksInColumn(25).empty());
    EXPECT_EQ(chart.PenColumn, 1);
    EXPECT_EQ(chart.EraseColumn, 26);

    paintColumn(26, kBlack);
    plot(sensor(1, 10.0f));
    EXPECT_EQ(marksInColumn(1), (std::vector<std::pair<int, QColor>>{{kHeight - 60, kRed}}));
    EXPECT_TRUE(marksInColumn(26).empty());
}

// Both columns count modulo 390, one more than the width, so each spends one call in column 389,
// just off the bitmap. The erase column stays 25 ahead of the pen throughout.
TEST_F(StripChartTest, ColumnsWrapAfterTheColumnOffTheChart)
{
    // Temperature 100 of sensor 1 marks row 159 red in every column drawn.
    const Ttures marker = sensor(1, 100.0f);
    const int markerRow = kHeight - 150;
    for (int call = 1; call <= kWidth; ++call) {
        plot(marker);
        // The width plus one is added before the remainder because the difference turns negative
        // once the erase column has wrapped: after call 389 the columns are 24 and 389, and 24 -
        // 389 + 390 is 25.
        EXPECT_EQ((chart.EraseColumn - chart.PenColumn + kWidth + 1) % (kWidth + 1), 25) << "call " << call;
    }
    EXPECT_EQ(chart.PenColumn, kWidth);
    EXPECT_EQ(pixel(kWidth - 1, markerRow), kRed);
    // Call 389 erased column 23, so the mark drawn here by call 25 is still present, and the next
    // call is the one that removes it.
    EXPECT_EQ(pixel(24, markerRow), kRed);

    // The 390th call draws just off the bitmap, and its erase line takes column 24.
    const QImage before = chart.Bitmap;
    plot(sensor(2, 120.0f));
    EXPECT_EQ(chart.PenColumn, 0);
    EXPECT_EQ(chart.EraseColumn, 25);
    for (int x = 0; x < kWidth; ++x)
        EXPECT_NE(pixel(x, kHeight - 170), kBlue) << x;
    EXPECT_TRUE(marksInColumn(24).empty());
    QImage expected = before;
    for (int y = 0; y < kHeight; ++y)
        expected.setPixelColor(24, y, kWhite);
    // Comparing whole images also shows that drawing the caption again leaves its pixels as they
    // were.
    EXPECT_EQ(chart.Bitmap, expected);

    // The next call starts again at column 0 with the erase line at 25.
    paintColumn(25, kBlack);
    plot(sensor(2, 120.0f));
    EXPECT_EQ(pixel(0, kHeight - 170), kBlue);
    EXPECT_TRUE(marksInColumn(25).empty());
    EXPECT_EQ(chart.PenColumn, 1);
    EXPECT_EQ(chart.EraseColumn, 26);
}

// 20.4 and 19.6 both round to 20 and meet in row 239. The higher-numbered sensor is the one left
// visible, so the drawing order of the sensors matters.
TEST_F(StripChartTest, SharedPixelShowsTheHighestSensor)
{
    Ttures t = noReadings();
    t[1] = 20.4f;
    t[2] = 19.6f;
    plot(t);
    EXPECT_EQ(marksInColumn(0), (std::vector<std::pair<int, QColor>>{{kHeight - 70, kBlue}}));

    plot(Ttures{}); // never parsed: all seven at 0 degrees
    EXPECT_EQ(marksInColumn(1), (std::vector<std::pair<int, QColor>>{{kHeight - 50, kTeal}}));
}

TEST_F(StripChartTest, PointsOffTheChartOrWithoutReadingAreLeftOut)
{
    StripChart reference;
    reference.setUp(kWidth, kHeight);
    // The reference is plotted once rather than left blank, so that it carries the same caption as
    // the charts compared with it.
    reference.PlotReadings(noReadings(), kTextColor);

    // 260 gives row -1 and -50 gives row 309, each one step outside the chart, while 3.0e9 has no
    // row at all. Both columns must still advance, so a missing point leaves a gap in time.
    for (float t : {300.0f, 260.0f, -50.0f, 3.0e9f, kNoReading}) {
        StripChart c;
        c.setUp(kWidth, kHeight);
        c.PlotReadings(sensor(1, t), kTextColor);
        EXPECT_EQ(c.Bitmap, reference.Bitmap) << t;
        EXPECT_EQ(c.PenColumn, 1) << t;
        EXPECT_EQ(c.EraseColumn, 26) << t;
    }

    // Just inside the top and bottom rows.
    Ttures edge = noReadings();
    edge[4] = 259.0f;
    edge[6] = -49.0f;
    plot(edge);
    EXPECT_EQ(marksInColumn(0),
              (std::vector<std::pair<int, QColor>>{{0, QColor(128, 128, 128)}, {kHeight - 1, QColor(0, 128, 0)}}));
}

TEST_F(StripChartTest, CaptionDrawnOpaqueInTheTextColour)
{
    const QFont font = StripChart::captionFont();
    EXPECT_EQ(font.pointSize(), 10);
    const QFontMetrics metrics(font, &chart.Bitmap);
    // The cell starts at column 30 and 20 rows above the bottom, and its size comes from the font
    // metrics, so the test does not depend on which font is installed.
    const QRect cell(QPoint(30, kHeight - 20),
                     QSize(metrics.horizontalAdvance(StripChart::caption()), metrics.height()));
    // Stops here if the caption measures too narrow, as the ink count at the end would then mean
    // little.
    ASSERT_GT(cell.width(), 100);

    // Black underneath the caption and around it: the caption must cover the
    // one and leave the other.
    for (int x = 20; x < kWidth; ++x)
        for (int y = kHeight - 25; y < kHeight; ++y)
            chart.Bitmap.setPixelColor(x, y, kBlack);
    // Left at 25, the erase line would whiten a column inside the black area but outside the cell,
    // and the check for untouched black would fail. Column 5 lies left of the painted area.
    chart.EraseColumn = 5; // keep the erase line out of the way
    plot(noReadings());

    int inked = 0;
    for (int x = 20; x < kWidth; ++x) {
        for (int y = kHeight - 25; y < kHeight; ++y) {
            const QColor c = pixel(x, y);
            if (!cell.contains(x, y)) {
                EXPECT_EQ(c, kBlack) << x << "," << y;
                continue;
            }
            if (c == kWhite)
                continue;
            ++inked;
            // Letters blend the text colour into white: red and green equal,
            // blue full. A black pixel left would show the white was not laid.
            EXPECT_EQ(c.blue(), 255) << x << "," << y;
            EXPECT_EQ(c.red(), c.green()) << x << "," << y;
        }
    }
    // A cell that was merely filled with white would pass the colour checks above, so this count
    // is what shows that letters were drawn.
    EXPECT_GT(inked, 100);
}

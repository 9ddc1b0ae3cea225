// SPDX-License-Identifier: GPL-3.0-or-later
// The history window: the folder's data files read off the window's thread,
// live readings, ranges and zoom, the pointer, export, and where it opens from.
#include "core/Failure.h"
#include "history/HistoryRecords.h"
#include "history/HistoryWindow.h"
#include "support/Files.h"
#include "watch/Reading.h"

#include <QCategoryAxis>
#include <QChart>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

constexpr std::int64_t kMinute = 60'000;

// A day of readings every 2 minutes from 2026-12-15 12:00, with a cold night:
// sensor 1 below 50 from 02:00 to 04:00.
QByteArray dayOfReadings()
{
    QByteArray file;
    const QDateTime start(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
    for (int i = 0; i < 720; ++i) {
        const QDateTime t = start.addSecs(i * 120);
        const double hours = i / 30.0;
        const bool cold = hours >= 14.0 && hours < 16.0;
        const double t1 = cold ? 46.0 + (i % 7) * 0.3 : 60.0 + 8.0 * std::sin(hours / 24.0 * 6.283);
        file += t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1() + ' ' + QByteArray::number(t1, 'f', 1)
            + ' ' + QByteArray::number(t1 - 4.0, 'f', 1) + "\r\n";
    }
    return file;
}

Reading liveReading(const char* record)
{
    Reading r;
    r.record = QString::fromLatin1(record);
    return r;
}

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override { dir = std::make_unique<ScopedWorkDir>(); }
    HistoryWindow& open()
    {
        HistoryWindow::Options o;
        o.folder = dir->path();
        window = std::make_unique<HistoryWindow>(geometry, o);
        window->reload();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->loading(); }, 20000));
        return *window;
    }

    std::unique_ptr<ScopedWorkDir> dir;
    std::optional<WindowGeometry> geometry;
    std::unique_ptr<HistoryWindow> window;
};

} // namespace

TEST_F(HistoryWindowTest, ADayWithAColdNightShowsTheThresholdAndThePeriodBelowIt)
{
    writeFile(dir->file("KX53Data.txt"), dayOfReadings());
    HistoryWindow& w = open();
    w.setThreshold(1, 50);
    w.showRange(HistoryWindow::Range::Hours24);

    EXPECT_EQ(w.records().size(), 720u);
    EXPECT_EQ(w.view().readings, 720u); // the newest reading and the 24 hours before it
    EXPECT_EQ(w.gapMs(), 4 * kMinute);
    ASSERT_EQ(w.view().below.size(), 1u);
    EXPECT_EQ(historyTimeText(w.view().below[0].from), QStringLiteral("2026-12-16 02:00"));
    EXPECT_EQ(historyTimeText(w.view().below[0].to), QStringLiteral("2026-12-16 04:00"));
    EXPECT_LE(w.view().minDegrees, 42.0);
    const QString status = w.statusText();
    EXPECT_TRUE(
        status.startsWith(QStringLiteral("720 readings from 1 data file, 2026-12-15 12:00 to 2026-12-16 11:58")))
        << status.toStdString();
    // Watching the second sensor, which stays above 40, nothing is shaded at 40.
    w.setThreshold(2, 40);
    EXPECT_TRUE(w.view().below.empty());
}

TEST_F(HistoryWindowTest, ALiveReadingAppearsAtOnceAndTheViewKeepsTheNewestInSight)
{
    writeFile(dir->file("KX53Data.txt"), dayOfReadings());
    HistoryWindow& w = open();
    w.showRange(HistoryWindow::Range::Hours6);
    const std::size_t before = w.view().readings;

    w.addReading(liveReading("2026/12/16 12:00:00 61.5 57.5"));
    EXPECT_EQ(w.records().size(), 721u);
    EXPECT_EQ(w.shownSpan().to, recordMs(2026, 12, 16, 12, 0, 0));
    EXPECT_EQ(w.view().readings, before); // one came in at the right, one left at the left
    EXPECT_EQ(w.records().points().back().tture1, 61.5f);
    // The same reading once more (it reached the file too) is not a second reading.
    w.addReading(liveReading("2026/12/16 12:00:00 61.5 57.5"));
    EXPECT_EQ(w.records().size(), 721u);
    // One whose date-time was not composed has no place in time.
    w.addReading(liveReading("0/00/00 00:00:00 61.5 57.5"));
    EXPECT_EQ(w.records().size(), 721u);

    // Zoomed into the morning, the view stays where the operator put it.
    const TimeSpan morning{recordMs(2026, 12, 16, 6, 0, 0), recordMs(2026, 12, 16, 8, 0, 0)};
    w.zoomTo(morning);
    w.addReading(liveReading("2026/12/16 12:02:00 61.4 57.4"));
    EXPECT_EQ(w.shownSpan(), morning);
    EXPECT_EQ(w.records().size(), 722u);
}

TEST_F(HistoryWindowTest, ReadingsThatComeWhileTheFilesAreReadAreKept)
{
    writeFile(dir->file("KX53Data.txt"), dayOfReadings());
    HistoryWindow::Options o;
    o.folder = dir->path();
    HistoryWindow w(geometry, o);
    w.reload();
    w.addReading(liveReading("2026/12/16 12:00:00 61.5 57.5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.loading(); }, 20000));
    EXPECT_EQ(w.records().size(), 721u);
}

TEST_F(HistoryWindowTest, BadFilesGiveAWindowThatShowsWhatIsValidAndCountsTheRest)
{
    QByteArray bad = "2026/12/16 10:00:00 55.0 51.0\r\n";
    bad += QByteArray(10 * 1024 * 1024, 'x') + "\r\n"; // a 10 MB line
    static const char binary[] = "\x00\x01\x02\xff\xfe garbage\r\n";
    bad += QByteArray(binary, sizeof binary - 1);                             // binary bytes
    bad += "2026/12/16 10:02:00 55.0\r\n2026/12/16 10:02:00 55.0 51.0 1\r\n"; // wrong number of fields
    bad += "2026/12/16 09:58:00 54.0 50.0\r\n";                               // out of order
    bad += "2026/12/16 10:04:00 5";                                           // being written
    writeFile(dir->file("KX53Data.txt"), bad);
    writeFile(dir->file("KX53d202612160800.txt"), QByteArray(200'000, '\xff')); // no line at all
    HistoryWindow& w = open();
    w.showRange(HistoryWindow::Range::All);
    EXPECT_EQ(w.records().size(), 2u);
    EXPECT_TRUE(w.statusText().contains(QStringLiteral("6 lines skipped"))) << w.statusText().toStdString();
    EXPECT_TRUE(w.statusText().contains(QStringLiteral("2 readings from 2 data files")));
}

TEST_F(HistoryWindowTest, DraggingOverThePlotZoomsAndBackReturns)
{
    writeFile(dir->file("KX53Data.txt"), dayOfReadings());
    HistoryWindow& w = open();
    w.resize(900, 520);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.showRange(HistoryWindow::Range::Hours24);
    const TimeSpan day = w.shownSpan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.plot()->chart()->plotArea().width() > 100; }, 10000));

    const QRectF area = w.plot()->chart()->plotArea();
    QWidget* viewport = w.plot()->viewport();
    const QPoint from
        = w.plot()->mapFromScene(w.plot()->chart()->mapToScene(area.left() + area.width() * 0.5, area.center().y()));
    const QPoint to
        = w.plot()->mapFromScene(w.plot()->chart()->mapToScene(area.left() + area.width() * 0.75, area.center().y()));
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);

    ASSERT_TRUE(w.zoomed());
    const std::int64_t quarter = (day.to - day.from) / 4;
    EXPECT_NEAR(double(w.shownSpan().from), double(day.from + 2 * quarter), double(quarter) / 50);
    EXPECT_NEAR(double(w.shownSpan().to), double(day.from + 3 * quarter), double(quarter) / 50);
    EXPECT_LT(w.view().readings, 200u);

    // The value under the pointer: the reading nearest to it, as recorded.
    QTest::mouseMove(viewport, from);
    const std::ptrdiff_t near
        = nearestReading(w.records().points(), std::int64_t(w.plot()->valueAt(from).x()), 2 * kMinute);
    ASSERT_GE(near, 0);
    const HistoryPoint& p = w.records().points()[std::size_t(near)];
    EXPECT_EQ(w.pointerText(),
              QStringLiteral("%1   sensor 1: %2   sensor 2: %3")
                  .arg(historyTimeText(p.ms), QString::fromLatin1(w.records().recordedToken(std::size_t(near), 1)),
                       QString::fromLatin1(w.records().recordedToken(std::size_t(near), 2))));

    w.findChild<QPushButton*>(QStringLiteral("buBack"))->click();
    EXPECT_FALSE(w.zoomed());
    EXPECT_EQ(w.shownSpan(), day);
}

TEST_F(HistoryWindowTest, ExportsTheShownSpanAsCsvAsRecordedAndAsAPicture)
{
    writeFile(dir->file("KX53Data.txt"),
              "2026/12/16 10:00:00 21,50 +19.2\r\n"
              "2026/12/16 10:02:00 21.4 19.1\r\n"
              "2026/12/16 10:04:00 21.3 19.0\r\n"
              "2026/12/16 10:10:00 21.2 18.9\r\n");
    HistoryWindow& w = open();
    w.zoomTo({recordMs(2026, 12, 16, 10, 0, 0), recordMs(2026, 12, 16, 10, 5, 0)});
    w.exportCsv(dir->file("shown.csv"));
    EXPECT_EQ(readFile(dir->file("shown.csv")),
              QByteArray("time,sensor 1,sensor 2\r\n"
                         "2026-12-16T10:00:00,\"21,50\",+19.2\r\n"
                         "2026-12-16T10:02:00,21.4,19.1\r\n"
                         "2026-12-16T10:04:00,21.3,19.0\r\n"))
        << readFile(dir->file("shown.csv")).constData();
    w.resize(700, 400);
    w.exportPng(dir->file("shown.png"));
    const QImage picture(dir->file("shown.png"));
    EXPECT_EQ(picture.size(), w.plot()->size());
    EXPECT_THROW(w.exportCsv(dir->file("no-such-folder/shown.csv")), Failure);
}

// The Save buttons ask in a dialog modal to the window that returns at once:
// the click is over before the operator has chosen, and the file chosen is
// then written.
TEST_F(HistoryWindowTest, TheSaveButtonsAskInADialogAndTheClickReturnsAtOnce)
{
    writeFile(dir->file("KX53Data.txt"),
              "2026/12/16 10:00:00 21.5 19.2\r\n"
              "2026/12/16 10:02:00 21.4 19.1\r\n");
    HistoryWindow& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const struct {
        const char* button;
        const char* file;
    } cases[] = {{"buSaveCsv", "picked.csv"}, {"buSavePng", "picked.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Were the dialog to run a loop of its own inside the click, this
        // would end it, and the click would be seen to have waited.
        bool endedInsideTheClick = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            endedInsideTheClick = true;
            for (QFileDialog* d : w.findChildren<QFileDialog*>())
                d->reject();
        });
        guard.start(10000);
        w.findChild<QPushButton*>(QLatin1String(c.button))->click();
        guard.stop();
        ASSERT_FALSE(endedInsideTheClick);
        auto* dialog = w.findChild<QFileDialog*>(QStringLiteral("saveDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(dialog->selectedFiles().value(0).startsWith(dir->path() + QStringLiteral("/KX53History-")))
            << dialog->selectedFiles().value(0).toStdString();
        dialog->selectFile(dir->file(QLatin1String(c.file)));
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own, as its Save button
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(dir->file(QLatin1String(c.file))).size() > 0; }, 10000));
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("laPointer"))->text(),
                  QStringLiteral("Saved ") + dir->file(QLatin1String(c.file)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChild<QFileDialog*>() == nullptr; }, 10000));
    }
    EXPECT_FALSE(QImage(dir->file("picked.png")).isNull());
}

// The window as it opens, on the default range: its CSV holds every reading in
// view, the newest and the one exactly 24 hours before it included.
TEST_F(HistoryWindowTest, TheDefaultViewsCsvHoldsTheNewestReadingAndTheOneADayBefore)
{
    writeFile(dir->file("KX53Data.txt"),
              "2026/12/15 11:56:00 10.0 10.0\r\n" // a day and two minutes before the newest: not in view
              "2026/12/15 11:58:00 11.0 11.0\r\n"
                  + dayOfReadings());
    HistoryWindow& w = open();
    ASSERT_EQ(w.range(), HistoryWindow::Range::Hours24);
    w.exportCsv(dir->file("default.csv"));
    const QList<QByteArray> lines = readFile(dir->file("default.csv")).split('\n');
    ASSERT_EQ(lines.size(), 1 + 721 + 1) << "the header, the readings, and nothing after the last line end";
    EXPECT_EQ(lines[1], QByteArray("2026-12-15T11:58:00,11.0,11.0\r"));
    EXPECT_TRUE(lines[721].startsWith("2026-12-16T11:58:00,")) << lines[721].constData();
    EXPECT_EQ(w.view().readings, 721u);
}

// Drawn, a stretch without readings is a gap between two lines, not a line
// across it; the time axis names the day at midnight.
TEST_F(HistoryWindowTest, ThePlotLeavesAGapWhereReadingsAreMissingAndNamesTheDayAtMidnight)
{
    // Every 2 minutes from 21:00 to 03:00, none from 23:02 to 23:38.
    QByteArray file;
    const QDateTime start(QDate(2026, 12, 15), QTime(21, 0), Qt::UTC);
    for (int minute = 0; minute <= 6 * 60; minute += 2)
        if (minute <= 120 || minute >= 160)
            file += start.addSecs(minute * 60).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1()
                + " 60.0 50.0\r\n";
    writeFile(dir->file("KX53Data.txt"), file);
    HistoryWindow& w = open();
    w.resize(900, 520);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.showRange(HistoryWindow::Range::Hours6);
    ASSERT_EQ(w.gapMs(), 4 * kMinute);

    std::vector<std::pair<double, double>> lines; // first and last time of each drawn line of sensor 1
    for (QAbstractSeries* s : w.plot()->chart()->series()) {
        auto* line = qobject_cast<QLineSeries*>(s);
        if (!line || line->name() != QStringLiteral("sensor 1") || line->count() == 0)
            continue;
        for (int i = 1; i < line->count(); ++i)
            EXPECT_LE(line->at(i).x() - line->at(i - 1).x(), double(w.gapMs())) << "a line across missing readings";
        lines.emplace_back(line->at(0).x(), line->at(line->count() - 1).x());
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, double(recordMs(2026, 12, 15, 23, 0, 0)));
    EXPECT_EQ(lines[1].first, double(recordMs(2026, 12, 15, 23, 40, 0)));

    auto* axis = qobject_cast<QCategoryAxis*>(w.plot()->chart()->axes(Qt::Horizontal).value(0));
    ASSERT_NE(axis, nullptr);
    const QStringList labels = axis->categoriesLabels();
    ASSERT_TRUE(labels.contains(QStringLiteral("16 Dec"))) << labels.join(u' ').toStdString();
    EXPECT_EQ(axis->endValue(QStringLiteral("16 Dec")), double(recordMs(2026, 12, 16, 0, 0, 0)));
}

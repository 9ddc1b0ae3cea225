// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The history window: both temperatures of every data file in the folder
// against the site's date-time, the threshold as a line and the periods below
// it shaded, the operator's limits as lines and the times each of the
// operator's rules held shaded, a gap in the line where readings are missing,
// and the value under the pointer. The files are read on a thread of their own; live readings go
// in as they come. Its geometry lives outside it, as the log windows' does, so
// that the settings file can fill it before the window exists.
#include "core/WindowGeometry.h"
#include "history/HistoryRecords.h"
#include "history/HistoryRules.h"
#include "history/HistoryView.h"
#include "history/HistoryWindowInterface.h"

#include <QChartView>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QAbstractSeries;
class QAreaSeries;
class QButtonGroup;
class QCategoryAxis;
class QChart;
class QLabel;
class QLineSeries;
class QPushButton;
class QRubberBand;
class QScatterSeries;
class QThread;
class QTimer;
class QValueAxis;

namespace kx53 {

struct Reading;

// The plot: a chart view that tells where the pointer is and which span of
// time was dragged over, and leaves the zooming to the window, which draws
// the span anew from the readings.
class HistoryPlot : public QChartView {
    Q_OBJECT
public:
    explicit HistoryPlot(QChart* chart, QWidget* parent = nullptr);
    // The value at a point of the view, x in milliseconds, y in degrees.
    QPointF valueAt(QPoint viewPosition) const;
    // The view's x position of a time, for tests and the pointer.
    QPoint positionOf(QPointF value) const;

Q_SIGNALS:
    void pointerAt(QPointF value);
    void pointerLeft();
    void spanDragged(double fromMs, double toMs);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRubberBand* m_band = nullptr;
    std::optional<QPoint> m_dragFrom;
};

class HistoryWindow : public HistoryWindowInterface {
    Q_OBJECT
public:
    enum class Range { Hours6, Hours24, Days7, Days30, All };

    struct Options {
        QString folder = QStringLiteral(".");
        HistoryLimits limits;
    };

    HistoryWindow(std::optional<WindowGeometry>& geometry, const Options& options);
    explicit HistoryWindow(std::optional<WindowGeometry>& geometry);
    ~HistoryWindow() override;

    // Reads the folder's data files again, on a thread of their own.
    void reload();
    bool loading() const { return m_loadThread != nullptr; }

    // A reading as the watch tells it: shown at once (kept until the files
    // have been read when they are still being read).
    void addReading(const Reading& reading) override;

    // The watched sensor and the threshold the alarm rule uses.
    void setThreshold(int watchedSensor, int alarmBelow) override;
    // The operator's rules and the unit: the limits drawn, the spans shaded.
    void setRules(const RuleSettings& rules) override;
    const RuleSettings& rules() const { return m_rules; }
    // The unit as shown; empty when none is set.
    const QString& unit() const { return m_unit; }
    // The spans the plot shades, as heldInView gives them for the shown span.
    const std::vector<HeldSpan>& heldShown() const { return m_heldShown; }

    void showRange(Range range);
    Range range() const { return m_range; }
    void zoomTo(TimeSpan span);
    void zoomBack();
    bool zoomed() const { return !m_zoomStack.empty(); }
    TimeSpan shownSpan() const { return m_span; }

    const HistoryRecords& records() const { return m_records; }
    const PlotView& view() const { return m_view; }
    QString statusText() const;
    QString pointerText() const;
    HistoryPlot* plot() const { return m_plot; }
    std::int64_t gapMs() const { return m_gapMs; }

    // The shown span: the plot as a picture, the readings as CSV (the time in
    // ISO 8601, the temperatures as recorded). Throw Failure when the file
    // cannot be written.
    void exportPng(const QString& path);
    void exportCsv(const QString& path);

    // Outer geometry: position of the frame's corner, size with the frame.
    WindowGeometry outerGeometry() const;

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct LoadJob;

    void createControls();
    void createChart();
    void connectHandlers();
    void finishLoad(const std::shared_ptr<LoadJob>& job);
    void cancelLoad();
    void setSpan(TimeSpan span);
    TimeSpan spanOf(Range range) const;
    void redraw();
    void scheduleRedraw();
    QLineSeries* lineOf(std::vector<QLineSeries*>& pool, std::size_t index, const QColor& colour, const QString& name);
    void createRuleSeries();
    void arrangeSeries();
    void addToChart(QAbstractSeries* series, bool inLegend);
    void judgeRules();
    void drawRules();
    void updateAxes();
    void updateStatus();
    void showPointer(QPointF value);
    void hidePointer();
    void askAndExport(bool png);
    int plotColumns() const;

    std::optional<WindowGeometry>& m_geometry;
    Options m_options;
    HistoryRecords m_records;
    std::int64_t m_gapMs = 0;
    PlotView m_view;
    TimeSpan m_span;
    Range m_range = Range::Hours24;
    std::vector<TimeSpan> m_zoomStack;
    int m_watchedSensor = 1;
    int m_alarmBelow = 58;
    RuleSettings m_rules;
    QString m_unit;
    RuleSpans m_ruleSpans;
    std::vector<HeldSpan> m_heldShown;
    bool m_placed = false;

    // The last load's counts, for the status line.
    QStringList m_files;
    QStringList m_unreadable;
    std::int64_t m_skipped = 0;
    bool m_everLoaded = false;

    std::shared_ptr<LoadJob> m_job;
    QThread* m_loadThread = nullptr;
    std::vector<QByteArray> m_liveWhileLoading;

    QButtonGroup* m_ranges = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_savePng = nullptr;
    QPushButton* m_saveCsv = nullptr;
    QPushButton* m_reload = nullptr;
    QLabel* m_pointer = nullptr;
    QLabel* m_status = nullptr;
    HistoryPlot* m_plot = nullptr;
    QChart* m_chart = nullptr;
    QCategoryAxis* m_axisX = nullptr;
    QValueAxis* m_axisY = nullptr;
    QAreaSeries* m_belowArea = nullptr;
    QLineSeries* m_belowUpper = nullptr;
    QLineSeries* m_belowLower = nullptr;
    QLineSeries* m_threshold = nullptr;
    QScatterSeries* m_marker = nullptr;
    std::vector<QLineSeries*> m_lines1;
    std::vector<QLineSeries*> m_lines2;
    struct LimitSeries {
        LimitLine limit;
        QLineSeries* line = nullptr;
    };
    std::vector<LimitSeries> m_limits;
    struct BandSeries {
        HistoryRule rule;
        QAreaSeries* area = nullptr;
        QLineSeries* upper = nullptr;
        QLineSeries* lower = nullptr;
    };
    std::vector<BandSeries> m_bands;
    QTimer* m_redrawTimer = nullptr;
    std::ptrdiff_t m_pointed = -1;
};

} // namespace kx53

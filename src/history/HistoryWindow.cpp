// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryWindow.h"

#include "core/Failure.h"
#include "core/RemoteText.h"
#include "desktop/WindowPlacement.h"
#include "watch/Reading.h"
#include "widgets/Fonts.h"
#include "widgets/PlainText.h"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QRubberBand>
#include <QSaveFile>
#include <QScatterSeries>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace kx53 {

namespace {

// Shows the recorded readings of a folder as a chart that can be zoomed, pointed at and exported.
// reload() reads and judges the files on a thread of its own, and finishLoad() takes the result
// over in the window's thread; readings that arrive meanwhile wait in m_liveWhileLoading and are
// added then. Afterwards addReading() puts each one in directly. Changes of view go through
// setSpan() to redraw(), which asks plotView() for the reduced lines, sets the axes, and only then
// draws the shading that depends on them. The rules' spans in m_ruleSpans must match the records,
// the rules and the gap limit, or be judged again.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

const QColor kSensor1(255, 0, 0);
const QColor kSensor2(0, 0, 255);

// Each sensor's colour as the strip chart draws it.
QColor sensorColour(int sensor)
{
    static const QColor colours[]
        = {kSensor1,          kSensor2,           QColor(0, 0, 0), QColor(128, 128, 128), QColor(128, 128, 0),
           QColor(0, 128, 0), QColor(0, 128, 128)};
    // Sensors count from 1, so sensor 3 takes the colour at index 2; a number outside 1 to 7 is
    // drawn black.
    return sensor >= 1 && sensor <= 7 ? colours[sensor - 1] : QColor(0, 0, 0);
}

// The chart lays out its titles and legend as rich text: what the operator
// typed (the unit) is escaped to stay text.
QString chartText(const QString& plain) { return plain.toHtmlEscaped(); }

// The English locale is fixed so that the digits are grouped alike on every system: 1500000
// becomes 1,500,000.
QString count(std::int64_t n) { return QLocale(QLocale::English).toString(qlonglong(n)); }

QString plural(std::int64_t n, const char* one, const char* many)
{
    return count(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// CSV wants a field with a comma in quotes; a recorded token may hold a
// decimal comma.
QByteArray csvField(const QByteArray& text)
{
    // A token such as 21,5 comes out in quotes; 21.5 stays as it is.
    if (!text.contains(',') && !text.contains('"'))
        return text;
    QByteArray quoted = text;
    // A quote inside a quoted field is written twice, or it would end the field early.
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

} // namespace

// ---- The plot -----------------------------------------------------------

HistoryPlot::HistoryPlot(QChart* chart, QWidget* parent) : QChartView(chart, parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the reading under
    // the pointer would not be shown.
    setMouseTracking(true);
    setRenderHint(QPainter::Antialiasing, false); // thin lines of many points draw much faster without
    m_band = new QRubberBand(QRubberBand::Rectangle, this);
    m_band->hide();
}

QPointF HistoryPlot::valueAt(QPoint viewPosition) const
{
    // Two steps are needed: the view's pixels to the scene, then the scene to the chart's own
    // coordinates. The series is there to tell the chart which axes to use; the first one is
    // attached to both.
    const QPointF inChart = chart()->mapFromScene(mapToScene(viewPosition));
    const auto series = chart()->series();
    return series.isEmpty() ? QPointF() : chart()->mapToValue(inChart, series.first());
}

QPoint HistoryPlot::positionOf(QPointF value) const
{
    const auto series = chart()->series();
    if (series.isEmpty())
        return {};
    const QPointF inChart = chart()->mapToPosition(value, series.first());
    return mapFromScene(chart()->mapToScene(inChart));
}

void HistoryPlot::mousePressEvent(QMouseEvent* event)
{
    // A drag begins only inside the plot area, so presses on the legend or the axis labels go on
    // to the base class.
    if (event->button() == Qt::LeftButton
        && chart()->plotArea().contains(chart()->mapFromScene(mapToScene(event->pos())))) {
        m_dragFrom = event->pos();
        const QRectF area = chart()->mapRectToScene(chart()->plotArea());
        const QRect plot = mapFromScene(area).boundingRect();
        // The band has no width yet and is as high as the plot, since a zoom chooses a span of
        // time and not of degrees.
        m_band->setGeometry(QRect(event->pos().x(), plot.top(), 0, plot.height()));
        m_band->show();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragFrom) {
        const QRect band = m_band->geometry();
        // The drag may go left of where it began, so the edges are ordered before the band is set.
        const int left = std::min(m_dragFrom->x(), event->pos().x());
        const int right = std::max(m_dragFrom->x(), event->pos().x());
        m_band->setGeometry(QRect(left, band.top(), right - left, band.height()));
    }
    if (chart()->plotArea().contains(chart()->mapFromScene(mapToScene(event->pos()))))
        Q_EMIT pointerAt(valueAt(event->pos()));
    else
        Q_EMIT pointerLeft();
    QChartView::mouseMoveEvent(event);
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragFrom && event->button() == Qt::LeftButton) {
        const QPoint from = *m_dragFrom;
        // The drag is ended before the signal goes out, so that whatever answers it finds the plot
        // at rest.
        m_dragFrom.reset();
        m_band->hide();
        // A click, or a drag too short to mean a span, zooms nothing.
        if (std::abs(event->pos().x() - from.x()) >= 4) {
            const double a = valueAt(from).x();
            const double b = valueAt(event->pos()).x();
            // Ordered here, so the receiver gets the earlier time first whichever way the drag
            // went.
            Q_EMIT spanDragged(std::min(a, b), std::max(a, b));
        }
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void HistoryPlot::leaveEvent(QEvent* event)
{
    Q_EMIT pointerLeft();
    QChartView::leaveEvent(event);
}

// ---- The window ---------------------------------------------------------

struct HistoryWindow::LoadJob {
    // Raised by the window's thread and read by the loading one, hence atomic. The other members
    // belong to the loading thread until it has finished.
    std::atomic<bool> cancel{false};
    HistoryLoad result;
    // The rules judged over what was read, on the same thread: a year of
    // readings takes a tenth of a second the window need not wait for.
    RuleSettings rules;
    // Stays empty when the load was cancelled before the judging.
    std::optional<RuleSpans> spans;
};

HistoryWindow::HistoryWindow(std::optional<WindowGeometry>& geometry) : HistoryWindow(geometry, Options{}) {}

HistoryWindow::HistoryWindow(std::optional<WindowGeometry>& geometry, const Options& options)
    : HistoryWindowInterface(nullptr), m_geometry(geometry), m_options(options), m_records(options.limits)
{
    setWindowTitle(QStringLiteral("History (SkyloupeWatcher- KX53)"));
    setFont(kx53::interfaceFont(11));
    // The order matters: the chart's series need the QChart made with the controls, and the
    // handlers need the widgets.
    createControls();
    createChart();
    connectHandlers();
    resize(900, 520);
    updateStatus();
}

// The thread has to be stopped and joined first, since a QThread must not be destroyed while it
// runs.
HistoryWindow::~HistoryWindow() { cancelLoad(); }

void HistoryWindow::createControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 6);
    auto* bar = new QHBoxLayout;
    m_ranges = new QButtonGroup(this);
    m_ranges->setExclusive(true);
    const std::pair<Range, const char*> ranges[] = {{Range::Hours6, "6 hours"},
                                                    {Range::Hours24, "24 hours"},
                                                    {Range::Days7, "7 days"},
                                                    {Range::Days30, "30 days"},
                                                    {Range::All, "All"}};
    for (const auto& [r, caption] : ranges) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QStringLiteral("range%1").arg(int(r)));
        b->setCheckable(true);
        // The range's own number is the button's id, so the click handler can turn the id back
        // into a Range.
        m_ranges->addButton(b, int(r));
        bar->addWidget(b);
    }
    m_ranges->button(int(m_range))->setChecked(true);
    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_back->setObjectName(QStringLiteral("buBack"));
    m_back->setToolTip(QStringLiteral("Back to the view before the last zoom (drag over the plot to zoom)"));
    m_back->setEnabled(false);
    bar->addSpacing(12);
    bar->addWidget(m_back);
    bar->addStretch(1);
    m_savePng = new QPushButton(QStringLiteral("Save PNG..."), this);
    m_savePng->setObjectName(QStringLiteral("buSavePng"));
    m_saveCsv = new QPushButton(QStringLiteral("Save CSV..."), this);
    m_saveCsv->setObjectName(QStringLiteral("buSaveCsv"));
    m_reload = new QPushButton(QStringLiteral("Read files again"), this);
    m_reload->setObjectName(QStringLiteral("buReload"));
    bar->addWidget(m_savePng);
    bar->addWidget(m_saveCsv);
    bar->addWidget(m_reload);
    layout->addLayout(bar);

    m_chart = new QChart();
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_plot = new HistoryPlot(m_chart, this);
    m_plot->setObjectName(QStringLiteral("HistoryPlot"));
    layout->addWidget(m_plot, 1);

    m_pointer = new QLabel(this);
    // Label texts can hold parts of data files and folder names, so they are set up to be shown as
    // plain text before any text goes in.
    showAsPlainText(m_pointer);
    m_pointer->setObjectName(QStringLiteral("laPointer"));
    m_pointer->setText(QStringLiteral("Point at the plot for a reading; drag over it to zoom."));
    layout->addWidget(m_pointer);
    m_status = new QLabel(this);
    showAsPlainText(m_status);
    m_status->setObjectName(QStringLiteral("laStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    // An interval of 0 fires when control is back in the event loop, so several requests made in
    // one go end in a single redraw.
    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setSingleShot(true);
    m_redrawTimer->setInterval(0);
}

void HistoryWindow::createChart()
{
    m_axisX = new QCategoryAxis(m_chart);
    // Labels stand at their value. The category axis would otherwise centre each between two
    // values, which is wrong for marks of time.
    m_axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_axisX->setTitleText(QStringLiteral("the site's date and time"));
    m_axisY = new QValueAxis(m_chart);
    m_axisY->setTitleText(QStringLiteral("degrees"));
    m_axisY->setLabelFormat(QStringLiteral("%.0f"));
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);

    // Drawn in the order added: the shading under the lines.
    m_belowUpper = new QLineSeries(m_chart);
    // The area is drawn between these two lines. They are not added to the chart themselves, only
    // the area is.
    m_belowLower = new QLineSeries(m_chart);
    m_belowArea = new QAreaSeries(m_belowUpper, m_belowLower);
    m_belowArea->setName(QStringLiteral("below the threshold"));
    m_belowArea->setColor(QColor(255, 0, 0, 45));
    m_belowArea->setBorderColor(Qt::transparent);
    m_belowArea->setPen(Qt::NoPen);
    m_chart->addSeries(m_belowArea);
    m_threshold = new QLineSeries(m_chart);
    m_threshold->setPen(QPen(QColor(128, 0, 0), 1.5, Qt::DashLine));
    m_chart->addSeries(m_threshold);
    // Made here but added after the sensors' lines, so that it is drawn over them.
    m_marker = new QScatterSeries(m_chart);
    m_marker->setMarkerSize(8);
    m_marker->setColor(Qt::black);
    m_marker->setBorderColor(Qt::white);
    for (QAbstractSeries* s :
         {static_cast<QAbstractSeries*>(m_belowArea), static_cast<QAbstractSeries*>(m_threshold)}) {
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisY);
    }
    // The first line of each sensor is made at once, so both have their legend entry before there
    // is a reading.
    lineOf(m_lines1, 0, kSensor1, QStringLiteral("sensor 1"));
    lineOf(m_lines2, 0, kSensor2, QStringLiteral("sensor 2"));
    m_chart->addSeries(m_marker);
    m_marker->attachAxis(m_axisX);
    m_marker->attachAxis(m_axisY);
    for (QLegendMarker* m : m_chart->legend()->markers(m_marker))
        m->setVisible(false);
}

// Gives line number `index` of a sensor, adding lines to the pool as needed. The line breaks at
// gaps, and each stretch needs a series of its own, so three stretches take indexes 0 to 2. Lines
// are kept for the next drawing, and redraw() empties those it does not use.
QLineSeries* HistoryWindow::lineOf(std::vector<QLineSeries*>& pool, std::size_t index, const QColor& colour,
                                   const QString& name)
{
    while (pool.size() <= index) {
        auto* s = new QLineSeries(m_chart);
        s->setPen(QPen(colour, 1.5));
        s->setName(name);
        m_chart->addSeries(s);
        s->attachAxis(m_axisX);
        s->attachAxis(m_axisY);
        // One entry in the legend per sensor, however often its line breaks.
        if (!pool.empty())
            for (QLegendMarker* m : m_chart->legend()->markers(s))
                m->setVisible(false);
        pool.push_back(s);
    }
    return pool[index];
}

void HistoryWindow::connectHandlers()
{
    // idClicked comes from a click and not from setChecked(), so showRange() can check the button
    // without being called again.
    connect(m_ranges, &QButtonGroup::idClicked, this, [this](int id) { showRange(Range(id)); });
    connect(m_back, &QPushButton::clicked, this, [this] { zoomBack(); });
    connect(m_reload, &QPushButton::clicked, this, [this] { reload(); });
    connect(m_savePng, &QPushButton::clicked, this, [this] { askAndExport(true); });
    connect(m_saveCsv, &QPushButton::clicked, this, [this] { askAndExport(false); });
    connect(m_plot, &HistoryPlot::pointerAt, this, [this](QPointF v) { showPointer(v); });
    connect(m_plot, &HistoryPlot::pointerLeft, this, [this] { hidePointer(); });
    connect(m_plot, &HistoryPlot::spanDragged, this, [this](double from, double to) {
        // Rounded outwards to whole milliseconds, so a reading at the very edge of the drag stays
        // inside.
        zoomTo({std::int64_t(std::floor(from)), std::int64_t(std::ceil(to))});
    });
    connect(m_redrawTimer, &QTimer::timeout, this, [this] { redraw(); });
}

// ---- Reading the files ------------------------------------------------------

void HistoryWindow::reload()
{
    // A load still running is stopped first, so there is at most one at a time. Live readings
    // already set aside stay in m_liveWhileLoading and go in when the new load finishes.
    cancelLoad();
    auto job = std::make_shared<LoadJob>();
    job->result.records = HistoryRecords(m_options.limits);
    m_job = job;
    // Copied, so that the thread works on its own values and the job and does not touch the
    // window's members.
    const QString folder = m_options.folder;
    const HistoryLimits limits = m_options.limits;
    job->rules = m_rules;
    m_loadThread = QThread::create([job, folder, limits] {
        job->result = loadHistory(folder, limits, &job->cancel);
        // Half a folder is not worth judging; the result of a cancelled load is not used.
        if (job->cancel)
            return;
        // The gap limit follows from the readings just loaded, so the judging can only start after
        // the reading is done.
        job->spans.emplace(job->rules, gapLimitMs(job->result.records.usualSpacingMs()));
        job->spans->judgeAll(job->result.records.points());
    });
    m_loadThread->setObjectName(QStringLiteral("kx53 history"));
    // With the window as the receiver, the handler runs in the window's thread. It is connected
    // before the start so that even a very short load is not missed, and it holds the job so that
    // the result outlives the thread.
    connect(m_loadThread, &QThread::finished, this, [this, job] { finishLoad(job); });
    m_reload->setEnabled(false);
    updateStatus();
    m_loadThread->start();
}

void HistoryWindow::cancelLoad()
{
    if (!m_loadThread)
        return;
    // The flag stops the reading of files early. Once the thread is judging, the wait lasts until
    // judgeAll() is through, as that does not look at the flag.
    m_job->cancel = true;
    m_loadThread->wait();
    delete m_loadThread;
    m_loadThread = nullptr;
    m_job.reset();
}

void HistoryWindow::finishLoad(const std::shared_ptr<LoadJob>& job)
{
    // The finished signal of a cancelled load may already be waiting in the event queue when a new
    // load starts, so the job is compared and not just the presence of a thread.
    if (job != m_job || !m_loadThread)
        return; // a load given up for a newer one
    // Deleted later and not at once, because this runs in answer to the thread's own signal.
    m_loadThread->deleteLater();
    m_loadThread = nullptr;
    m_job.reset();
    m_reload->setEnabled(true);
    HistoryLoad& load = job->result;
    m_records = std::move(load.records);
    m_files = load.files;
    m_unreadable = load.unreadable;
    m_skipped = load.skipped;
    m_everLoaded = true;
    std::optional<RuleSpans> spans = std::move(job->spans);
    // The list is emptied as it is taken, so a later load does not add the same readings again.
    for (const QByteArray& record : std::exchange(m_liveWhileLoading, {})) {
        const auto r = parseRecordLine(record);
        if (!r)
            continue;
        // Taken before the reading is added. With no records the lowest number makes any reading
        // count as newer.
        const std::int64_t newest = m_records.empty() ? INT64_MIN : m_records.points().back().ms;
        // add() stands first, so the reading goes in even when the spans have already been given
        // up. One that lands among older readings cannot be judged in sequence, so the spans are
        // dropped and judged afresh below.
        if (m_records.add(*r) && spans && (r->ms <= newest || !spans->judge(m_records.points().back())))
            spans.reset();
    }
    m_gapMs = gapLimitMs(m_records.usualSpacingMs());
    // Judged again here only when what the thread judged is not what is
    // shown now: the rules changed, or a live reading changed the gap or
    // went in among the others.
    if (spans && spans->rules() == m_rules && spans->gapMs() == m_gapMs)
        m_ruleSpans = std::move(*spans);
    else
        judgeRules();
    // The zoomed views belonged to the readings shown before, so the window goes back to the
    // chosen range.
    m_zoomStack.clear();
    m_back->setEnabled(false);
    setSpan(spanOf(m_range));
    Q_EMIT loaded();
}

// ---- Live readings ----------------------------------------------------------

void HistoryWindow::addReading(const Reading& reading)
{
    const QByteArray record = reading.record.toLatin1();
    if (loading()) {
        // Not added to m_records now: finishLoad() replaces those with the loaded ones, and the
        // reading would be lost. If the file already holds it, add() drops the repeat.
        m_liveWhileLoading.push_back(record);
        return;
    }
    const auto r = parseRecordLine(record);
    if (!r)
        return; // a reading whose date-time was not composed has no place in time
    const bool hadAny = !m_records.empty();
    // Taken before add(), to tell afterwards whether the reading went in at the end or among the
    // others.
    const std::int64_t newest = hadAny ? m_records.points().back().ms : 0;
    // A view that shows the newest reading follows the readings as they come.
    const bool following = !hadAny || m_span.to >= newest;
    if (!m_records.add(*r))
        return;
    // The usual spacing is unsettled while there are few readings, so it is worked out again up to
    // 20 of them. After that the limit is kept, which spares a look at all readings for each new
    // one and keeps the judged spans valid.
    if (m_records.size() <= 20 || m_gapMs == 0)
        m_gapMs = gapLimitMs(m_records.usualSpacingMs());
    const std::int64_t latest = m_records.points().back().ms;
    // The newest reading goes on from where the rules stand; one that went in
    // among the others, or a new gap limit, changes what came after it.
    if (latest <= newest || m_ruleSpans.gapMs() != m_gapMs || !m_ruleSpans.judge(m_records.points().back()))
        judgeRules();
    if (following && latest > newest) {
        // Not zoomed: the range is counted back from the newest reading, so it is simply worked
        // out again.
        if (m_zoomStack.empty()) {
            setSpan(spanOf(m_range));
            return;
        }
        // A zoomed view keeps its length and moves just far enough to have the new reading at its
        // right edge. A view ending at 03:11 moves by one minute for a reading at 03:12; one
        // ending at 03:30 stays.
        const std::int64_t shift = latest - std::max(newest, m_span.to);
        if (shift > 0) {
            setSpan({m_span.from + shift, m_span.to + shift});
            return;
        }
    }
    // Reached when the view does not move. The redraw waits for the event loop, while the count in
    // the status is brought up to date at once.
    scheduleRedraw();
    updateStatus();
}

void HistoryWindow::setThreshold(int watchedSensor, int alarmBelow)
{
    if (watchedSensor == m_watchedSensor && alarmBelow == m_alarmBelow)
        return;
    m_watchedSensor = watchedSensor;
    m_alarmBelow = alarmBelow;
    // The threshold is no part of the rules, so nothing is judged again; only the shading, the
    // line and the range of degrees change.
    redraw();
}

// ---- The operator's rules ------------------------------------------------------

void HistoryWindow::setRules(const RuleSettings& rules)
{
    // Told again whenever the threshold is: only a change costs a new look.
    if (rules == m_rules)
        return;
    m_rules = rules;
    // Set before the series are made, because their names carry the unit.
    m_unit = historyUnit(rules.unit);
    m_axisY->setTitleText(m_unit.isEmpty() ? QStringLiteral("degrees")
                                           : QStringLiteral("degrees (%1)").arg(chartText(m_unit)));
    createRuleSeries();
    judgeRules();
    redraw();
}

void HistoryWindow::createRuleSeries()
{
    for (const LimitSeries& l : m_limits) {
        // Taking a series out of the chart hands its ownership back, so it has to be deleted here.
        m_chart->removeSeries(l.line);
        delete l.line;
    }
    for (const BandSeries& b : m_bands) {
        m_chart->removeSeries(b.area);
        // The area refers to its two edge lines, so it goes before them.
        delete b.area;
        delete b.upper;
        delete b.lower;
    }
    m_limits.clear();
    m_bands.clear();
    // One band per rule and sensor, whether or not it has held; drawRules() fills in the spans.
    for (const HistoryRule& rule : historyRules(m_rules)) {
        BandSeries b;
        b.rule = rule;
        b.upper = new QLineSeries(m_chart);
        b.lower = new QLineSeries(m_chart);
        b.area = new QAreaSeries(b.upper, b.lower);
        b.area->setName(chartText(limitName(rule.rule, rule.sensor, m_rules, m_unit) + QStringLiteral(": held")));
        QColor colour = sensorColour(rule.sensor);
        // Mostly transparent, so that bands of several rules over the same time still show through
        // each other.
        colour.setAlpha(40);
        b.area->setColor(colour);
        b.area->setBorderColor(Qt::transparent);
        b.area->setPen(Qt::NoPen);
        m_bands.push_back(b);
    }
    for (const LimitLine& limit : limitLines(m_rules)) {
        auto* line = new QLineSeries(m_chart);
        line->setPen(QPen(sensorColour(limit.sensor), 1.5, Qt::DashLine));
        QString name = limitName(limit.rule, limit.sensor, m_rules, m_unit);
        // Such a limit still gets its line, but no reading in this chart can be compared with it,
        // and the legend says so.
        if (limit.sensor > 2)
            name += QStringLiteral(" (not in the data files)");
        line->setName(chartText(name));
        m_limits.push_back({limit, line});
    }
    // Beneath the plot the legend has room for the sensors and the threshold;
    // the rules' entries would cut every name short there. Beside it, each
    // keeps its line.
    m_chart->legend()->setAlignment(m_limits.empty() && m_bands.empty() ? Qt::AlignBottom : Qt::AlignRight);
    // The new series are not in the chart until this call adds them.
    arrangeSeries();
}

void HistoryWindow::addToChart(QAbstractSeries* series, bool inLegend)
{
    m_chart->addSeries(series);
    // Needed each time a series goes in, since taking it out of the chart also detached its axes
    // and dropped its legend entry. For the same reason the entry is hidden again below.
    series->attachAxis(m_axisX);
    series->attachAxis(m_axisY);
    if (!inLegend)
        for (QLegendMarker* m : m_chart->legend()->markers(series))
            m->setVisible(false);
}

// The chart draws its series in the order they were added: the shading
// under the readings' lines, the limits over them, the pointer's marker on
// top. New series go in by taking the lines out and adding them again.
void HistoryWindow::arrangeSeries()
{
    std::vector<QAbstractSeries*> after;
    // Both pools grow together, one line per stretch for each sensor, so one index serves for the
    // two.
    for (std::size_t i = 0; i < m_lines1.size(); ++i)
        after.insert(after.end(), {m_lines1[i], m_lines2[i]});
    after.push_back(m_marker);
    for (QAbstractSeries* s : after)
        m_chart->removeSeries(s);
    for (const BandSeries& b : m_bands)
        addToChart(b.area, true);
    for (std::size_t i = 0; i < m_lines1.size(); ++i) {
        // One entry in the legend per sensor, however often its line breaks.
        addToChart(m_lines1[i], i == 0);
        addToChart(m_lines2[i], i == 0);
    }
    for (const LimitSeries& l : m_limits)
        addToChart(l.line, true);
    addToChart(m_marker, false);
}

void HistoryWindow::judgeRules()
{
    // Starts over with a fresh engine, because rates and held conditions depend on the readings
    // before. This goes through all the records, so callers use it only when judge() cannot carry
    // on.
    m_ruleSpans = RuleSpans(m_rules, m_gapMs);
    m_ruleSpans.judgeAll(m_records.points());
}

void HistoryWindow::drawRules()
{
    // Two points are enough for a level line across the view, and they have to be set again with
    // each new span.
    for (const LimitSeries& l : m_limits)
        l.line->replace({QPointF(double(m_span.from), l.limit.degrees), QPointF(double(m_span.to), l.limit.degrees)});
    // The spans are cut to the view and joined by column here, at each drawing, while m_ruleSpans
    // keeps them whole.
    m_heldShown = m_bands.empty() ? std::vector<HeldSpan>{} : heldInView(m_ruleSpans.spans(), m_span, plotColumns());
    const double floor = m_axisY->min(), ceiling = m_axisY->max();
    for (const BandSeries& b : m_bands) {
        QList<QPointF> upper, lower;
        for (const HeldSpan& h : m_heldShown) {
            // m_heldShown holds the spans of all rules; each band takes its own.
            if (h.rule != b.rule.rule || h.sensor != b.rule.sensor)
                continue;
            // Each span is a box: up from the floor at its start, across, and down at its end. The
            // next box starts on the floor again, so nothing is shaded between the two.
            upper << QPointF(double(h.span.from), floor) << QPointF(double(h.span.from), ceiling)
                  << QPointF(double(h.span.to), ceiling) << QPointF(double(h.span.to), floor);
        }
        // The lower edge is one straight line along the floor, from the first box to the last.
        // With no span both edges are emptied, which clears the band.
        if (!upper.isEmpty())
            lower << QPointF(upper.front().x(), floor) << QPointF(upper.back().x(), floor);
        b.upper->replace(upper);
        b.lower->replace(lower);
    }
}

// ---- What is shown -----------------------------------------------------------

TimeSpan HistoryWindow::spanOf(Range range) const
{
    // Some span of real length is needed even without readings, or the time axis would have no
    // extent.
    if (m_records.empty())
        return {0, kHour};
    const std::int64_t first = m_records.points().front().ms;
    const std::int64_t last = m_records.points().back().ms;
    // Counted back from the last reading and not from the present time, so an old folder still
    // opens on its readings.
    switch (range) {
    case Range::Hours6: return {last - 6 * kHour, last};
    case Range::Hours24: return {last - kDay, last};
    case Range::Days7: return {last - 7 * kDay, last};
    case Range::Days30: return {last - 30 * kDay, last};
    case Range::All: break;
    }
    // A few readings close together, or a single one, are shown in an hour's view rather than
    // stretched over the whole plot.
    if (last - first < kHour)
        return {last - kHour, last};
    return {first, last};
}

void HistoryWindow::showRange(Range range)
{
    m_range = range;
    m_ranges->button(int(range))->setChecked(true);
    // Choosing a range is a new start: Back leads only through zooms made after it.
    m_zoomStack.clear();
    m_back->setEnabled(false);
    setSpan(spanOf(range));
}

void HistoryWindow::zoomTo(TimeSpan span)
{
    // Less than a few minutes is no view of readings minutes apart.
    if (span.to - span.from < 5 * 60'000)
        span = {(span.from + span.to) / 2 - 150'000, (span.from + span.to) / 2 + 150'000};
    // The view being left is stored, not the new one, so that Back can return to it.
    m_zoomStack.push_back(m_span);
    m_back->setEnabled(true);
    setSpan(span);
}

void HistoryWindow::zoomBack()
{
    if (m_zoomStack.empty())
        return;
    const TimeSpan previous = m_zoomStack.back();
    m_zoomStack.pop_back();
    m_back->setEnabled(!m_zoomStack.empty());
    // When the last zoom is undone, the range is worked out anew instead of taking the stored
    // span, since readings may have come in meanwhile and moved its end.
    setSpan(m_zoomStack.empty() ? spanOf(m_range) : previous);
}

void HistoryWindow::setSpan(TimeSpan span)
{
    m_span = span;
    redraw();
}

void HistoryWindow::scheduleRedraw()
{
    // A request already waiting covers this one too; starting the timer again would only put it
    // off.
    if (!m_redrawTimer->isActive())
        m_redrawTimer->start();
}

int HistoryWindow::plotColumns() const
{
    const int width = int(m_chart->plotArea().width());
    // Before the window is laid out the plot area has no useful width, so a usual one is assumed.
    return width > 10 ? width : 800;
}

void HistoryWindow::redraw()
{
    // This drawing also serves any request still waiting.
    m_redrawTimer->stop();
    PlotRequest request;
    request.span = m_span;
    request.columns = plotColumns();
    request.gapMs = m_gapMs;
    request.watchedSensor = m_watchedSensor;
    request.threshold = m_alarmBelow;
    // The limits are given to plotView() so that the range of degrees takes in their lines.
    for (const LimitSeries& l : m_limits)
        request.levels.push_back(l.limit.degrees);
    m_view = plotView(m_records.points(), request);

    for (std::size_t i = 0; i < m_view.segments.size(); ++i) {
        lineOf(m_lines1, i, kSensor1, QStringLiteral("sensor 1"))->replace(m_view.segments[i].tture1);
        lineOf(m_lines2, i, kSensor2, QStringLiteral("sensor 2"))->replace(m_view.segments[i].tture2);
    }
    // Lines left from a drawing with more breaks are emptied and kept. Deleting them would mean
    // making them again at the next gap.
    for (std::size_t i = m_view.segments.size(); i < m_lines1.size(); ++i) {
        if (m_lines1[i]->count() > 0)
            m_lines1[i]->clear();
        if (m_lines2[i]->count() > 0)
            m_lines2[i]->clear();
    }
    const bool watched = m_watchedSensor == 1 || m_watchedSensor == 2;
    const QString threshold = withUnit(QString::number(m_alarmBelow), m_unit);
    m_threshold->setName(chartText(
        watched
            ? QStringLiteral("alarm below %1 (sensor %2)").arg(threshold).arg(m_watchedSensor)
            : QStringLiteral("alarm below %1 (sensor %2, not in the data files)").arg(threshold).arg(m_watchedSensor)));
    m_threshold->replace({QPointF(double(m_span.from), m_alarmBelow), QPointF(double(m_span.to), m_alarmBelow)});
    // Has to come before any shading: the boxes reach from the bottom to the top of the axis,
    // which is known only now.
    updateAxes();
    // The shading spans the plot's height; between periods it drops to the floor.
    QList<QPointF> upper, lower;
    const double floor = m_axisY->min(), ceiling = m_axisY->max(); // as the axis rounded them
    for (const TimeSpan& p : m_view.below) {
        upper << QPointF(double(p.from), floor) << QPointF(double(p.from), ceiling) << QPointF(double(p.to), ceiling)
              << QPointF(double(p.to), floor);
    }
    // The same shape as the rules' bands in drawRules(): boxes standing on one straight lower
    // edge.
    if (!upper.isEmpty()) {
        lower << QPointF(upper.front().x(), floor) << QPointF(upper.back().x(), floor);
    }
    m_belowUpper->replace(upper);
    m_belowLower->replace(lower);
    drawRules();
    // The marker may stand on a reading that is no longer in view, and m_pointed is an index that
    // new readings can shift.
    hidePointer();
    updateStatus();
}

void HistoryWindow::updateAxes()
{
    m_axisY->setRange(m_view.minDegrees, m_view.maxDegrees);
    // May widen the range to round numbers, so the limits in force are read from the axis and not
    // from m_view.
    m_axisY->applyNiceNumbers();
    const int width = plotColumns();
    // A label of "15 Dec 06:00" takes about 90 pixels.
    const std::vector<TimeTick> ticks = timeTicks(m_span, std::max(2, width / 110));
    // The axis has no way to replace its labels in one go, so the old ones are removed by name.
    // categoriesLabels() gives a copy, which stays whole while the loop removes them.
    for (const QString& label : m_axisX->categoriesLabels())
        m_axisX->remove(label);
    m_axisX->setStartValue(double(m_span.from));
    // The last fortieth of the view is left without a label, 36 minutes of 24 hours. The axis
    // tells its categories apart by their text, so a label already there is not added twice.
    for (const TimeTick& t : ticks)
        // A label at the very edge would be cut by the plot's border.
        if (t.ms > m_span.from && t.ms < m_span.to - (m_span.to - m_span.from) / 40
            && !m_axisX->categoriesLabels().contains(t.label))
            m_axisX->append(t.label, double(t.ms));
    m_axisX->setRange(double(m_span.from), double(m_span.to));
}

QString HistoryWindow::statusText() const { return m_status->text(); }

void HistoryWindow::updateStatus()
{
    if (loading()) {
        m_status->setText(QStringLiteral("Reading the data files of %1 ...").arg(quoteRemote(m_options.folder)));
        return;
    }
    // Before the first load there is nothing to report, and "No readings yet" would be wrong.
    if (!m_everLoaded && m_records.empty()) {
        m_status->setText(QString());
        return;
    }
    QStringList parts;
    if (m_records.empty()) {
        parts << QStringLiteral("No readings yet: %1 read.").arg(plural(m_files.size(), "data file", "data files"));
    } else {
        parts << QStringLiteral("%1 from %2, %3 to %4; %5 in view.")
                     .arg(plural(qint64(m_records.size()), "reading", "readings"),
                          plural(m_files.size(), "data file", "data files"),
                          historyTimeText(m_records.points().front().ms), historyTimeText(m_records.points().back().ms),
                          count(qint64(m_view.readings)));
    }
    if (m_skipped > 0)
        parts << QStringLiteral("%1 skipped (not records of this program: broken, cut short or other text).")
                     .arg(plural(m_skipped, "line", "lines"));
    if (m_records.droppedOld() > 0)
        // Room is made a quarter at a time, so fewer than the most may be held.
        parts << QStringLiteral("%1 left out: the newest are held, %2 at most.")
                     .arg(plural(m_records.droppedOld(), "older reading", "older readings"),
                          count(qint64(m_options.limits.maxPoints)));
    // One sentence per file. The names come from the folder, so they go through quoteRemote()
    // before they are shown.
    for (const QString& file : m_unreadable)
        parts << QStringLiteral("Not readable: %1.").arg(quoteRemote(file));
    m_status->setText(parts.join(QLatin1Char(' ')));
}

// ---- The pointer -------------------------------------------------------------

void HistoryWindow::showPointer(QPointF value)
{
    const std::int64_t ms = std::int64_t(std::llround(value.x()));
    // A reading is found within half a gap of the pointer; further away the
    // pointer is over missing readings.
    const std::int64_t reach = std::max<std::int64_t>(
        m_gapMs > 0 ? m_gapMs / 2 : kHour, std::int64_t(double(m_span.to - m_span.from) / plotColumns() * 3));
    const std::ptrdiff_t i = nearestReading(m_records.points(), ms, reach);
    m_pointed = i;
    if (i < 0) {
        m_pointer->setText(QStringLiteral("%1: no reading").arg(historyTimeText(ms)));
        m_marker->clear();
        return;
    }
    const HistoryPoint& p = m_records.points()[std::size_t(i)];
    // The tokens are shown as recorded and not as formatted numbers, so the operator sees what the
    // file holds.
    m_pointer->setText(
        QStringLiteral("%1   sensor 1: %2   sensor 2: %3")
            .arg(historyTimeText(p.ms),
                 withUnit(quoteRemote(QString::fromLatin1(m_records.recordedToken(std::size_t(i), 1))), m_unit),
                 withUnit(quoteRemote(QString::fromLatin1(m_records.recordedToken(std::size_t(i), 2))), m_unit)));
    // One mark on each sensor's line, at the time of the reading and not of the pointer.
    m_marker->replace({QPointF(double(p.ms), double(p.tture1)), QPointF(double(p.ms), double(p.tture2))});
}

void HistoryWindow::hidePointer()
{
    // Takes away the marker alone; the text keeps the last reading pointed at.
    m_pointed = -1;
    if (m_marker->count() > 0)
        m_marker->clear();
}

QString HistoryWindow::pointerText() const { return m_pointer->text(); }

// ---- Export ------------------------------------------------------------------

void HistoryWindow::exportPng(const QString& path)
{
    // Taken as the plot stands on the screen, at its present size.
    const QPixmap picture = m_plot->grab();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure at any
    // of the three steps leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        throw Failure(QStringLiteral("The picture could not be saved to %1: %2").arg(path, file.errorString()));
}

void HistoryWindow::exportCsv(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("The readings could not be saved to %1: %2").arg(path, file.errorString()));
    const auto& points = m_records.points();
    const auto byMs = [](const HistoryPoint& p, std::int64_t ms) { return p.ms < ms; };
    // The first reading at or after the start of the view. The end is included as well, so the
    // rows are the readings counted as in view.
    auto i = std::size_t(std::lower_bound(points.begin(), points.end(), m_span.from, byMs) - points.begin());
    // The unit, when one is set, with each column it applies to.
    const QByteArray unit = m_unit.isEmpty() ? QByteArray() : " (" + m_unit.toUtf8() + ')';
    // The headings go through csvField() too, since the unit is the operator's text and may hold a
    // comma or a quote.
    QByteArray out = "time," + csvField("sensor 1" + unit) + ',' + csvField("sensor 2" + unit) + "\r\n";
    for (; i < points.size() && points[i].ms <= m_span.to; ++i) {
        out += historyIsoTime(points[i].ms).toLatin1() + ',' + csvField(m_records.recordedToken(i, 1)) + ','
            + csvField(m_records.recordedToken(i, 2)) + "\r\n";
        // Written out about every megabyte, so that a long history is not built up whole in
        // memory.
        if (out.size() > (1 << 20)) {
            file.write(out);
            out.clear();
        }
    }
    file.write(out);
    // A write that failed earlier shows up here as well: QSaveFile remembers the error and
    // commit() then returns false.
    if (!file.commit())
        throw Failure(QStringLiteral("The readings could not be saved to %1: %2").arg(path, file.errorString()));
}

void HistoryWindow::askAndExport(bool png)
{
    // Named after the end of the view: one ending on 2026-12-15 at 03:10 suggests
    // KX53History-202612150310.csv in the folder of the data files.
    const QString suggested
        = QStringLiteral("%1/KX53History-%2.%3")
              .arg(m_options.folder,
                   QDateTime::fromMSecsSinceEpoch(m_span.to, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmm")),
                   png ? QStringLiteral("png") : QStringLiteral("csv"));
    const QString caption
        = png ? QStringLiteral("Save the plot as PNG") : QStringLiteral("Save the shown readings as CSV");
    // Modal to this window and returning at once: no event loop runs inside
    // the click, and the watch and the other windows go on while the
    // operator picks the file.
    auto* dialog = new QFileDialog(this, caption, suggested,
                                   png ? QStringLiteral("PNG pictures (*.png)") : QStringLiteral("CSV files (*.csv)"));
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // open() returns at once and nothing here keeps the dialog, so it deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Queued, so that a file that cannot be written fails from the event loop,
    // where the top-level handler shows it, and not inside the dialog's accept.
    connect(
        dialog, &QFileDialog::fileSelected, this,
        [this, png](const QString& path) {
            // The path may be chosen long after the click, so the export takes the view as it is
            // then. When it throws, the text below is not set.
            if (png)
                exportPng(path);
            else
                exportCsv(path);
            m_pointer->setText(QStringLiteral("Saved %1").arg(path));
        },
        Qt::QueuedConnection);
    dialog->open();
}

// ---- The window's life -------------------------------------------------------

WindowGeometry HistoryWindow::outerGeometry() const { return kx53::outerGeometry(this); }

void HistoryWindow::showEvent(QShowEvent* event)
{
    // Placed once, when the program itself first shows the window. Later the window stays where
    // the operator moved it, and a show event from the window system, as after minimising, changes
    // nothing.
    if (!event->spontaneous() && !m_placed) {
        m_placed = true;
        if (m_geometry) {
            placeOuter(this, *m_geometry);
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            placeOuter(this, defaultHistoryGeometry(screen->availableGeometry()));
        }
    }
    QWidget::showEvent(event);
    // The files are read when the window is first shown, so a window that is never opened costs no
    // reading. Later shows keep what was loaded.
    if (!m_everLoaded && !loading())
        reload();
}

void HistoryWindow::closeEvent(QCloseEvent* event)
{
    // A window hidden already keeps what it stored when it was hidden.
    if (isVisible())
        m_geometry = outerGeometry();
    event->accept(); // hidden, not destroyed
}

void HistoryWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width decides how many columns plotView() works with, so the lines have to be reduced
    // again. Scheduled, because dragging a border sends many of these events.
    scheduleRedraw();
}

namespace {
// Linked in or loaded as the module, the window's code tells the program how
// to make the window.
HistoryWindowInterface* makeHistoryWindow(std::optional<WindowGeometry>& geometry)
{
    return new HistoryWindow(geometry);
}
// The comma expression calls the registration for its effect while this constant is initialised,
// so no other code has to name the window's class.
[[maybe_unused]] const bool g_registered = (registerHistoryFactory(&makeHistoryWindow), true);
} // namespace

} // namespace kx53

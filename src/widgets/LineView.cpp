// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/LineView.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace kx53 {

namespace {

// Qt's text editors put tab stops every 80 pixels; the pages the pane shows
// line up the same way here.
constexpr qreal kTabStop = 80;
// Pixels the view moves sideways for one single step of the horizontal bar, including each mouse
// move while a drag is past the left or right edge.
constexpr int kHorizontalStep = 20;

// Leaves out the control ranges 0x00-0x1f and 0x7f-0x9f, tab among them. Whatever passes is below
// 256 and so may index an Advances table directly.
bool isLatin1Printable(char16_t c) { return (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff); }

// More lines than a pane shows; past it the kept layouts are started afresh.
constexpr std::size_t kLaidOutKept = 256;

} // namespace

namespace detail {

// A single line laid out the way a Qt editor lays out a line that does not
// wrap: for the lines the per-character sums cannot handle (tabs, control
// characters, scripts beyond Latin-1).
class OneLine {
public:
    // Lays the text out at once, so the accessors below just query a finished line. The width set
    // is 16777216 pixels, and together with NoWrap it keeps the whole text on the single line
    // created here.
    OneLine(const QString& text, const QFont& font, QPaintDevice* device) : m_layout(text, font, device)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTabStopDistance(kTabStop);
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        m_line = m_layout.createLine();
        if (m_line.isValid())
            m_line.setLineWidth(qreal(1 << 24));
        m_layout.endLayout();
    }
    const QTextLayout& layout() const { return m_layout; }
    qreal width() const { return m_line.isValid() ? m_line.naturalTextWidth() : 0; }
    qreal xAt(int column) const { return m_line.isValid() ? m_line.cursorToX(column) : 0; }
    int columnAt(qreal x) const { return m_line.isValid() ? m_line.xToCursor(x) : 0; }

private:
    QTextLayout m_layout;
    // A handle into m_layout's own data, so it is of use just as long as m_layout lives.
    QTextLine m_line;
};

} // namespace detail

namespace {

// The advance of each printable Latin-1 character in `font`, asked of the
// font once for all of them and kept for every pane that uses the font.
std::shared_ptr<const LineView::Advances> latin1Advances(const QFont& font)
{
    // Keyed by the font's description, so panes with equal fonts share one table. Entries stay
    // until the program ends, and there is no lock: the callers are widgets, which belong to the
    // GUI thread.
    static QHash<QString, std::shared_ptr<const LineView::Advances>> known;
    const QString key = font.key();
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    auto table = std::make_shared<LineView::Advances>();
    // Characters outside the printable ranges keep an advance of 0.
    table->fill(0);
    QString chars;
    for (char16_t c = 0; c < 256; ++c)
        if (isLatin1Printable(c))
            chars += QChar(c);
    // The raw font gives the glyphs of one face without substitution. Glyph index 0 means the face
    // has no such character; that case is measured through QFontMetricsF below, which takes the
    // substitute face into account.
    const QRawFont raw = QRawFont::fromFont(font);
    const QList<quint32> glyphs = raw.glyphIndexesForString(chars);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    const QFontMetricsF metrics(font);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        // A character the face lacks is drawn from another face.
        const bool own = i < glyphs.size() && i < advances.size() && glyphs[i] != 0;
        (*table)[chars[i].unicode()] = own ? advances[i].x() : metrics.horizontalAdvance(chars[i]);
    }
    known.insert(key, table);
    return table;
}

} // namespace

using detail::OneLine;

// fontChanged() has to run here: m_lineHeight starts at 0, and visibleLineCount() and positionAt()
// divide by it.
LineView::LineView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    horizontalScrollBar()->setSingleStep(kHorizontalStep);
    fontChanged();
}

// Defined here, where OneLine is a complete type; the header just declares it, and destroying the
// unique_ptrs in m_laidOut needs its definition.
LineView::~LineView() = default;

void LineView::setPlainText(const QString& text)
{
    // Splitting an empty string would give one empty line, hence the test. A trailing '\n' does
    // count: "a\n" becomes the two lines "a" and "".
    setLines(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
}

void LineView::setLines(const QStringList& lines)
{
    m_lines = lines;
    // Resizes the list to the new line count and marks each width as unmeasured, which keeps
    // m_widths parallel to m_lines.
    m_widths.fill(-1, m_lines.size());
    m_widestKnown = false;
    m_anchor = m_cursor = Position{};
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    contentsChanged();
}

void LineView::clear() { setLines({}); }

// The widths already measured stay valid, so the next widest() measures just this line. Selection
// and scroll position are left alone.
void LineView::appendLine(const QString& line)
{
    m_lines.append(line);
    m_widths.append(-1);
    m_widestKnown = false;
    contentsChanged();
}

void LineView::removeFirstLines(int count)
{
    // A negative count becomes 0, and one past the end drops all lines.
    count = std::clamp(count, 0, lineCount());
    if (count == 0)
        return;
    m_lines.remove(0, count);
    m_widths.remove(0, count);
    m_widestKnown = false;
    // What the operator selected or scrolled to stays where it is in the text.
    const auto shift = [count](Position p) {
        // With count 3, position (5, 2) becomes (2, 2), while (1, 4) lay in a dropped line and
        // becomes (0, 0). A selection wholly inside the dropped lines thus ends up empty.
        return p.line >= count ? Position{p.line - count, p.column} : Position{};
    };
    m_anchor = shift(m_anchor);
    m_cursor = shift(m_cursor);
    QScrollBar* bar = verticalScrollBar();
    // The bar counts lines, so subtracting the count keeps the same line on top: 10 less 3 is 7.
    // If the top line itself was dropped, the bar stops at its minimum, 0.
    bar->setValue(bar->value() - count);
    contentsChanged();
}

void LineView::scrollToBottom()
{
    // Merely noted; the paint that honours it goes to whichever line is last by then, so lines
    // appended in between are covered too.
    m_bottomDue = true;
    scheduleSync();
}

// Needs the bars' ranges to match the lines already, as setValue() is held to the range;
// syncScrollBars() therefore updates them first.
void LineView::scrollToBottomNow()
{
    m_bottomDue = false;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    QScrollBar* bar = horizontalScrollBar();
    if (m_lines.isEmpty()) {
        bar->setValue(0);
        return;
    }
    // A short newest line is seen from its start; a long one up to its end,
    // where an editor's cursor would stand.
    const int end = qCeil(measure(lineCount() - 1)) + 2 * kMargin;
    // For a text 300.2 pixels wide, end is 301 + 8 = 309: a viewport of 400 shows it from 0, one
    // of 250 scrolls to 59.
    bar->setValue(end <= viewport()->width() ? 0 : end - viewport()->width());
}

void LineView::selectAll()
{
    if (m_lines.isEmpty())
        return;
    setSelection(Position{}, Position{lineCount() - 1, int(m_lines.last().size())});
    publishSelection();
}

QString LineView::selectedText() const
{
    if (!hasSelection())
        return {};
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    QStringList parts;
    for (int i = from.line; i <= to.line && i < lineCount(); ++i) {
        const QString& text = m_lines.at(i);
        const int start = i == from.line ? from.column : 0;
        const int end = i == to.line ? to.column : int(text.size());
        parts << text.mid(start, end - start);
    }
    return parts.join(QLatin1Char('\n'));
}

void LineView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LineView::contentsChanged()
{
    // The kept layouts are filed by line index and made with the current font, so a removed line,
    // a new text or a new font would leave wrong ones behind.
    m_laidOut.clear();
    scheduleSync();
}

void LineView::scheduleSync()
{
    // Done when the pane next paints: a read changes the panes many times
    // before the window shows the outcome, and every change of a scroll
    // bar's range costs the scroll area a new layout of its parts.
    m_syncDue = true;
    viewport()->update();
}

void LineView::syncScrollBars()
{
    if (!m_syncDue)
        return;
    // Cleared before the update: a scroll bar that appears or goes can resize the viewport, and
    // resizeEvent() then asks for another sync, which clearing afterwards would lose.
    m_syncDue = false;
    updateScrollBars();
    if (m_bottomDue)
        scrollToBottomNow();
}

// Counts whole lines: a viewport 108 high with lines of 16 gives (108 - 8) / 16 = 6. At least 1,
// so that a tiny pane still has a usable page step.
int LineView::visibleLineCount() const { return std::max(1, (viewport()->height() - 2 * kMargin) / m_lineHeight); }

void LineView::updateScrollBars()
{
    const int visible = visibleLineCount();
    QScrollBar* vertical = verticalScrollBar();
    // The vertical bar counts lines, the horizontal one pixels. With 100 lines and 6 visible the
    // range is 0 to 94, so the last page is full.
    vertical->setRange(0, std::max(0, lineCount() - visible));
    vertical->setPageStep(visible);
    const int width = viewport()->width();
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, qCeil(widest()) + 2 * kMargin - width));
    horizontal->setPageStep(std::max(1, width));
}

void LineView::fontChanged()
{
    const QFontMetrics metrics(font());
    // At least 1, because it is used as a divisor.
    m_lineHeight = std::max(1, metrics.height());
    m_ascent = metrics.ascent();
    m_advances.reset();
    m_widths.fill(-1);
    m_widestKnown = false;
    contentsChanged();
}

// Stricter than the test in measure(): a tab makes a line not plain, so it is painted and
// hit-tested through a layout. An empty line is plain.
bool LineView::isPlain(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return isLatin1Printable(c.unicode()); });
}

// The reference holds until the cache is next emptied, by a change of contents or by a later call
// that finds it full; use it before asking for another line.
const OneLine& LineView::laidOut(int index) const
{
    auto found = m_laidOut.find(index);
    if (found != m_laidOut.end())
        return *found->second;
    if (m_laidOut.size() >= kLaidOutKept)
        m_laidOut.clear();
    auto line = std::make_unique<OneLine>(m_lines.at(index), font(), viewport());
    return *m_laidOut.emplace(index, std::move(line)).first->second;
}

const LineView::Advances& LineView::advances() const
{
    if (!m_advances)
        m_advances = latin1Advances(font());
    return *m_advances;
}

// Each character must be a tab or below 256, as it indexes the table unchecked; callers test the
// text first. Columns past the end add nothing.
qreal LineView::advanceSum(const QString& text, int columns) const
{
    const Advances& advance = advances();
    qreal x = 0;
    // A tab goes to the next multiple of 80: from 30 to 80, and from exactly 80 on to 160, so it
    // has a width even on a stop.
    for (int i = 0; i < columns && i < text.size(); ++i)
        x = text[i] == QLatin1Char('\t') ? (std::floor(x / kTabStop) + 1) * kTabStop : x + advance[text[i].unicode()];
    return x;
}

qreal LineView::measure(int index) const
{
    // Tabs are summed too: pages are often indented with them, and laying
    // out every line of a long page just for the widest would take long.
    const QString& text = m_lines.at(index);
    const bool summable = std::all_of(text.cbegin(), text.cend(),
                                      [](QChar c) { return c == QLatin1Char('\t') || isLatin1Printable(c.unicode()); });
    return summable ? advanceSum(text, int(text.size())) : laidOut(index).width();
}

// Measures just the lines still marked -1 and stores the results, so after an append the pass is
// one measurement and a comparison of kept numbers.
qreal LineView::widest()
{
    if (m_widestKnown)
        return m_widest;
    m_widest = 0;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (m_widths[i] < 0)
            m_widths[i] = measure(int(i));
        m_widest = std::max(m_widest, m_widths[i]);
    }
    m_widestKnown = true;
    return m_widest;
}

qreal LineView::xAtColumn(int index, int column) const
{
    const QString& text = m_lines.at(index);
    return isPlain(text) ? advanceSum(text, column) : laidOut(index).xAt(column);
}

// Picks the gap between characters nearest to x. With advances of 8, x = 3 gives column 0, 4 to 11
// give 1, and 12 gives 2. Left of the text is column 0, right of it the column after the last
// character.
int LineView::columnAtX(int index, qreal x) const
{
    const QString& text = m_lines.at(index);
    if (!isPlain(text))
        return laidOut(index).columnAt(x);
    const Advances& advance = advances();
    qreal left = 0;
    for (int i = 0; i < text.size(); ++i) {
        const qreal width = advance[text[i].unicode()];
        if (x < left + width / 2)
            return i;
        left += width;
    }
    return int(text.size());
}

LineView::Position LineView::positionAt(QPoint p) const
{
    if (m_lines.isEmpty())
        return {};
    // Anything above the first row counts as row -1, the line before the top one, so an upward
    // drag extends the selection. Plain division would round small negative values to row 0.
    const int row = p.y() < kMargin ? -1 : (p.y() - kMargin) / m_lineHeight;
    const int line = std::clamp(verticalScrollBar()->value() + row, 0, lineCount() - 1);
    const qreal x = p.x() - kMargin + horizontalScrollBar()->value();
    return {line, columnAtX(line, x)};
}

void LineView::setSelection(Position anchor, Position cursor)
{
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    m_anchor = anchor;
    m_cursor = cursor;
    viewport()->update();
}

// Called when a drag ends or all is selected, not on each mouse move, since it builds the whole
// selected text. An empty selection leaves the earlier one in place.
void LineView::publishSelection() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LineView::paintEvent(QPaintEvent* event)
{
    // Comes first, as it may move the scroll bars whose values are read below.
    syncScrollBars();
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const QRect area = event->rect();
    const int first = verticalScrollBar()->value();
    const qreal left = kMargin - horizontalScrollBar()->value();
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    const Advances& advance = advances();
    const int spaceWidth = qCeil(advance[' ']);
    for (int i = first; i < lineCount(); ++i) {
        const int top = kMargin + (i - first) * m_lineHeight;
        if (top > area.bottom())
            break;
        if (top + m_lineHeight <= area.top())
            continue;
        const QString& text = m_lines.at(i);
        const bool selected = hasSelection() && i >= from.line && i <= to.line;
        const int start = i == from.line ? from.column : 0;
        const int end = i == to.line ? to.column : int(text.size());
        if (isPlain(text)) {
            // Only the characters over the pane are drawn: a page may be one
            // line a megabyte long.
            int shownFrom = 0;
            // x ends as the left edge of the first character drawn. With advances of 10, the bar
            // at 50 and a viewport of 100, x starts at -46, four characters are skipped and x is
            // -6; eleven are then drawn, the last one crossing the right edge.
            qreal x = left;
            while (shownFrom < text.size() && x + advance[text[shownFrom].unicode()] < 0)
                x += advance[text[shownFrom++].unicode()];
            int shownPast = shownFrom;
            for (qreal right = x; shownPast < text.size() && right <= viewport()->width(); ++shownPast)
                right += advance[text[shownPast].unicode()];
            const QPointF baseline(x, top + m_ascent);
            const QString shown = text.mid(shownFrom, shownPast - shownFrom);
            painter.setPen(pal.color(QPalette::Text));
            painter.drawText(baseline, shown);
            if (selected) {
                // A selection that goes on past the line's end shows a space for the line break.
                const qreal x0 = left + xAtColumn(i, start);
                const qreal x1 = left + xAtColumn(i, end) + (i < to.line ? spaceWidth : 0);
                const QRectF band(x0, top, x1 - x0, m_lineHeight);
                // The band covers the normal text, and the same run is drawn again in the
                // highlight colour, clipped to the band. Drawing the same run at the same baseline
                // keeps the letters from shifting at the selection's edges.
                painter.fillRect(band, pal.brush(QPalette::Highlight));
                painter.save();
                painter.setClipRect(band);
                painter.setPen(pal.color(QPalette::HighlightedText));
                painter.drawText(baseline, shown);
                painter.restore();
            }
        } else {
            const OneLine& line = laidOut(i);
            QList<QTextLayout::FormatRange> formats;
            if (selected) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = end - start;
                range.format.setBackground(pal.brush(QPalette::Highlight));
                range.format.setForeground(pal.brush(QPalette::HighlightedText));
                formats << range;
            }
            painter.setPen(pal.color(QPalette::Text));
            // A layout is placed by its top left corner, unlike drawText() above, which takes the
            // baseline.
            line.layout().draw(&painter, QPointF(left, top), formats);
        }
    }
}

void LineView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    scheduleSync();
}

void LineView::changeEvent(QEvent* event)
{
    // The base class goes first; font() already returns the new font when the event arrives.
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fontChanged();
}

void LineView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else if (event == QKeySequence::MoveToStartOfLine) {
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event == QKeySequence::MoveToEndOfLine) {
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        // Arrow and page keys scroll through the base class, which also decides whether the event
        // is accepted, hence the return before accept().
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LineView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Position at = positionAt(event->position().toPoint());
    // With Shift the old anchor stays and the selection stretches to the click. Otherwise both
    // ends meet at the click, which empties the selection.
    setSelection(event->modifiers() & Qt::ShiftModifier ? m_anchor : at, at);
    m_selecting = true;
}

void LineView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past an edge brings more of the text into view.
    const QPoint p = event->position().toPoint();
    if (p.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (p.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (p.x() < 0)
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (p.x() > viewport()->width())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Taken after the scrolling, so that the position under the mouse is reckoned from the new
    // scroll values and takes in the text just revealed.
    setSelection(m_anchor, positionAt(p));
}

void LineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    publishSelection();
}

void LineView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, &LineView::copy);
    // Shows the key beside the entry; while the menu is closed, keyPressEvent() handles it.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* allAction = menu.addAction(tr("Select All"), this, &LineView::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(!m_lines.isEmpty());
    menu.exec(event->globalPos());
}

// Nothing is shifted on screen: the whole viewport is repainted, and paintEvent() works out each
// position from the bars' values.
void LineView::scrollContentsBy(int, int) { viewport()->update(); }

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A read-only pane of text lines that never wrap, with both scroll bars: the
// main window's activity log and document pane. Only the lines in view are
// ever laid out, when they are painted; a line that arrives costs its storage
// and its width, so a read fills a shown pane as cheaply as a hidden one. The
// operator scrolls, selects with the mouse and copies (keys, context menu,
// the X selection).
#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <unordered_map>

namespace kx53 {

namespace detail {
class OneLine;
}

class LineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LineView(QWidget* parent = nullptr);
    ~LineView() override;

    // Lines separated by '\n'; an empty text is no lines.
    void setPlainText(const QString& text);
    void setLines(const QStringList& lines);
    void clear();
    void appendLine(const QString& line);
    // Drops up to `count` of the oldest lines.
    void removeFirstLines(int count);

    const QStringList& lines() const { return m_lines; }
    int lineCount() const { return int(m_lines.size()); }
    // Line `index`, counted from 0; empty when there is no such line.
    QString line(int index) const { return m_lines.value(index); }
    QString toPlainText() const { return m_lines.join(QLatin1Char('\n')); }

    // The newest line in view, seen from its start when it fits the pane,
    // from the next paint on (as the scroll bars' ranges).
    void scrollToBottom();
    // Brings the scroll bars up to date with the lines now, not at the next paint.
    void syncScrollBars();

    // Selection, as (line, column) from the anchor to the cursor.
    void selectAll();
    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_cursor; }
    void copy() const;

    using Advances = std::array<qreal, 256>; // of each Latin-1 character

    // Where the text starts inside the viewport, as in Qt's text editors.
    static constexpr int kMargin = 4;
    int lineHeight() const { return m_lineHeight; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Position {
        int line = 0;
        int column = 0;
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position& a, const Position& b)
        {
            return a.line != b.line ? a.line <=> b.line : a.column <=> b.column;
        }
    };

    void contentsChanged();
    void scheduleSync();
    void updateScrollBars();
    void scrollToBottomNow();
    void fontChanged();
    const Advances& advances() const;
    // Width of the first `columns` characters of a line of Latin-1 text and tabs.
    qreal advanceSum(const QString& text, int columns) const;
    qreal measure(int index) const;
    qreal widest();
    static bool isPlain(const QString& text);
    const detail::OneLine& laidOut(int index) const;
    qreal xAtColumn(int index, int column) const;
    int columnAtX(int index, qreal x) const;
    Position positionAt(QPoint viewportPoint) const;
    void setSelection(Position anchor, Position cursor);
    void publishSelection() const;
    int visibleLineCount() const;

    QStringList m_lines;
    QList<qreal> m_widths; // of each line, < 0 until measured
    qreal m_widest = 0;
    bool m_widestKnown = true;
    bool m_syncDue = true;    // the scroll bars wait for the next paint
    bool m_bottomDue = false; // and so does bringing the newest line into view
    int m_lineHeight = 0;
    int m_ascent = 0;
    mutable std::shared_ptr<const Advances> m_advances; // of the font, found when first needed
    // Lines the per-character sums cannot handle, laid out once while they last.
    mutable std::unordered_map<int, std::unique_ptr<detail::OneLine>> m_laidOut;
    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;
};

} // namespace kx53

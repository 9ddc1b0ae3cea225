// SPDX-License-Identifier: GPL-3.0-or-later
// The read-only line pane: its lines, its scroll ranges (also for changes
// made while it was hidden), and what the operator can select and copy.
#include "widgets/LineView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QtMath>
#include <gtest/gtest.h>

#include <functional>

using kx53::LineView;

namespace {

// Drives a LineView through its public calls and through synthetic mouse and key events, then
// compares its text, scroll bars, selection, clipboard and painted pixels with values worked out
// from the font. A ShownView supplies a pane of fixed size in an exposed window, because scroll
// ranges and pixels need a real viewport. Changes made through it take effect on the scroll bars
// after painted() has run the pending events or, in the painting test, after syncScrollBars().
// Positions and widths are computed from LineView::kMargin, lineHeight() and the font's metrics,
// so a change to the pane's layout has to be followed here.
struct ShownView {
    QWidget window;
    LineView* view;
    ShownView()
    {
        window.resize(400, 200);
        // The window is the view's parent and deletes it, so the raw pointer needs no delete.
        view = new LineView(&window);
        view->setGeometry(10, 10, 200, 120);
        view->setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        // As the window's panes have them.
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        window.show();
        // A fatal assertion returns from its function, which a constructor cannot do for gtest, so
        // a failed wait is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// What the operator sees once the window has painted the change.
void painted()
{
    // Delivers what is already queued, such as update requests, then handles whatever else is
    // pending without waiting for more.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QPoint pointOf(const LineView& v, int line, const QString& textBefore)
{
    const QFontMetricsF fm(v.font());
    return QPoint(LineView::kMargin + qRound(fm.horizontalAdvance(textBefore)),
                  LineView::kMargin + line * v.lineHeight() + v.lineHeight() / 2);
}

// The event goes to the viewport, where a scroll area receives its mouse input. As in Qt's own
// events, a move names no button of its own, and held is the state after the event: the left
// button for a press or drag, none for a release.
void mouse(LineView& v, QEvent::Type type, QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers mods = {})
{
    QMouseEvent e(type, at, v.viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held, mods);
    QApplication::sendEvent(v.viewport(), &e);
}

// Sent straight to the view, so the shortcut is tested without the pane having the keyboard focus.
void key(LineView& v, int k, Qt::KeyboardModifiers mods)
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(&v, &e);
}

} // namespace

TEST(LineView, HoldsTheLinesItIsGiven)
{
    struct Case {
        const char* name;
        std::function<void(LineView&)> steps;
        QStringList expected;
    };
    const Case cases[] = {
        {"an empty text is no lines", [](LineView& v) { v.setPlainText(QString()); }, {}},
        {"a final line break leaves an empty last line",
         [](LineView& v) { v.setPlainText(QStringLiteral("a\n")); },
         {QStringLiteral("a"), QString()}},
        {"appends go after the text",
         [](LineView& v) {
             v.setPlainText(QStringLiteral("a\nb"));
             v.appendLine(QStringLiteral("c"));
         },
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"the oldest lines go first, never more than there are",
         [](LineView& v) {
             v.setPlainText(QStringLiteral("a\nb\nc"));
             v.removeFirstLines(2);
             v.appendLine(QStringLiteral("d"));
             // Zero and negative counts must leave "c" and "d" in place.
             v.removeFirstLines(0);
             v.removeFirstLines(-1);
         },
         {QStringLiteral("c"), QStringLiteral("d")}},
        {"dropping more than there are empties it",
         [](LineView& v) {
             v.setPlainText(QStringLiteral("a\nb"));
             v.removeFirstLines(5);
         },
         {}},
        {"clear, then an append",
         [](LineView& v) {
             v.setPlainText(QStringLiteral("a"));
             v.clear();
             v.appendLine(QStringLiteral("x"));
         },
         {QStringLiteral("x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineView hidden;
        ShownView shown;
        // Both panes are new for each case, so nothing carries over, and the stored lines must
        // come out the same whether or not the pane was ever shown.
        for (LineView* v : {&hidden, shown.view}) {
            c.steps(*v);
            EXPECT_EQ(v->lines(), c.expected);
            EXPECT_EQ(v->lineCount(), c.expected.size());
            // No lines and one empty line both join to an empty text; only the two checks above
            // tell them apart.
            EXPECT_EQ(v->toPlainText(), c.expected.join(QLatin1Char('\n')));
            EXPECT_EQ(v->line(0), c.expected.value(0));
            EXPECT_EQ(v->line(int(c.expected.size())), QString()); // past the end
            EXPECT_EQ(v->line(-1), QString());
        }
    }
}

TEST(LineView, ScrollRangesFollowTheLinesAlsoWhenChangedWhileHidden)
{
    ShownView s;
    LineView& v = *s.view;
    const QString wide = QStringLiteral("a line far too wide for the pane, and then some more words");
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines << QStringLiteral("line %1").arg(i);
    // Index 12 is the thirteenth line, so dropping 13 lines below takes the only wide one with it
    // and leaves 30 - 13 = 17.
    lines[12] = wide;
    v.setLines(lines);
    painted();
    // The page step is the number of whole lines in view. It is read once and reused, which holds
    // because the scroll bars are always shown and so do not change the viewport's size.
    const int visible = v.verticalScrollBar()->pageStep();
    EXPECT_GT(visible, 2);
    EXPECT_EQ(v.verticalScrollBar()->maximum(), 30 - visible);
    const int wideRange = v.horizontalScrollBar()->maximum();
    // The range is the text with a margin on both sides, less what the viewport shows; the
    // tolerance of 2 absorbs the rounding of fractional widths.
    EXPECT_NEAR(wideRange,
                QFontMetricsF(v.font()).horizontalAdvance(wide) + 2 * LineView::kMargin - v.viewport()->width(), 2);

    // The widest line dropped: no more horizontal scrolling than the rest need.
    v.removeFirstLines(13);
    painted();
    EXPECT_EQ(v.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(v.verticalScrollBar()->maximum(), 17 - visible);

    // Lines added while hidden are counted once the pane is seen again.
    v.hide();
    for (int i = 0; i < 20; ++i)
        v.appendLine(QStringLiteral("hidden %1").arg(i));
    v.appendLine(wide);
    EXPECT_EQ(v.verticalScrollBar()->maximum(), 17 - visible); // nothing is measured while hidden
    v.show();
    painted();
    // The 17 lines left, 20 short ones and the wide one make 38, and the wide line brings back the
    // earlier horizontal range.
    EXPECT_EQ(v.verticalScrollBar()->maximum(), 38 - visible);
    EXPECT_EQ(v.horizontalScrollBar()->maximum(), wideRange);

    // Tabs stand at 80-pixel stops, as in Qt's editors, also after text.
    const QFontMetricsF fm(v.font());
    for (const QString& tabbed : {QStringLiteral("\t\t\tx"), QStringLiteral("ab\tcd\t\tx")}) {
        SCOPED_TRACE(tabbed.toStdString());
        v.setLines({tabbed, QStringLiteral("tab")});
        painted();
        // One width serves both texts: three tabs reach 80, 160 and 240, while "ab" and "cd" each
        // end before the next stop, so their tabs land on the same 240.
        const qreal tabbedWidth = 3 * 80 + fm.horizontalAdvance(QStringLiteral("x"));
        // If the text fitted, the expected range would be negative while a scroll bar stays at 0.
        ASSERT_GT(tabbedWidth, v.viewport()->width());
        EXPECT_NEAR(v.horizontalScrollBar()->maximum(), tabbedWidth + 2 * LineView::kMargin - v.viewport()->width(), 2);
    }
}

TEST(LineView, ScrollToBottomShowsTheNewestLineFromItsStartOrToItsEnd)
{
    ShownView s;
    LineView& v = *s.view;
    for (int i = 0; i < 40; ++i)
        v.appendLine(QStringLiteral("a long line that reaches well past the right edge of the pane %1").arg(i));
    v.scrollToBottom();
    painted();
    // With an empty range, value and maximum would be equal whatever scrollToBottom did.
    EXPECT_GT(v.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(v.verticalScrollBar()->value(), v.verticalScrollBar()->maximum());
    EXPECT_GT(v.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(v.horizontalScrollBar()->value(), v.horizontalScrollBar()->maximum()); // its end, where a caret would be
    // The long lines still leave a horizontal range, so the 0 expected below has to come from
    // scrolling back.
    v.appendLine(QStringLiteral("short"));
    v.scrollToBottom();
    painted();
    EXPECT_EQ(v.verticalScrollBar()->value(), v.verticalScrollBar()->maximum());
    EXPECT_EQ(v.horizontalScrollBar()->value(), 0);
    // Scrolled up to read, the operator keeps the same lines in view as the oldest go.
    v.verticalScrollBar()->setValue(10);
    v.removeFirstLines(3);
    // Three lines fewer above the view: 10 - 3 = 7 is the same top line.
    EXPECT_EQ(v.verticalScrollBar()->value(), 7);
}

TEST(LineView, TheOperatorSelectsWithTheMouseAndCopies)
{
    ShownView s;
    LineView& v = *s.view;
    v.setPlainText(QStringLiteral("alpha beta\ngamma\tdelta\nepsilon"));
    // From after "alpha " on the first line to after "gamma\td" on the second (a tab: the laid-out path).
    mouse(v, QEvent::MouseButtonPress, pointOf(v, 0, QStringLiteral("alpha ")), Qt::LeftButton);
    // "gamma" is narrower than 80 pixels, so its tab ends at the first stop and "d" follows. Only
    // the row's y is taken from pointOf.
    const QPoint afterTab(LineView::kMargin + 80
                              + qRound(QFontMetricsF(v.font()).horizontalAdvance(QStringLiteral("d"))),
                          pointOf(v, 1, {}).y());
    mouse(v, QEvent::MouseMove, afterTab, Qt::LeftButton);
    mouse(v, QEvent::MouseButtonRelease, afterTab, Qt::NoButton);
    EXPECT_EQ(v.selectedText(), QStringLiteral("beta\ngamma\td"));

    // Emptied first, so that text copied earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    key(v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta\ngamma\td"));

    // Shift-click extends from the same anchor.
    mouse(v, QEvent::MouseButtonPress, pointOf(v, 2, QStringLiteral("eps")), Qt::LeftButton, Qt::ShiftModifier);
    mouse(v, QEvent::MouseButtonRelease, pointOf(v, 2, QStringLiteral("eps")), Qt::NoButton);
    EXPECT_EQ(v.selectedText(), QStringLiteral("beta\ngamma\tdelta\neps"));

    // The selection stays on its text as the oldest line goes.
    v.removeFirstLines(1);
    // The anchor stood on the removed line, so the selection now begins at the start of the new
    // first line.
    EXPECT_EQ(v.selectedText(), QStringLiteral("gamma\tdelta\neps"));

    key(v, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(v.selectedText(), QStringLiteral("gamma\tdelta\nepsilon"));
    v.clear();
    EXPECT_FALSE(v.hasSelection());
}

TEST(LineView, PaintsTheLinesInViewAndTheSelection)
{
    ShownView s;
    LineView& v = *s.view;
    QPalette pal = v.palette();
    // Fixed colours keep the pixel checks independent of the platform's theme.
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Highlight, Qt::blue);
    v.setPalette(pal);
    v.setLines({QStringLiteral("MMMM"), QString(), QStringLiteral("\x01\t\u00e9\u4e2d")});
    // Scans the full width of one row's band, stopping short of the next row's first pixel. It
    // assumes the pane is not scrolled vertically.
    const auto rowHas = [&](const QImage& img, int line, auto isWanted) {
        for (int y = LineView::kMargin + line * v.lineHeight(); y < LineView::kMargin + (line + 1) * v.lineHeight();
             ++y)
            for (int x = 0; x < img.width(); ++x)
                if (isWanted(img.pixelColor(x, y)))
                    return true;
        return false;
    };
    // Highlight blue has a lightness of about 127 and a blue of 255, so it fails both limits and
    // is not taken for text.
    const auto dark = [](QColor c) { return c.lightness() < 100 && c.blue() < 150; };
    const auto highlight = [](QColor c) { return c == QColor(Qt::blue); };
    // grab() renders the viewport at once, so no events need to run first.
    QImage img = v.viewport()->grab().toImage();
    EXPECT_TRUE(rowHas(img, 0, dark));
    EXPECT_FALSE(rowHas(img, 1, dark)); // the empty line
    EXPECT_TRUE(rowHas(img, 2, dark));  // control characters, a tab and other scripts do not stop it
    EXPECT_FALSE(rowHas(img, 0, highlight));

    v.selectAll();
    img = v.viewport()->grab().toImage();
    EXPECT_TRUE(rowHas(img, 0, highlight));
    EXPECT_TRUE(rowHas(img, 2, highlight));

    // A line far wider than the pane shows its text wherever it is scrolled to.
    v.setLines({QString(5000, QLatin1Char('M')) + QStringLiteral("    ")});
    // The loop takes its positions from maximum(), which must already reflect the new line.
    v.syncScrollBars();
    // The last position is one viewport width short of the end, which keeps the trailing spaces
    // out of the picture.
    for (int value :
         {0, v.horizontalScrollBar()->maximum() / 2, v.horizontalScrollBar()->maximum() - v.viewport()->width()}) {
        SCOPED_TRACE(value);
        v.horizontalScrollBar()->setValue(value);
        img = v.viewport()->grab().toImage();
        const int y = LineView::kMargin + v.lineHeight() / 2;
        int darkColumns = 0;
        // Looks at five pixels around the row's middle in each column; the break counts a column
        // once at most.
        for (int x = 0; x < img.width(); ++x)
            for (int dy = -2; dy <= 2; ++dy)
                if (dark(img.pixelColor(x, y + dy))) {
                    ++darkColumns;
                    break;
                }
        EXPECT_GT(darkColumns, img.width() / 3); // Ms all across, not just at one end
    }
}

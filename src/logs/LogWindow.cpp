// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogWindow.h"

#include "desktop/WindowPlacement.h"
#include "widgets/Fonts.h"
#include "widgets/PlainText.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextDocument>

TKX53fWarnings* KX53fWarnings = nullptr;
TKX53fAlarms* KX53fAlarms = nullptr;

namespace kx53 {

LogWindow::LogWindow(const QString& caption, QSize designSize, int listDesignWidth, WindowGeometry& geometry)
    : QWidget(nullptr), m_geometry(geometry)
{
    setWindowTitle(caption);
    setFont(kx53::interfaceFont(11));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    resize(designSize);

    Label1 = new QLabel(this);
    kx53::showAsPlainText(Label1);
    Label1->setText(QStringLiteral("Index / Local system datetime / Problem"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(23, 7);
    Label1->adjustSize(); // fits its text in the font in use

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(12, 28, listDesignWidth, 125);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    // The list's colours flash every second. Had its scroll bars followed, each
    // flash would key them anew in the style's cache of drawn pieces, filling
    // it with pieces never drawn again (about 10 KiB a second, up to the
    // cache's limit), and would repaint them: most of the drawing an idle
    // Watcher does, and on a small machine each of their tall fills wakes the
    // painter's helper threads. Holding every colour as their own, they and
    // the frames Qt holds them in keep their palette, and look the same.
    for (QScrollBar* bar : {Memo1->horizontalScrollBar(), Memo1->verticalScrollBar()})
        for (QWidget* w : {static_cast<QWidget*>(bar), bar->parentWidget()})
            if (w != Memo1) {
                QPalette own = w->palette();
                own.setResolveMask(~QPalette::ResolveMask(0));
                w->setPalette(own);
            }
    m_colours = {Memo1->palette().color(QPalette::Base), Memo1->palette().color(QPalette::Text)};
}

void LogWindow::appendLine(const QString& line)
{
    // The operator may edit the list, but the program's own entries are not
    // edits of theirs: undo must not take them away, and a list that grows
    // for months must not keep every append on its undo stack. Turning undo
    // off drops the stack, the operator's edits made so far included.
    QTextDocument* doc = Memo1->document();
    doc->setUndoRedoEnabled(false);
    Memo1->appendPlainText(line);
    doc->setUndoRedoEnabled(true);
}

void LogWindow::clearList() { Memo1->clear(); }

QStringList LogWindow::lines() const
{
    QStringList out;
    const QTextDocument* doc = Memo1->document();
    if (doc->isEmpty())
        return out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

void LogWindow::setColours(const ListColours& colours)
{
    m_colours = colours;
    QPalette pal = Memo1->palette();
    pal.setColor(QPalette::Base, colours.background);
    pal.setColor(QPalette::Text, colours.text);
    // Only the text area shows these colours, yet a new palette on the list
    // would repaint all of it, scroll bars included (see the constructor).
    // Updates are held on the list alone (not passed on as setUpdatesEnabled
    // would, nor followed by its repaint of the whole list), so the text area,
    // which takes the palette too, repaints itself.
    const bool held = Memo1->testAttribute(Qt::WA_UpdatesDisabled);
    Memo1->setAttribute(Qt::WA_UpdatesDisabled, true);
    Memo1->setPalette(pal);
    Memo1->setAttribute(Qt::WA_UpdatesDisabled, held);
}

WindowGeometry LogWindow::outerGeometry() const { return kx53::outerGeometry(this); }

void LogWindow::setOuterGeometry(const WindowGeometry& g) { kx53::placeOuter(this, g); }

void LogWindow::showEvent(QShowEvent* event)
{
    // Only a show asked for by the program, not a restore by the window system.
    if (!event->spontaneous())
        FormShow();
    QWidget::showEvent(event);
}

void LogWindow::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept(); // hidden, not destroyed
}

void LogWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void LogWindow::FormShow() { setOuterGeometry(m_geometry); }

// A window hidden already keeps what it stored when it was hidden: once
// unmapped, the window manager has taken its frame away.
void LogWindow::FormClose()
{
    if (isVisible())
        m_geometry = outerGeometry();
}

void LogWindow::FormResize()
{
    const QMargins frame = kx53::frameMargins(this);
    const QSize outer = size().grownBy(frame);
    const LogWindowSizes s = logWindowSizes(outer.width(), outer.height());
    if (s.outerWidth != outer.width() || s.outerHeight != outer.height())
        resize(QSize(s.outerWidth, s.outerHeight).shrunkBy(frame));
    Memo1->resize(s.listWidth, s.listHeight);
}

} // namespace kx53

TKX53fWarnings::TKX53fWarnings()
    : LogWindow(QStringLiteral("Warnings (SkyloupeWatcher- KX53)"), QSize(435, 185), 409, WarnWinGeometry)
{
    setObjectName(QStringLiteral("KX53fWarnings"));
    KX53fWarnings = this;
}

TKX53fAlarms::TKX53fAlarms()
    : LogWindow(QStringLiteral("Alarms (SkyloupeWatcher- KX53)"), QSize(439, 183), 421, AlarmWinGeometry)
{
    setObjectName(QStringLiteral("KX53fAlarms"));
    KX53fAlarms = this;
}

TKX53fWarnings::~TKX53fWarnings()
{
    if (KX53fWarnings == this)
        KX53fWarnings = nullptr;
}

TKX53fAlarms::~TKX53fAlarms()
{
    if (KX53fAlarms == this)
        KX53fAlarms = nullptr;
}

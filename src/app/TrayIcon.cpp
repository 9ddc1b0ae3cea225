// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayIcon.h"

#include "app/TKX53f1.h"
#include "logs/LogWindow.h"

#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace kx53 {

namespace {

// A disc in the log's flashing colours, in the phase given; grey-green when quiet.
QIcon stateIcon(TrayState state, bool phase)
{
    QColor fill(0, 128, 128);
    QColor ring(255, 255, 255);
    if (state == TrayState::AlarmPending) {
        // The two phases swap fill and ring, so alternating them makes the whole disc flash.
        fill = phase ? QColor(255, 255, 255) : QColor(255, 0, 0);
        ring = phase ? QColor(255, 0, 0) : QColor(255, 255, 255);
    } else if (state == TrayState::WarningPending) {
        fill = phase ? QColor(255, 255, 0) : QColor(0, 0, 255);
        ring = phase ? QColor(0, 0, 255) : QColor(255, 255, 0);
    }
    QIcon icon;
    // Each size is drawn on its own, so the tray can pick a close one instead of scaling a single
    // picture.
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // An eighth of the size: 2 pixels at 16, 6 at 48. The minimum of 1.5 would only count
        // below 12.
        const qreal pen = std::max(1.5, size / 8.0);
        p.setPen(QPen(ring, pen));
        p.setBrush(fill);
        // A stroke straddles its outline, so the ellipse is inset by half the pen. At 16 it runs
        // from 1 to 15 and the ring reaches exactly 0 and 16, with nothing clipped.
        p.drawEllipse(QRectF(pen / 2, pen / 2, size - pen, size - pen));
        p.setPen(QPen(ring, std::max(1.0, size / 12.0)));
        // A thermometer's stem and bulb, the program's sign.
        const qreal c = size / 2.0;
        p.drawLine(QPointF(c, size * 0.25), QPointF(c, size * 0.6));
        p.setBrush(ring);
        p.drawEllipse(QPointF(c, size * 0.66), size * 0.09, size * 0.09);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void bringUp(QWidget* window)
{
    // Null is accepted, so callers pass the log windows' pointers unchecked.
    if (!window)
        return;
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

TrayIcon::TrayIcon(TKX53f1& window) : QObject(&window), m_window(window)
{
    m_icon = new QSystemTrayIcon(this);
    // The menu gets no parent: this object is not a widget, and the tray icon does not take
    // ownership of its context menu. The destructor deletes it.
    m_menu = new QMenu();
    auto add = [this](const QString& text, auto handler) {
        QAction* a = m_menu->addAction(text);
        connect(a, &QAction::triggered, this, handler);
    };
    // Must stay the first entry, because update() finds it by position 0. The commands go through
    // the buttons' click(), which does nothing while a button is disabled, so the menu cannot do
    // what the window forbids.
    add(QStringLiteral("Read once"), [this] { m_window.buReadTtures->click(); });
    m_menu->addSeparator();
    add(QStringLiteral("Acknowledge alarm"), [this] { m_window.buAckAlar->click(); });
    add(QStringLiteral("Acknowledge warning"), [this] { m_window.buAckWarn->click(); });
    m_menu->addSeparator();
    add(QStringLiteral("Show windows"), [this] {
        // The main window comes last, so it is the one left on top and asking for focus.
        bringUp(KX53fWarnings);
        bringUp(KX53fAlarms);
        bringUp(&m_window);
    });
    add(QStringLiteral("Quit"), [this] { m_window.buQuit->click(); });
    m_icon->setContextMenu(m_menu);
    // Other reasons, such as the request for the context menu, are left to the tray icon itself.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            activate();
    });
    // Runs after the menu is filled, since it reads the first action, and before show(), so that
    // the icon has a picture when it appears.
    update();
    m_icon->show();
}

TrayIcon::~TrayIcon() { delete m_menu; }

void TrayIcon::update()
{
    m_menu->actions().at(0)->setEnabled(m_window.buReadTtures->isEnabled() && !m_window.readWaiting());
    const TrayState state = trayState(m_window.AlarmPending, m_window.WarnPending);
    // Turns over on each call while something is pending and falls back to false when quiet, so
    // flashing starts from the true phase.
    m_flashPhase = state != TrayState::Quiet && !m_flashPhase;
    // One number for state and phase: state n gives 2n or 2n+1. While quiet it stays the same, and
    // the pixmaps are not drawn again on each tick.
    const int key = static_cast<int>(state) * 2 + (m_flashPhase ? 1 : 0);
    if (key != m_shownKey) {
        m_icon->setIcon(stateIcon(state, m_flashPhase));
        m_shownKey = key;
    }
    // Set on each call, even with an unchanged icon, because the text also depends on the current
    // time.
    m_icon->setToolTip(trayTooltip(state, m_window.LastReading, m_window.now()));
}

void TrayIcon::activate()
{
    // Decided from the same two flags that choose the icon's state, read at the moment of the
    // click.
    switch (trayClickTarget(m_window.AlarmPending, m_window.WarnPending)) {
    case TrayTarget::Alarms: bringUp(KX53fAlarms); break;
    case TrayTarget::Warnings: bringUp(KX53fWarnings); break;
    case TrayTarget::MainWindow: bringUp(&m_window); break;
    }
}

} // namespace kx53

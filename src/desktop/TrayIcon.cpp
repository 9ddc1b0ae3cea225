// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace kx53 {

namespace {

// A disc in the log's flashing colours, in the phase given; amber while an
// acknowledged condition holds; grey-green when quiet.
QIcon stateIcon(TrayState state, bool phase)
{
    QColor fill(0, 128, 128);
    QColor ring(255, 255, 255);
    // While something is pending, the phase swaps disc and rim colours, so alternating calls make
    // the icon flash: a pending alarm is red with a white rim in one phase and white with a red
    // rim in the other.
    if (state == TrayState::AlarmPending) {
        fill = phase ? QColor(255, 255, 255) : QColor(255, 0, 0);
        ring = phase ? QColor(255, 0, 0) : QColor(255, 255, 255);
    } else if (state == TrayState::WarningPending) {
        fill = phase ? QColor(255, 255, 0) : QColor(0, 0, 255);
        ring = phase ? QColor(0, 0, 255) : QColor(255, 255, 0);
    } else if (state == TrayState::Acknowledged) {
        fill = QColor(255, 176, 0);
        ring = QColor(96, 64, 0);
    }
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The stroke is centred on its path, so the ellipse is inset by half the pen to stay
        // inside the pixmap: at size 16 the pen is 2 and the rectangle runs from 1 to 15.
        const qreal pen = std::max(1.5, size / 8.0);
        p.setPen(QPen(ring, pen));
        p.setBrush(fill);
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
    if (!window)
        return;
    // A plain show() would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent)
{
    m_icon = new QSystemTrayIcon(this);
    // Has no parent, since this object is no widget, and setContextMenu() takes no ownership: the
    // destructor deletes it.
    m_menu = new QMenu();
    auto add = [this](const QString& text, void (TrayIcon::*request)()) {
        QAction* a = m_menu->addAction(text);
        connect(a, &QAction::triggered, this, request);
    };
    // Must stay the first entry: update() enables or disables it as action 0.
    add(QStringLiteral("Read once"), &TrayIcon::readOnceRequested);
    m_menu->addSeparator();
    add(QStringLiteral("Acknowledge alarm"), &TrayIcon::acknowledgeAlarmRequested);
    add(QStringLiteral("Acknowledge warning"), &TrayIcon::acknowledgeWarningRequested);
    m_menu->addSeparator();
    add(QStringLiteral("Show windows"), &TrayIcon::showWindowsRequested);
    add(QStringLiteral("History"), &TrayIcon::historyRequested);
    add(QStringLiteral("Rules..."), &TrayIcon::rulesRequested);
    add(QStringLiteral("Send test alert"), &TrayIcon::testAlertRequested);
    add(QStringLiteral("Quit"), &TrayIcon::quitRequested);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            activate();
    });
    // Gives the icon its picture and tooltip before it is first shown.
    update(QDateTime::currentDateTime());
    m_icon->show();
}

TrayIcon::~TrayIcon() { delete m_menu; }

// Only stored, like the two setters below; the icon, tooltip and menu follow at the next update().
void TrayIcon::setInputs(const TrayInputs& inputs) { m_inputs = inputs; }

void TrayIcon::setLastReading(const LastReading& reading) { m_last = reading; }

void TrayIcon::setReadEnabled(bool enabled) { m_readEnabled = enabled; }

// Each call while a condition is pending flips the phase, so the caller's rhythm is the flashing
// rate, and an extra call shifts it.
void TrayIcon::update(const QDateTime& now)
{
    m_menu->actions().at(0)->setEnabled(m_readEnabled);
    const TrayState state = trayState(m_inputs);
    // Acknowledged is news no more: it holds still.
    m_flashPhase = (state == TrayState::AlarmPending || state == TrayState::WarningPending) && !m_flashPhase;
    // One number for each pair of state and phase: state 2 gives 4 or 5. The five pixmaps are
    // drawn again only when it changes, while the tooltip, which depends on the time, is set on
    // each call.
    const int key = static_cast<int>(state) * 2 + (m_flashPhase ? 1 : 0);
    if (key != m_shownKey) {
        m_icon->setIcon(stateIcon(state, m_flashPhase));
        m_shownKey = key;
    }
    m_icon->setToolTip(trayTooltip(m_inputs, m_last, now));
}

// The target comes from the inputs last stored, which may be newer than the icon on screen.
void TrayIcon::activate() { Q_EMIT bringUpRequested(trayClickTarget(m_inputs)); }

} // namespace kx53

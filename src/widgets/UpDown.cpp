// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/UpDown.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>

namespace kx53 {

UpDown::UpDown(int min, int max, QWidget* parent) : QWidget(parent), m_min(min), m_max(max), m_position(min)
{
    setFocusPolicy(Qt::StrongFocus);
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setAutoRepeat(true);
    m_up->setFocusPolicy(Qt::NoFocus);
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    m_down->setAutoRepeat(true);
    m_down->setFocusPolicy(Qt::NoFocus);
    connect(m_up, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(m_down, &QToolButton::clicked, this, &UpDown::stepDown);
    // The arrows take no focus themselves; a click on one hands it to the
    // spinner, so that the keys go on from where the mouse left off.
    for (QToolButton* arrow : {m_up, m_down})
        connect(arrow, &QToolButton::pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
}

void UpDown::setPosition(int position) { m_position = std::clamp(position, m_min, m_max); }

void UpDown::step(int delta)
{
    const auto next = static_cast<int>(std::clamp<qint64>(qint64{m_position} + delta, m_min, m_max));
    if (next == m_position)
        return;
    m_position = next;
    Q_EMIT clicked();
}

void UpDown::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

int UpDown::keyStep(int key)
{
    switch (key) {
    case Qt::Key_Up: return 1;
    case Qt::Key_Down: return -1;
    case Qt::Key_PageUp: return kPageStep;
    case Qt::Key_PageDown: return -kPageStep;
    default: return 0;
    }
}

void UpDown::keyPressEvent(QKeyEvent* event)
{
    const int delta = keyStep(event->key());
    if (delta == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    step(delta);
}

void UpDown::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120; touchpads send a notch in many small parts.
    m_wheelRest += event->angleDelta().y();
    const int notches = m_wheelRest / 120;
    m_wheelRest -= notches * 120;
    if (notches != 0)
        step(notches);
    event->accept();
}

} // namespace kx53

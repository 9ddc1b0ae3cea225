// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small arrow-only up-down spinner: two arrow buttons, a range, a position
// and no wrap. Focused, it also takes the up and down keys (one step), Page
// Up and Page Down (kPageStep) and the mouse wheel (a step a notch).
// clicked() is emitted only when the position moved.
#include <QWidget>

class QToolButton;

namespace kx53 {

class UpDown : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageStep = 10;

    UpDown(int min, int max, QWidget* parent = nullptr);

    int position() const { return m_position; }
    // A value outside the range, of any size, shows the nearest end.
    void setPosition(int position);
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }

    // What an arrow click does; public so that tests can press the arrows.
    void stepUp() { step(+1); }
    void stepDown() { step(-1); }

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

Q_SIGNALS:
    void clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    static int keyStep(int key);
    void step(int delta);

    int m_min;
    int m_max;
    int m_position;
    int m_wheelRest = 0;
    QToolButton* m_up;
    QToolButton* m_down;
};

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small arrow-only up-down spinner: two arrow buttons, a range, a position
// and no wrap. clicked() is emitted only when an arrow moved the position.
#include <QWidget>

class QToolButton;

namespace kx53 {

class UpDown : public QWidget {
    Q_OBJECT
public:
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

private:
    void step(int delta);

    int m_min;
    int m_max;
    int m_position;
    QToolButton* m_up;
    QToolButton* m_down;
};

} // namespace kx53

#pragma once
// Holds back a window's repaints for a short grace period. A read from a
// site that answers at once is over before a screen frame would be due;
// painting each half-done state in between (panes cleared, "Loading", the
// dots of the header) only delays the reading and is never seen. A read that
// takes longer paints as usual once the grace period is over. On release
// the whole window is repainted once.
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kx53 {

class RepaintHold {
public:
    RepaintHold(QWidget* window, int graceMs) : m_window(window)
    {
        // A window whose repaints are already held (a nested hold, or one
        // the caller made) is left as it is.
        if (!window || !window->updatesEnabled())
            return;
        window->setUpdatesEnabled(false);
        m_held = true;
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, window, [this] { release(); });
        m_timer.start(graceMs);
    }
    ~RepaintHold() { release(); }
    RepaintHold(const RepaintHold&) = delete;
    RepaintHold& operator=(const RepaintHold&) = delete;

    void release()
    {
        m_timer.stop();
        if (!m_held)
            return;
        m_held = false;
        if (m_window)
            m_window->setUpdatesEnabled(true);
    }
    bool held() const { return m_held; }

private:
    QPointer<QWidget> m_window;
    QTimer m_timer;
    bool m_held = false;
};

} // namespace kx53

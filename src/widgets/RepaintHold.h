// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Holds back a window's repaints for a short grace period. A read from a
// site that answers at once is over before a screen frame would be due;
// painting each half-done state in between (panes cleared, "Loading", the
// dots of the header) only delays the reading and is never seen. A read that
// takes longer paints as usual once the grace period is over.
//
// The hold keeps back the window's requests to repaint what changed, not the
// changes: on release the window paints once, and only what changed meanwhile.
// (Turning the window's updates off instead would mark all sixty-odd controls
// for repainting when they are turned back on.)
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kx53 {

class RepaintHold : public QObject {
public:
    RepaintHold(QWidget* window, int graceMs) : m_window(window)
    {
        // A window whose repaints are already held by an outer hold is left to it.
        if (!window || window->property(kHeldProperty).toBool())
            return;
        window->setProperty(kHeldProperty, true);
        window->installEventFilter(this);
        if (QWindow* handle = window->windowHandle())
            handle->installEventFilter(this);
        m_held = true;
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { release(); });
        m_timer.start(graceMs);
    }
    ~RepaintHold() override { release(); }
    RepaintHold(const RepaintHold&) = delete;
    RepaintHold& operator=(const RepaintHold&) = delete;

    void release()
    {
        m_timer.stop();
        if (!m_held)
            return;
        m_held = false;
        if (!m_window)
            return;
        m_window->removeEventFilter(this);
        m_window->setProperty(kHeldProperty, false);
        QWindow* handle = m_window->windowHandle();
        if (handle)
            handle->removeEventFilter(this);
        // The requests kept back, made again: what changed is still marked.
        if (m_widgetRequestKept)
            QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
        if (m_windowRequestKept && handle)
            handle->requestUpdate();
        m_widgetRequestKept = m_windowRequestKept = false;
    }
    bool held() const { return m_held; }
    // Whether `window`'s repaints are held now.
    static bool isHeld(const QWidget* window) { return window->property(kHeldProperty).toBool(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_held || event->type() != QEvent::UpdateRequest)
            return false;
        if (watched == m_window)
            m_widgetRequestKept = true;
        else
            m_windowRequestKept = true;
        return true;
    }

private:
    static constexpr const char* kHeldProperty = "kx53RepaintsHeld";
    QPointer<QWidget> m_window;
    QTimer m_timer;
    bool m_held = false;
    bool m_widgetRequestKept = false;
    bool m_windowRequestKept = false;
};

} // namespace kx53

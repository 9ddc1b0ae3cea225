// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/WindowPlacement.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QScreen>
#include <QSize>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <xcb/xcb.h>

namespace kx53 {

namespace {

// The frame last seen around a placed window: the first guess for the next
// window, so that a window shown once the frame is known does not move.
QMargins g_knownFrame;

// A frame with a negative side is one Qt worked out from half-done window
// positions while the window manager took a frame on or off.
bool plausible(const QMargins& m) { return m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0; }

const char* const kLastFrame = "kx53LastFrame";
// The frame last seen in the normal state: a maximized window's frame may
// differ (a window manager may drop the borders of a maximized window), and
// a restore returns to the normal one.
const char* const kNormalFrame = "kx53NormalFrame";

bool away(const QWidget* w)
{
    return w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

QMargins normalFrameMargins(const QWidget* w)
{
    const QVariant normal = w->property(kNormalFrame);
    if (normal.isValid())
        return normal.value<QMargins>();
    // Never seen in the normal state with its frame: the frame other windows
    // had there, or at least the one it had.
    return g_knownFrame.isNull() ? w->property(kLastFrame).value<QMargins>() : g_knownFrame;
}

class Placement;
QList<QPointer<Placement>>& pendingPlacements()
{
    static QList<QPointer<Placement>> list;
    return list;
}

class Placement : public QObject {
public:
    Placement(QWidget* window, std::optional<QSize> outerSize, QPoint corner)
        : QObject(window), m_window(window), m_outerSize(outerSize), m_corner(corner)
    {
        setObjectName(QStringLiteral("kx53-placement"));
        window->installEventFilter(this);
        pendingPlacements().append(this);
    }
    ~Placement() override { pendingPlacements().removeAll(this); }

    void apply(const QMargins& m)
    {
        m_used = m;
        m_framedOnce = m_framedOnce || (!m.isNull() && m_window->isVisible());
        const QPoint client = m_corner + QPoint(m.left(), m.top());
        const QSize size = m_outerSize ? m_outerSize->shrunkBy(m) : m_window->size();
        m_window->setGeometry(QRect(client, size));
    }

    // A window-system event of this window came in; look once Qt has taken it in.
    void scheduleCheck()
    {
        if (m_checkDue)
            return;
        m_checkDue = true;
        QTimer::singleShot(0, this, [this] {
            m_checkDue = false;
            check();
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Show:
                // A window system that frames at once (or none) has the frame
                // by now: the window goes on screen where it belongs.
                check();
                break;
            case QEvent::Hide:
                // Unmapped, the window loses its frame; its next showing places it anew.
                if (!m_window->isVisible())
                    finish();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange: scheduleCheck(); break;
            default: break;
            }
        }
        return false;
    }

    QWidget* window() const { return m_window; }

    // Where the frame was asked to be, which is where the window's first
    // restore returns to while the placement waits.
    WindowGeometry target() const
    {
        const QSize size = m_outerSize ? *m_outerSize : m_window->size().grownBy(normalFrameMargins(m_window));
        return {m_corner.y(), m_corner.x(), size.width(), size.height()};
    }

private:
    // Only a window shown in the normal state is placed: a maximized one waits
    // for its restore. The placement ends when the frame is known and the
    // window was placed with it.
    void check()
    {
        if (m_done)
            return;
        if (!m_window->isVisible())
            return;
        if (away(m_window)) {
            // Placed with its frame once already: whatever the operator does
            // from here on is theirs, and a restore must not undo it.
            if (m_framedOnce)
                finish();
            return;
        }
        const QWindow* h = m_window->windowHandle();
        const QMargins m = h ? h->frameMargins() : QMargins();
        // No frame yet: the window manager has still to frame the window, or
        // there is none and the first placement stands. While the window
        // manager takes a frame on or off, Qt may work out a frame from
        // half-done window positions (negative sides); that is not one either.
        if (m.isNull() || !plausible(m))
            return;
        frameMargins(m_window); // remembered for when the window has lost its frame
        if (m != m_used) {
            apply(m);
            return;
        }
        g_knownFrame = m;
        finish();
    }

    void finish()
    {
        m_done = true;
        m_window->removeEventFilter(this);
        deleteLater();
        pendingPlacements().removeAll(this);
    }

    QWidget* m_window;
    std::optional<QSize> m_outerSize;
    QPoint m_corner;
    QMargins m_used;
    bool m_checkDue = false;
    bool m_done = false;
    bool m_framedOnce = false; // applied once with a frame the window system reported
};

// Qt takes in a window manager's framing without telling the widget (the
// frame's extents arrive as a property of the window), so the X events of
// windows still waiting are watched here.
class FrameEvents : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (pendingPlacements().isEmpty() || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        xcb_window_t window = XCB_NONE;
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: window = reinterpret_cast<const xcb_property_notify_event_t*>(event)->window; break;
        case XCB_CONFIGURE_NOTIFY: window = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window; break;
        case XCB_REPARENT_NOTIFY: window = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window; break;
        case XCB_MAP_NOTIFY: window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window; break;
        default: return false;
        }
        for (const QPointer<Placement>& p : pendingPlacements())
            if (p && p->window()->internalWinId() == window)
                p->scheduleCheck();
        return false;
    }
};

void watchFrameEvents()
{
    static FrameEvents* filter = nullptr;
    if (!filter && QCoreApplication::instance()) {
        filter = new FrameEvents;
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
}

void place(QWidget* w, std::optional<QSize> outerSize, QPoint corner)
{
    delete w->findChild<Placement*>(QStringLiteral("kx53-placement"), Qt::FindDirectChildrenOnly);
    watchFrameEvents();
    auto* p = new Placement(w, outerSize, corner);
    const QMargins known = frameMargins(w);
    p->apply(known.isNull() ? g_knownFrame : known);
    if (w->isVisible())
        p->scheduleCheck();
}

} // namespace

QMargins frameMargins(const QWidget* w)
{
    const QWindow* h = w->windowHandle();
    const QMargins m = h ? h->frameMargins() : QMargins();
    if (!m.isNull() && plausible(m)) {
        auto* widget = const_cast<QWidget*>(w);
        widget->setProperty(kLastFrame, QVariant::fromValue(m));
        if (!away(w))
            widget->setProperty(kNormalFrame, QVariant::fromValue(m));
        return m;
    }
    // Minimized or being hidden, a window may have lost its frame for the
    // moment; its bounds are still those it had with it.
    return w->property(kLastFrame).value<QMargins>();
}

WindowGeometry outerGeometry(const QWidget* w)
{
    const QRect r = w->geometry().marginsAdded(frameMargins(w));
    return {r.top(), r.left(), r.width(), r.height()};
}

WindowGeometry restoredOuterGeometry(const QWidget* w)
{
    // A window that has not yet been in the normal state with its frame (a
    // maximized start, minimized since) has its normal bounds made with a
    // guess at the frame: the placement still to be corrected says where a
    // restore takes it. Adding the real frame to the guess would save bounds
    // moved by the frame, and more so at every such run.
    const QList<QPointer<Placement>>& pending = pendingPlacements();
    for (const QPointer<Placement>& p : pending)
        if (p && p->window() == w)
            return p->target();
    if (!away(w)) {
        const QRect r = w->geometry().marginsAdded(frameMargins(w));
        return {r.top(), r.left(), r.width(), r.height()};
    }
    frameMargins(w); // what is known of the frame now, kept for later
    const QRect r = w->normalGeometry().marginsAdded(normalFrameMargins(w));
    return {r.top(), r.left(), r.width(), r.height()};
}

WindowGeometry fitToScreen(const WindowGeometry& g)
{
    const QScreen* screen = QGuiApplication::screenAt(QPoint(g.left, g.top));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return g;
    const QSize available = screen->availableGeometry().size();
    WindowGeometry fitted = g;
    fitted.width = std::min(g.width, available.width());
    fitted.height = std::min(g.height, available.height());
    return fitted;
}

void placeOuter(QWidget* w, const WindowGeometry& g)
{
    const WindowGeometry fitted = fitToScreen(g);
    place(w, QSize(fitted.width, fitted.height), QPoint(fitted.left, fitted.top));
}

void placeOuterCorner(QWidget* w, QPoint topLeft) { place(w, std::nullopt, topLeft); }

bool placementPending(const QWidget* w)
{
    const QList<QPointer<Placement>>& pending = pendingPlacements();
    return std::any_of(pending.begin(), pending.end(),
                       [w](const QPointer<Placement>& p) { return p && p->window() == w; });
}

} // namespace kx53

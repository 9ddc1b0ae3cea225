#pragma once
// Window bounds as the settings file keeps them: the outer corner on the
// screen and the outer size, frame and title bar included.
#include "logs/WindowGeometry.h"

#include <QWidget>

namespace kx53 {

// What the frame adds to the window's own size; zero until the window
// system has framed the window, and where there is no frame at all.
inline QSize frameExtra(const QWidget* w) { return w->frameGeometry().size() - w->size(); }

inline WindowGeometry outerGeometry(const QWidget* w)
{
    const QRect fg = w->frameGeometry();
    return {fg.top(), fg.left(), fg.width(), fg.height()};
}

inline void setOuterGeometry(QWidget* w, const WindowGeometry& g)
{
    const QSize extra = frameExtra(w);
    w->move(g.left, g.top);
    w->resize(g.width - extra.width(), g.height - extra.height());
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Window bounds as the settings file keeps them: the outer corner on the
// screen and the outer size, frame and title bar included.
//
// A window manager frames a window only after it has been mapped, so a
// window's frame is unknown when it is first placed. placeOuter() places it
// with the frame as best known then and, once the window system reports the
// frame, corrects the placement once, so the frame's corner and size end up
// where they were asked to be. Without a window manager there is no frame and
// the first placement stands.
#include "core/WindowGeometry.h"

#include <QMargins>
#include <QPoint>
#include <optional>

class QWidget;

namespace kx53 {

// What the frame adds around the window's own area; zero until the window
// system has framed the window, and where there is no frame at all.
QMargins frameMargins(const QWidget* w);

// The frame's corner and size as they stand.
WindowGeometry outerGeometry(const QWidget* w);

// The outer bounds of the window in its normal state: those it stands at when
// it is in that state, and those a restore returns to while it is minimized
// or maximized, with the frame of the normal state. While a placement still
// waits for the frame (a maximized start), they are the placement's.
WindowGeometry restoredOuterGeometry(const QWidget* w);

// A size larger than the available area of the screen that holds the corner
// (the primary screen when none does) is reduced to that area; the corner
// stays where it was asked to be, on a screen or not.
WindowGeometry fitToScreen(const WindowGeometry& g);

// Places the window's frame at g, its size fitted to the screen, now and once
// more when its frame becomes known. A window that is maximized or minimized
// by then gets the correction when it is next in the normal state, so its
// first restore returns to g.
void placeOuter(QWidget* w, const WindowGeometry& g);

// The same for the frame's corner alone: the window keeps its own size.
void placeOuterCorner(QWidget* w, QPoint topLeft);

// True while a placement still waits for the window's frame.
bool placementPending(const QWidget* w);

} // namespace kx53

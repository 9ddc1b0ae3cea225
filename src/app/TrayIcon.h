// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Watcher's icon in the desktop's tray, where the desktop has one: it
// flashes with the logs, tells the last reading in its tooltip, brings up the
// flashing log on a click, and offers the few commands an operator away from
// the window needs. Without a tray none of this is made.
#include "app/TrayState.h"

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class TKX53f1;

namespace kx53 {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(TKX53f1& window);
    ~TrayIcon() override;

    // Brings the state, the flashing phase and the tooltip up to date; the
    // main window calls it on every tick of its one-second clock.
    void update();
    // What a click on the icon does.
    void activate();

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }

private:
    TKX53f1& m_window;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    bool m_flashPhase = false;
    int m_shownKey = -1;
};

// Brings a window up for the operator who asked for it: shown, raised, focused.
void bringUp(QWidget* window);

} // namespace kx53

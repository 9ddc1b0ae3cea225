// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Watcher's icon in the desktop's tray, where the desktop has one: it
// flashes while an alarm or a warning waits to be acknowledged, stays amber
// while an acknowledged condition holds, tells the conditions and the last
// reading in its tooltip, asks for the
// flashing log on a click, and offers the few commands an operator away from
// the window needs. It is told what to show and says what was asked of it;
// it holds no window. Without a tray none of this is made.
#include "desktop/TrayState.h"

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace kx53 {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    void setInputs(const TrayInputs& inputs);
    void setLastReading(const LastReading& reading);
    void setReadEnabled(bool enabled);
    // Brings the state, the flashing phase and the tooltip up to date; the
    // owner calls it on every tick of its one-second clock.
    void update(const QDateTime& now);
    // What a click on the icon does: asks for the window that needs the operator.
    void activate();

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }

Q_SIGNALS:
    void readOnceRequested();
    void acknowledgeAlarmRequested();
    void acknowledgeWarningRequested();
    void showWindowsRequested();
    void historyRequested();
    void rulesRequested();
    void testAlertRequested();
    void quitRequested();
    void bringUpRequested(kx53::TrayTarget target);

private:
    TrayInputs m_inputs;
    bool m_readEnabled = true;
    std::optional<LastReading> m_last;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    bool m_flashPhase = false;
    int m_shownKey = -1;
};

// Brings a window up for the operator who asked for it: shown, raised, focused.
void bringUp(QWidget* window);

} // namespace kx53

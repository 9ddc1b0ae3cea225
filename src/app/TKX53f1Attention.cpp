// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's ways of reaching an operator who is not looking at it:
// the desktop's notifications and, where the desktop has a tray, the tray icon.
#include "app/TKX53f1.h"
#include "desktop/TrayIcon.h"
#include "desktop/Notifications.h"
#include "logs/LogWindow.h"
#include "watch/SiteWatch.h"

#include <QPushButton>
#include <QSystemTrayIcon>

void TKX53f1::createAttention()
{
    m_notifier = new kx53::DesktopNotifier(this);
    m_notices = new kx53::NoticeCollector([this](const kx53::DesktopNotice& n) { m_notifier->send(n); }, this);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        attachTray(new kx53::TrayIcon(this));
}

void TKX53f1::attachTray(kx53::TrayIcon* tray)
{
    m_tray = tray;
    // The tray asks; the window answers as if its own controls were used.
    connect(tray, &kx53::TrayIcon::readOnceRequested, buReadTtures, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::acknowledgeAlarmRequested, buAckAlar, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::acknowledgeWarningRequested, buAckWarn, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::quitRequested, buQuit, &QPushButton::click);
    connect(tray, &kx53::TrayIcon::showWindowsRequested, this, [this] {
        kx53::bringUp(KX53fWarnings);
        kx53::bringUp(KX53fAlarms);
        kx53::bringUp(this);
    });
    connect(tray, &kx53::TrayIcon::bringUpRequested, this, [this](kx53::TrayTarget target) {
        switch (target) {
        case kx53::TrayTarget::Alarms: kx53::bringUp(KX53fAlarms); break;
        case kx53::TrayTarget::Warnings: kx53::bringUp(KX53fWarnings); break;
        case kx53::TrayTarget::MainWindow: kx53::bringUp(this); break;
        }
    });
    updateTray();
}

void TKX53f1::updateTray()
{
    if (!m_tray)
        return;
    m_tray->setPending(AlarmPending, WarnPending);
    m_tray->setReadEnabled(buReadTtures->isEnabled() && !readWaiting());
    if (m_watch->lastReading)
        m_tray->setLastReading(*m_watch->lastReading);
    m_tray->update(now());
}

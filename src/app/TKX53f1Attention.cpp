// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's ways of reaching an operator who is not looking at it:
// the desktop's notifications and, where the desktop has a tray, the tray icon.
#include "app/TKX53f1.h"
#include "app/TrayIcon.h"
#include "platform/Notifications.h"

#include <QSystemTrayIcon>

void TKX53f1::createAttention()
{
    m_notifier = new kx53::DesktopNotifier(this);
    m_notices = new kx53::NoticeCollector([this](const kx53::DesktopNotice& n) { m_notifier->send(n); }, this);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray = new kx53::TrayIcon(*this);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/LogAttention.h"

#include <QWidget>

namespace kx53 {

void showLogWithoutFocus(QWidget* log)
{
    if (!log)
        return;
    log->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // A closed window is shown where it was when closed.
    if (!log->isVisible())
        log->show();
    if (log->isMinimized())
        log->setWindowState(log->windowState() & ~Qt::WindowMinimized);
    log->raise();
}

} // namespace kx53

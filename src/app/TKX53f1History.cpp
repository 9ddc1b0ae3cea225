// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the history: its button, and the window it opens.
#include "app/TKX53f1.h"
#include "desktop/TrayIcon.h"
#include "desktop/WindowPlacement.h"
#include "history/HistoryWindowInterface.h"
#include "site/WatchedSite.h"

#include <QPushButton>
#include <QScreen>

void TKX53f1::createHistoryButton()
{
    // Beside Quit, where the design left room, so no control of the layout moves.
    buHistory = new QPushButton(QStringLiteral("History"), this);
    buHistory->setObjectName(QStringLiteral("buHistory"));
    buHistory->setGeometry(100, 4, 81, 23);
    buHistory->setToolTip(QStringLiteral("The readings of the data files against time"));
}

void TKX53f1::buHistoryClick()
{
    if (!m_history) {
        // First opened without a stored place: on the main window's screen.
        if (!HistoryWinGeometry) {
            if (const QScreen* s = screen())
                HistoryWinGeometry = kx53::defaultHistoryGeometry(s->availableGeometry());
        }
        // Made from the module at the first opening; a module that cannot be
        // loaded is a failure the top-level handler shows, and the next click
        // tries again.
        m_history = kx53::createHistoryWindow(HistoryWinGeometry);
        // Every reading the watch interprets goes in as it comes.
        kx53::HistoryWindowInterface* history = m_history.get();
        connect(m_site, &kx53::WatchedSite::readDone, history, [history](const kx53::SiteOutcome& o) {
            if (o.read.reading)
                history->addReading(*o.read.reading);
        });
        showThresholdInHistory();
    }
    kx53::bringUp(m_history.get());
}

void TKX53f1::showThresholdInHistory()
{
    if (!m_history)
        return;
    m_history->setThreshold(watch().WatchChannel(), watch().AlarmBelow());
    m_history->setRules(m_site->settings().rules); // with the unit
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the warnings and alarms logs: entries, the
// one-second clock and flashing, acknowledgement and the test buttons.
#include "app/TKX53f1.h"
#include "core/Clock.h"
#include "desktop/Notifications.h"
#include "desktop/TrayIcon.h"
#include "logs/LogAttention.h"
#include "logs/LogEntry.h"
#include "logs/LogWindow.h"
#include "site/WatchedSite.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace {
const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kBlack(0, 0, 0);

QColor systemWindowColour() { return QApplication::palette().color(QPalette::Base); }
} // namespace

void TKX53f1::addLogEntry(kx53::LogWindow* log, std::int32_t& index, bool& pending, const QString& message)
{
    const QString line = kx53::logEntryLine(index, now(), message);
    if (log) {
        log->appendLine(line);
        // Closed or covered, the log comes up to be seen; the focus stays.
        if (FirstShowDone)
            kx53::showLogWithoutFocus(log);
    }
    ++index;
    pending = true; // flashing starts at the next tick
}

// The logs record every entry; what reaches the desktop is decided by the
// conditions behind them (TKX53f1Attention.cpp), or, for entries that no
// condition follows, by the caller.
void TKX53f1::ShowWarning(const QString& message) { addLogEntry(KX53fWarnings, WarnIndex, WarnPending, message); }

void TKX53f1::SoundAlarm(const QString& message) { addLogEntry(KX53fAlarms, AlarmIndex, AlarmPending, message); }

void TKX53f1::Timer2Timer()
{
    laTOD->setText(kx53::longTimeText(now().time()));
    if (AlarmPending)
        Flashcolors(KX53fAlarms, kRed, kWhite);
    if (WarnPending)
        Flashcolors(KX53fWarnings, kBlue, kYellow);
    updateTray();
}

void TKX53f1::Flashcolors(kx53::LogWindow* log, const QColor& first, const QColor& second)
{
    if (log)
        log->setColours(kx53::nextFlashColours(log->colours().background, first, second));
}

void TKX53f1::Setcolors(kx53::LogWindow* log, const QColor& text, const QColor& background)
{
    if (log)
        log->setColours({background, text});
}

// Acknowledging also silences the conditions of that kind until they end and
// takes their notices off the screen.
void TKX53f1::buAckWarnClick()
{
    WarnPending = false;
    Setcolors(KX53fWarnings, kBlack, systemWindowColour());
    m_site->acknowledge(kx53::Severity::Warning);
    m_notifier->close(kx53::noticeKey(kx53::Severity::Warning));
    updateTray();
}

void TKX53f1::buAckAlarClick()
{
    AlarmPending = false;
    Setcolors(KX53fAlarms, kBlack, systemWindowColour());
    m_site->acknowledge(kx53::Severity::Alarm);
    m_notifier->close(kx53::noticeKey(kx53::Severity::Alarm));
    updateTray();
}

// The test entries try the whole way to the operator, the desktop included.
void TKX53f1::Button1Click()
{
    const QString message = QStringLiteral("A Test Alarm. (Invoked with button)");
    SoundAlarm(message);
    m_notices->alarm(message);
}

void TKX53f1::Button2Click()
{
    const QString message = QStringLiteral("A Test Warning. (Invoked with button)");
    ShowWarning(message);
    m_notices->warning(message);
}

void TKX53f1::openLogs()
{
    AlarmIndex = 1;
    WarnIndex = 1;
    WarnPending = false;
    AlarmPending = false;
    if (KX53fWarnings) {
        KX53fWarnings->clearList();
        KX53fWarnings->show();
        KX53fWarnings->raise();
    }
    if (KX53fAlarms) {
        KX53fAlarms->clearList();
        KX53fAlarms->show();
        KX53fAlarms->raise();
    }
}

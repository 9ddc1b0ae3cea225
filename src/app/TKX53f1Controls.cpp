// SPDX-License-Identifier: GPL-3.0-or-later
// The controls with which the operator configures the watching: the port
// box, the three spinners, help and the project's web page.
#include "app/Help.h"
#include "app/TKX53f1.h"
#include "settings/PortText.h"
#include "watch/SiteWatch.h"
#include "widgets/UpDown.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void TKX53f1::IPPortChange() { EnableReadButtons(kx53::isValidPortText(IPPort->text())); }

void TKX53f1::EnableReadButtons(bool enable)
{
    buReadTtures->setEnabled(enable);
    buReadRepeatedly->setEnabled(enable);
}

void TKX53f1::udTimeOffsetClick()
{
    m_watch->setTimeDifference(udTimeOffset->position());
    setAutoSizeCaption(laTimeZoneDiff, QString::number(m_watch->TimeDiffHours));
}

void TKX53f1::udWatchClick()
{
    m_watch->WatchChannel = static_cast<std::uint8_t>(udWatch->position());
    laWatch->setText(QString::number(m_watch->WatchChannel));
    showThresholdInHistory();
}

void TKX53f1::udAlarmBelowClick()
{
    m_watch->AlarmBelow = udAlarmBelow->position();
    laAlarmBelow->setText(QString::number(m_watch->AlarmBelow));
    showThresholdInHistory();
}

void TKX53f1::buHelpClick()
{
    kx53::showHelpContents(this, m_options.helpFolders.isEmpty() ? kx53::standardHelpFolders() : m_options.helpFolders);
}

void TKX53f1::buMakerSiteClick() { kx53::openProjectPage(); }

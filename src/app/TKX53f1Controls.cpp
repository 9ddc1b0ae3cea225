// SPDX-License-Identifier: GPL-3.0-or-later
// The controls with which the operator configures the watching: the port
// box, the three spinners, help and the project's web page.
#include "app/Help.h"
#include "app/TKX53f1.h"
#include "settings/PortText.h"
#include "site/WatchedSite.h"
#include "widgets/UpDown.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Turns the operator's input into settings of the watched site. Each spinner changes one field
// through reconfigure, which passes on a copy of the whole settings, and then fills its label from
// the watch, not from the spinner. The read buttons follow the port text's validity.
void TKX53f1::IPPortChange() { EnableReadButtons(kx53::isValidPortText(IPPort->text())); }

void TKX53f1::EnableReadButtons(bool enable)
{
    buReadTtures->setEnabled(enable);
    buReadRepeatedly->setEnabled(enable);
}

void TKX53f1::udTimeOffsetClick()
{
    reconfigure([this](kx53::SiteSettings& s) { s.timeDiffHours = udTimeOffset->position(); });
    setAutoSizeCaption(laTimeZoneDiff, QString::number(watch().TimeDiffHours()));
}

void TKX53f1::udWatchClick()
{
    // The position must lie within 0 to 255: the cast would turn 256 into 0.
    reconfigure([this](kx53::SiteSettings& s) { s.watchChannel = static_cast<std::uint8_t>(udWatch->position()); });
    laWatch->setText(QString::number(watch().WatchChannel()));
    showThresholdInHistory();
}

void TKX53f1::udAlarmBelowClick()
{
    reconfigure([this](kx53::SiteSettings& s) { s.alarmBelow = udAlarmBelow->position(); });
    laAlarmBelow->setText(QString::number(watch().AlarmBelow()));
    // Must follow reconfigure, as it reads the limit back from the watch; does nothing before the
    // history window exists.
    showThresholdInHistory();
}

void TKX53f1::buHelpClick()
{
    kx53::showHelpContents(this, m_options.helpFolders.isEmpty() ? kx53::standardHelpFolders() : m_options.helpFolders);
}

void TKX53f1::buMakerSiteClick() { kx53::openProjectPage(); }

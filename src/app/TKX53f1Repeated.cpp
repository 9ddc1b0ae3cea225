// SPDX-License-Identifier: GPL-3.0-or-later
// Repeated reading as the operator starts and stops it: the button, the
// controls locked during a run, the interval buttons and the data file's name.
#include "app/TKX53f1.h"
#include "core/ReadIntervals.h"
#include "reading/DataFile.h"
#include "site/WatchedSite.h"
#include "widgets/MessageBox.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
// One button both starts and stops repeated reading: each click asks the site object whether it is
// repeating and takes the other branch, so the caption follows that state and never decides it.
// The same control list serves both branches, so whatever a start disables, a stop enables again.
// The interval buttons all pass through one function that changes the site settings and then the
// mark on the button.
QList<QWidget*> lockedDuringRun(TKX53f1* w)
{
    return {w->IPPort,  w->cbSaveTofile, w->cbFixedname, w->rb2Min, w->rb10min,
            w->rb20Min, w->rb30Min,      w->rb1Hr,       w->rb2Hr};
}
} // namespace

void TKX53f1::buReadRepeatedlyClick()
{
    if (!m_site->repeating()) {
        if (buShowHideMemos->text() == QLatin1String("Hide Memos"))
            buShowHideMemosClick();
        // The file name is built once, from the boxes and the clock as they stand at the click;
        // both boxes are then locked.
        const QStringList warnings = m_site->startRepeated(
            cbSaveTofile->isChecked() ? kx53::dataFileName(cbFixedname->isChecked(), DateTimeStamp()) : QString());
        for (const QString& warning : warnings)
            ShowWarning(warning);
        for (QWidget* c : lockedDuringRun(this))
            c->setEnabled(false);
        buReadRepeatedly->setText(QStringLiteral("Stop Reading Repeatedly"));
        ReadRemoteSite();
    } else {
        m_site->stopRepeated();
        // Enabling is unconditional: a control that was disabled before the run, such as "1 Hour"
        // at start-up, becomes usable here too.
        for (QWidget* c : lockedDuringRun(this))
            c->setEnabled(true);
        buReadRepeatedly->setText(QStringLiteral("Read Repeatedly"));
    }
}

void TKX53f1::closeDataFile() { m_site->closeDataFile(); }

void TKX53f1::Timer1Timer() { m_site->tick(); }

void TKX53f1::selectInterval(QRadioButton* button, int milliseconds)
{
    reconfigure([milliseconds](kx53::SiteSettings& s) { s.intervalMs = milliseconds; });
    // Needed because the command line calls these handlers directly, without a click that would
    // have marked the button.
    button->setChecked(true);
}

// Each button names its minutes; a number that is not in kReadIntervalMinutes does not compile.
void TKX53f1::rb2MinClick() { selectInterval(rb2Min, kx53::intervalButtonMs(2)); }
void TKX53f1::rb10minClick() { selectInterval(rb10min, kx53::intervalButtonMs(10)); }
void TKX53f1::rb20MinClick() { selectInterval(rb20Min, kx53::intervalButtonMs(20)); }
void TKX53f1::rb30MinClick() { selectInterval(rb30Min, kx53::intervalButtonMs(30)); }
void TKX53f1::rb1HrClick() { selectInterval(rb1Hr, kx53::intervalButtonMs(60)); }
void TKX53f1::rb2HrClick() { selectInterval(rb2Hr, kx53::intervalButtonMs(120)); }

void TKX53f1::buSTFHelpClick() { kx53::MessageBox::plain(kx53::saveToFileHelp()); }

QString TKX53f1::DateTimeStamp() const { return kx53::dateTimeStamp(now()); }

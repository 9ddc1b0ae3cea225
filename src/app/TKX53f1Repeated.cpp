// SPDX-License-Identifier: GPL-3.0-or-later
// Repeated reading: start and stop, the read-interval timer, the interval
// buttons and the data file.
#include "app/TKX53f1.h"
#include "core/Failure.h"
#include "widgets/MessageBox.h"
#include "reading/DataFile.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {
QList<QWidget*> lockedDuringRun(TKX53f1* w)
{
    return {w->IPPort, w->cbSaveTofile, w->cbFixedname, w->rb2Min, w->rb10min,
            w->rb20Min, w->rb30Min, w->rb1Hr, w->rb2Hr};
}
} // namespace

void TKX53f1::buReadRepeatedlyClick()
{
    if (!Timer1->isActive()) {
        if (buShowHideMemos->text() == QLatin1String("Hide Memos"))
            buShowHideMemosClick();
        if (cbSaveTofile->isChecked()) {
            DataFile.setFileName(kx53::dataFileName(cbFixedname->isChecked(), DateTimeStamp()));
            // The file is created anew, but the readings of the run before stay
            // (the help and the history say where).
            const kx53::EarlierDataFile earlier = kx53::keepEarlierDataFile(DataFile.fileName());
            if (earlier.existed && earlier.keptAs.isEmpty())
                ShowWarning(kx53::earlierReadingsOverwrittenWarning(DataFile.fileName(), earlier.problem));
            if (!DataFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw kx53::Failure(DataFile.errorString());
            DataFileOpen = true;
        }
        // Ticks are counted from here, not from the end of any read.
        Timer1->start();
        for (QWidget* c : lockedDuringRun(this))
            c->setEnabled(false);
        buReadRepeatedly->setText(QStringLiteral("Stop Reading Repeatedly"));
        ReadRemoteSite();
    } else {
        if (DataFileOpen) {
            DataFileOpen = false;
            closeDataFile();
        }
        Timer1->stop();
        for (QWidget* c : lockedDuringRun(this))
            c->setEnabled(true);
        buReadRepeatedly->setText(QStringLiteral("Read Repeatedly"));
    }
}

void TKX53f1::closeDataFile() { kx53::closeRecords(DataFile); }

void TKX53f1::Timer1Timer()
{
    // A tick while an earlier read still waits is not a reading: it starts no
    // second read and adds no chart column.
    if (m_readWaiting) {
        AddToDisplay(QStringLiteral("Read skipped: the previous read is still waiting for the site"));
        return;
    }
    ReadRemoteSite();
    PlotReadings();
}

void TKX53f1::selectInterval(QRadioButton* button, int milliseconds)
{
    m_readIntervalMs = milliseconds;
    Timer1->setInterval(std::max(1, milliseconds / std::max(1, m_options.timerDivisor)));
    button->setChecked(true);
}

void TKX53f1::rb2MinClick() { selectInterval(rb2Min, 120000); }
void TKX53f1::rb10minClick() { selectInterval(rb10min, 600000); }
void TKX53f1::rb20MinClick() { selectInterval(rb20Min, 1200000); }
void TKX53f1::rb30MinClick() { selectInterval(rb30Min, 1800000); }
void TKX53f1::rb1HrClick() { selectInterval(rb1Hr, 3600000); }
void TKX53f1::rb2HrClick() { selectInterval(rb2Hr, 7200000); }

void TKX53f1::buSTFHelpClick() { kx53::MessageBox::plain(kx53::saveToFileHelp()); }

QString TKX53f1::DateTimeStamp() const { return kx53::dateTimeStamp(now()); }

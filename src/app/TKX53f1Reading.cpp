// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the read cycle: it asks the watch for a read and
// shows what the watch tells of it.
#include "app/FailureHandler.h"
#include "app/TKX53f1.h"
#include "core/RemoteText.h"
#include "watch/SiteWatch.h"
#include "widgets/RepaintHold.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void TKX53f1::createWatch()
{
    kx53::WatchOptions o;
    o.clock = m_options.clock;
    o.timerDivisor = m_options.timerDivisor;
    o.readIdleTimeoutMs = m_options.readIdleTimeoutMs;
    o.readTimeLimitMs = m_options.readTimeLimitMs;
    o.scratchLimitBytes = m_options.scratchLimitBytes;
    m_watch = new kx53::SiteWatch(o, this);
    Timer1 = m_watch->readTimer();
    // Every read goes where the field says as it starts, timed ones too.
    m_watch->addressSource = [this] { return eToMonitor->text(); };
    HttpCli2 = m_watch->client();

    using W = kx53::SiteWatch;
    connect(m_watch, &W::readBegun, this, [this] {
        // The window shows the read's outcome, not every step on the way,
        // unless the site keeps it waiting past the grace period.
        m_repaintHold = std::make_unique<kx53::RepaintHold>(this, m_options.repaintGraceMs);
        DisplayMemo->clear();
        DocumentMemo->clear();
        buReadTtures->setText(QStringLiteral("&Read remote site once"));
    });
    connect(m_watch, &W::activity, this, &TKX53f1::AddToDisplay);
    connect(m_watch, &W::progress, this, [this](const QString& caption, bool inRead) {
        if (inRead)
            setInfoCaptionDuringRead(caption);
        else
            fitInfoLabel(caption);
    });
    connect(m_watch, &W::pageLines, this, [this](const QStringList& lines) {
        DocumentMemo->setLines(lines);
        ShowMemos(!MemosHidden);
    });
    connect(m_watch, &W::reading, this, &TKX53f1::showReading);
    connect(m_watch, &W::warning, this, &TKX53f1::ShowWarning);
    connect(m_watch, &W::alarm, this, &TKX53f1::SoundAlarm);
    connect(m_watch, &W::readEnded, this, [this](bool timed) {
        // After a timed read the strip moves on by one more column.
        if (timed)
            PlotReadings();
        m_repaintHold.reset();
        updateTray();
    });
    connect(m_watch, &W::failed, this, [this](std::exception_ptr failure) {
        m_repaintHold.reset();
        // Shown once this turn of the event loop is over, never from inside
        // the timer's or the connection's own slot.
        kx53::guardedTimer([failure] { std::rethrow_exception(failure); })();
    });
}

void TKX53f1::buReadTturesClick() { ReadRemoteSite(); }

void TKX53f1::ReadRemoteSite()
{
    try {
        m_watch->readOnce();
    } catch (...) {
        m_repaintHold.reset(); // a read that never started leaves nothing held
        throw;
    }
}

void TKX53f1::showReading(const kx53::Reading& r)
{
    // The captions quote the page; the record line keeps the tokens whole.
    setAutoSizeCaption(laRawDateTime, QStringLiteral("Raw DateTime=") + kx53::quoteRemote(r.dateTimeLine));
    setAutoSizeCaption(laRawTtures, QStringLiteral("Raw temperatures=") + kx53::quoteRemote(r.tturesLine));
    laTS[1]->setText(kx53::quoteRemote(r.token1));
    laTS[2]->setText(kx53::quoteRemote(r.token2));
    PlotReadings();
}

void TKX53f1::abortRead() { m_watch->abortRead(); }

bool TKX53f1::readWaiting() const { return m_watch->readWaiting(); }

void TKX53f1::fitInfoLabel(const QString& caption)
{
    m_infoFitDue = false;
    // A read's captions repeat from read to read ("Loading", "Received 435
    // bytes"), and measuring one costs more than the rest of what the read
    // does to the window; the label's font never changes.
    const auto known = m_infoLabelSizes.constFind(caption);
    if (known != m_infoLabelSizes.cend()) {
        InfoLabel->setText(caption);
        InfoLabel->resize(*known);
        return;
    }
    setAutoSizeCaption(InfoLabel, caption);
    if (m_infoLabelSizes.size() >= 64)
        m_infoLabelSizes.clear();
    m_infoLabelSizes.insert(caption, InfoLabel->size());
}

void TKX53f1::setInfoCaptionDuringRead(const QString& caption)
{
    // The header's lines and the body's blocks come many to a turn of the
    // event loop: the label takes each caption at once but is fitted to its
    // text only once per turn, before it can be painted.
    InfoLabel->setText(caption);
    if (m_infoFitDue)
        return;
    m_infoFitDue = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_infoFitDue)
                fitInfoLabel(InfoLabel->text());
        },
        Qt::QueuedConnection);
}

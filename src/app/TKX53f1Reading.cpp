// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the read cycle: it asks the watched site for a
// read and shows what the site tells of it.
#include "app/FailureHandler.h"
#include "app/TKX53f1.h"
#include "core/Failure.h"
#include "core/RemoteText.h"
#include "site/WatchedSite.h"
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
    m_site = new kx53::WatchedSite({}, o, this);
    Timer1 = m_site->readTimer();
    // Every read goes where the field says as it starts, timed ones too.
    m_site->setAddressSource([this] { return eToMonitor->text(); });
    HttpCli2 = m_site->client();

    using S = kx53::WatchedSite;
    connect(m_site, &S::readBegun, this, [this] {
        // The window shows the read's outcome, not every step on the way,
        // unless the site keeps it waiting past the grace period.
        m_repaintHold = std::make_unique<kx53::RepaintHold>(this, m_options.repaintGraceMs);
        DisplayMemo->clear();
        DocumentMemo->clear();
        buReadTtures->setText(QStringLiteral("&Read remote site once"));
    });
    connect(m_site, &S::activity, this, &TKX53f1::AddToDisplay);
    connect(m_site, &S::progress, this, [this](const QString& caption, bool inRead) {
        if (inRead)
            setInfoCaptionDuringRead(caption);
        else
            fitInfoLabel(caption);
    });
    connect(m_site, &S::pageLines, this, [this](const QStringList& lines) {
        DocumentMemo->setLines(lines);
        ShowMemos(!MemosHidden);
    });
    connect(m_site, &S::readDone, this, &TKX53f1::readDone);
    connect(m_site, &S::logEntries, this, [this](const QList<kx53::LogEntry>& entries) {
        for (const kx53::LogEntry& e : entries)
            e.kind == kx53::LogEntry::Alarm ? SoundAlarm(e.text) : ShowWarning(e.text);
    });
}

const kx53::SiteWatch& TKX53f1::watch() const { return m_site->watch(); }

void TKX53f1::reconfigure(const std::function<void(kx53::SiteSettings&)>& change)
{
    kx53::SiteSettings s = m_site->settings();
    change(s);
    m_site->configure(s);
}

void TKX53f1::readDone(const kx53::SiteOutcome& outcome)
{
    const kx53::ReadOutcome& read = outcome.read;
    // A scratch copy that cannot be made is shown once, when it first fails;
    // the read went on from memory.
    for (const QString& problem : read.localProblems)
        kx53::guardedTimer([problem] { throw kx53::Failure(problem); })();
    kx53::visitInOrder(
        read,
        [this](const kx53::LogEntry& e) {
            if (e.kind == kx53::LogEntry::Alarm)
                SoundAlarm(e.text);
            else
                ShowWarning(e.text);
        },
        [this](const kx53::Reading& r) { showReading(r); });
    if (read.failure) {
        m_repaintHold.reset();
        // Shown once this turn of the event loop is over, never from inside
        // the timer's or the connection's own slot.
        kx53::guardedTimer([failure = read.failure] { std::rethrow_exception(failure); })();
        return;
    }
    // After a timed read the strip moves on by one more column.
    if (read.timed)
        PlotReadings();
    m_repaintHold.reset();
    updateTray();
}

void TKX53f1::buReadTturesClick() { ReadRemoteSite(); }

void TKX53f1::ReadRemoteSite() { m_site->readOnce(); }

void TKX53f1::showReading(const kx53::Reading& r)
{
    // The captions quote the page; the record line keeps the tokens whole.
    setAutoSizeCaption(laRawDateTime, QStringLiteral("Raw DateTime=") + kx53::quoteRemote(r.dateTimeLine));
    setAutoSizeCaption(laRawTtures, QStringLiteral("Raw temperatures=") + kx53::quoteRemote(r.tturesLine));
    // The unit only where the operator named one: the figures are the page's.
    const QString& unit = m_site->settings().rules.unit;
    laTS[1]->setText(kx53::withUnit(kx53::quoteRemote(r.token1), unit));
    laTS[2]->setText(kx53::withUnit(kx53::quoteRemote(r.token2), unit));
    PlotReadings();
}

void TKX53f1::abortRead() { m_site->abortRead(); }

bool TKX53f1::readWaiting() const { return m_site->readWaiting(); }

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

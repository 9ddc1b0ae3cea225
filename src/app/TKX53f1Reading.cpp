// SPDX-License-Identifier: GPL-3.0-or-later
// One read of the watched page: the read cycle and the HTTP client's events.
#include "app/TKX53f1.h"
#include "core/Failure.h"
#include "net/HttpClient.h"
#include "core/RemoteText.h"
#include "widgets/RepaintHold.h"
#include "reading/PageText.h"
#include "reading/ReadLimits.h"
#include "reading/ReadingTexts.h"
#include "reading/ScratchFile.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <exception>

void TKX53f1::createHttpClient()
{
    HttpCli2 = new kx53::HttpClient(this);
    HttpCli2->setObjectName(QStringLiteral("HttpCli2"));
    HttpCli2->idleTimeoutMs = m_options.readIdleTimeoutMs;
    // The client's events arrive on this thread, from inside the read.
    HttpCli2->onCommand = [this](const QString& line) { HttpCli2Command(line); };
    HttpCli2->onHeaderData = [this] { HttpCli2HeaderData(); };
    HttpCli2->onDocData = [this](const char* data, qint64 len) { HttpCli2DocData(data, len); };
    HttpCli2->onRequestDone = [this](int kind, int error) { HttpCli2RequestDone(kind, error); };
}

void TKX53f1::buReadTturesClick() { ReadRemoteSite(); }

void TKX53f1::ReadRemoteSite()
{
    // One read at a time: a request that comes while a read waits starts
    // nothing and leaves the running read alone.
    if (m_readWaiting) {
        AddToDisplay(QStringLiteral("Read skipped: the previous read is still waiting for the site"));
        return;
    }
    // The window shows the read's outcome, not every step on the way, unless
    // the site keeps it waiting past the grace period.
    const kx53::RepaintHold holdRepaints(this, m_options.repaintGraceMs);
    DisplayMemo->clear();
    DocumentMemo->clear();
    buReadTtures->setText(QStringLiteral("&Read remote site once"));
    // "http://" and the address; an address pasted with http:// or https://
    // in front already is the same address, not a host named "http".
    HttpCli2->url = kx53::urlForTypedAddress(eToMonitor->text());
    HttpCli2->proxy.clear();
    HttpCli2->proxyPort = QStringLiteral("80");

    const QString scratchName = QString::fromLatin1(kx53::kScratchFileName);
    kx53::ScratchFile scratch(scratchName, m_options.scratchLimitBytes);
    if (!scratch.open(QIODevice::WriteOnly))
        throw kx53::Failure(QStringLiteral("Cannot create file ") + scratchName);
    HttpCli2->rcvdStream = &scratch;
    fitInfoLabel(QStringLiteral("Loading"));
    AddToDisplay(QStringLiteral("Not using proxy"));

    // The silence limit of the client does not end a read that keeps
    // receiving; this one does, before the next tick is due.
    QString localFailure; // a limit of ours or the scratch file ended the read
    const int limitMs = kx53::readTimeLimitMs(m_options.readTimeLimitMs, m_readIntervalMs);
    QTimer readLimit;
    readLimit.setSingleShot(true);
    readLimit.setTimerType(Qt::PreciseTimer);
    connect(&readLimit, &QTimer::timeout, this, [this, &localFailure, limitMs] {
        localFailure = kx53::readTimeLimitText(limitMs);
        HttpCli2->abort();
    });

    bool completed = false;
    QString tlsFailure;
    std::exception_ptr otherFailure;
    m_readWaiting = true;
    readLimit.start(limitMs);
    try {
        HttpCli2->get();
        if (localFailure.isEmpty() && scratch.failed())
            localFailure = scratch.failureText();
        if (localFailure.isEmpty()) {
            fitInfoLabel(QStringLiteral("Received %1 bytes").arg(scratch.size()));
            completed = true;
        }
    } catch (const kx53::HttpException& e) {
        if (localFailure.isEmpty()) {
            // The reason phrase is the site's, or names what the site sent.
            fitInfoLabel(QStringLiteral("Failed : %1 %2").arg(e.status()).arg(kx53::quoteRemote(e.reason())));
            AddToDisplay(QStringLiteral("StatusCode   = %1").arg(e.status()));
            AddToDisplay(QStringLiteral("ReasonPhrase = ") + kx53::quoteRemote(e.reason()));
        }
        if (e.tlsFailure())
            tlsFailure = e.reason();
    } catch (...) {
        // However the client reports a refused write or an abort, the read
        // ended for a reason of ours.
        if (localFailure.isEmpty() && scratch.failed())
            localFailure = scratch.failureText();
        if (localFailure.isEmpty())
            otherFailure = std::current_exception();
    }
    readLimit.stop();
    m_readWaiting = false;
    if (!localFailure.isEmpty())
        fitInfoLabel(QStringLiteral("Failed : ") + localFailure);

    scratch.close();
    HttpCli2->rcvdStream = nullptr;
    AddToDisplay(QStringLiteral("StatusCode = %1 (%2)")
                     .arg(HttpCli2->statusCode())
                     .arg(localFailure.isEmpty() ? kx53::quoteRemote(HttpCli2->reasonPhrase()) : localFailure));
    if (otherFailure)
        std::rethrow_exception(otherFailure);

    if (completed) {
        FailCount = 0;
        QFile page(scratchName);
        if (!page.open(QIODevice::ReadOnly))
            throw kx53::Failure(QStringLiteral("Cannot open file ") + scratchName);
        const QByteArray head = kx53::documentHead(page.read(kx53::kDocumentLimitBytes + 1));
        DocumentMemo->setLines(kx53::splitPageLines(head));
        ShowMemos(!MemosHidden);
        ParseDocument();
        LastReading = kx53::LastReading{now(), Ttures[1], Ttures[2]};
    } else {
        ++FailCount;
        if (!localFailure.isEmpty())
            ShowWarning(QStringLiteral("Warning: ") + localFailure);
        QString warning = QStringLiteral("Warning: Failed to read web page. %1 time(s) in a row so far.").arg(FailCount);
        // A refused certificate or a redirection loop is something the
        // operator must act on, not a site that is down for a while: the
        // warning says what it was.
        warning += kx53::failedReadNote(*HttpCli2, tlsFailure);
        ShowWarning(warning);
        if (FailCount > 5)
            SoundAlarm(QStringLiteral("Failed to read web page MORE THAN FIVE TIMES"));
    }
}

void TKX53f1::abortRead()
{
    if (m_readWaiting)
        HttpCli2->abort();
}

void TKX53f1::HttpCli2Command(const QString& line) { AddToDisplay(QStringLiteral("cmd> ") + line); }

void TKX53f1::HttpCli2HeaderData() { setInfoCaptionDuringRead(InfoLabel->text() + QLatin1Char('.')); }

void TKX53f1::HttpCli2DocData(const char*, qint64)
{
    setInfoCaptionDuringRead(QString::number(HttpCli2->rcvdCount()));
}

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

void TKX53f1::HttpCli2RequestDone(int, int) {}

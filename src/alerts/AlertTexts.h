// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each channel sends of an event, as plain functions of it: the mail,
// the three webhook bodies, the Alertmanager alert and the command's
// environment. Texts from the page arrive quoted and bounded; here each is
// escaped for where it goes (a header, JSON, markup), and what cannot be
// escaped there (a line break in a header) is replaced.
#include "alerts/AlertEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kx53 {

// The longest body a message carries; a digest of a long night is cut there.
inline constexpr qsizetype kAlertBodyLimit = 16 * 1024;
// The longest headline (a subject, a title).
inline constexpr qsizetype kHeadlineLimit = 200;

// "ALARM greenhouse: Tture 1 is 51.2, below 58": one line, bounded.
QString alertHeadline(const AlertEvent& event);
// The headline, then one line per fact: for a mail, a command, a chat.
QString alertBody(const AlertEvent& event);
// 51.2, 2, -0.25: a number as a person writes it.
QString alertNumber(double value);

// ---- Mail ----------------------------------------------------------------
// An address we can put into a header and an SMTP command: printable ASCII
// without blanks, quotes, brackets or commas, one @ with text on both sides.
bool isPlainMailAddress(const QString& address);
// A header's text as RFC 2047 encoded words where it is not plain ASCII;
// control characters become blanks first, so no text can end the header.
// The words are folded onto lines of their own in a mail; an HTTP header
// (which must not fold) keeps them on one line, a blank between them.
QByteArray encodedHeaderText(const QString& text, bool fold = true);
// The mail's whole text (header and body, CR LF lines): Date, Message-ID,
// From, To, Subject, MIME headers, a quoted-printable UTF-8 body.
QByteArray composeMail(const AlertEvent& event, const QString& from, const QStringList& to, const QDateTime& now,
                       const QString& messageId);
// "Sat, 07 Mar 2026 09:05:00 +0100".
QByteArray mailDate(const QDateTime& time);
QByteArray quotedPrintable(const QByteArray& utf8);

// ---- Webhooks ------------------------------------------------------------
enum class WebhookFormat { Json, Ntfy, Slack };
struct WebhookPayload {
    QByteArray body;
    QList<QByteArray> headers; // "Name: value", Content-Type first
};
WebhookPayload webhookPayload(const AlertEvent& event, WebhookFormat format);

// ---- Alertmanager --------------------------------------------------------
// One alert as POST /api/v2/alerts takes it. A condition that holds carries
// an end validForMs ahead, renewed by every send, so that an alert of a
// Watcher that stopped for good resolves by itself; a resolved one ends when
// it ended.
QJsonObject alertmanagerAlert(const AlertEvent& event, const QDateTime& now, qint64 validForMs);
QByteArray alertmanagerBody(const QList<AlertEvent>& events, const QDateTime& now, qint64 validForMs);

// ---- Command -------------------------------------------------------------
// KX53_SITE, KX53_RULE, KX53_STATE, ...: everything of the event as
// environment variables, none of it ever an argument.
QList<QPair<QString, QString>> commandEnvironment(const AlertEvent& event);

} // namespace kx53

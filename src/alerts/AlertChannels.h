// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The [Alerts] values made usable: each channel's targets, the mail
// server's login, the quiet hours and the maintenance. A value that cannot
// be used turns its channel (or its hold) off with a warning that names the
// key; the other channels go on.
#include "alerts/AlertTexts.h"
#include "alerts/MqttSetup.h"
#include "settings/AlertSettings.h"

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace kx53 {

enum class ChannelKind { Email, Webhook, Alertmanager, Command, Mqtt };

// "email", "webhook", "alertmanager", "command", "mqtt": the metrics' label.
QString channelKindName(ChannelKind kind);

// One place a message goes: every Email address in one mail, each URL, the
// command, the MQTT broker (its events topic).
struct AlertTarget {
    ChannelKind kind = ChannelKind::Webhook;
    QString address; // the URL, the mail server, the command's absolute path
    WebhookFormat format = WebhookFormat::Json;
    // What logs and warnings call it: "webhook 2 (https://example.org)".
    // A URL's path and query may hold a secret token: never shown.
    QString name;
    // Kind and address: what a message in the outbox is kept for.
    QString key() const { return channelKindName(kind) + u' ' + address; }
    bool operator==(const AlertTarget&) const = default;
};

struct MailSetup {
    QStringList to;
    QString from;
    QString server; // smtp:// or smtps://
    bool requireTls = true;
    QString user;
    QByteArray password; // from SmtpPasswordFile; never shown
    bool operator==(const MailSetup&) const = default;
};

struct QuietHours {
    QTime from;
    QTime to;
    // Whether the local time is within them (they may run over midnight).
    bool holds(const QTime& time) const;
    // The next local time they begin or end, after now.
    QDateTime nextChange(const QDateTime& now) const;
    bool operator==(const QuietHours&) const = default;
};

struct AlertPlan {
    QList<AlertTarget> targets;
    MailSetup mail;
    std::optional<MqttSetup> mqtt;
    std::optional<QuietHours> quiet;
    QDateTime maintenanceUntil; // invalid: none
    QString maintenanceText;    // as the file gives it, for the message at its end
    int keepHours = 24;
    int outboxMessages = 20000;
    qint64 outboxBytes = 64LL * 1024 * 1024;
    QStringList warnings; // one per value that cannot be used, naming its key
};

// folder: where relative file names (the password file, the command) are
// taken from, the site's.
AlertPlan planAlerts(const AlertSettings& settings, const QString& folder);

// "https://example.org:8443": a URL with what may be secret left out (the
// user, the path, the query).
QString shownUrl(const QString& url);
// A readable password file only its owner may read: its first line. None,
// with the reason, otherwise.
std::optional<QByteArray> readPasswordFile(const QString& path, QString& problem);
// The system's authorities with the site's own, as one PEM text; empty when
// the site adds none (then the system's alone are used).
QByteArray authoritiesPem(const QList<QSslCertificate>& siteAuthorities);

} // namespace kx53

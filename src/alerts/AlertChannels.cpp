// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/AlertChannels.h"

#include "core/RemoteText.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QSslConfiguration>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace kx53 {

namespace {

QString keyName(Setting s) { return settingName(s); }

// The cut to 80 characters comes before the quoting, so it counts the text as it was set.
QString shownValue(const QString& text) { return u'"' + quoteRemote(text.left(80)) + u'"'; }

QString inFolder(const QString& folder, const QString& name)
{
    // An absolute name stands as it is, and so does any name when there is no folder; "pw" in
    // folder "/etc/x" becomes "/etc/x/pw".
    return QDir::isAbsolutePath(name) || folder.isEmpty() ? name : QDir(folder).filePath(name);
}

// An http(s) or smtp(s) address with a host; empty when usable, else why not.
QString urlProblem(const QString& text, const QStringList& schemes)
{
    // Checked before parsing, so that the warning can name this cause rather than a general one.
    for (QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("holds a blank or a control character");
    // Strict, because the tolerant mode would quietly repair a mistyped address instead of
    // refusing it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("is not an address");
    if (!schemes.contains(url.scheme().toLower()))
        return QStringLiteral("must begin with %1")
            .arg(schemes.join(QStringLiteral(":// or ")) + QStringLiteral("://"));
    // "smtp:mail" gets this far: without the slashes the rest is a path, not a host.
    if (url.host().isEmpty())
        return QStringLiteral("names no host");
    return {};
}

} // namespace

QString channelKindName(ChannelKind kind)
{
    // Without a default label a compiler can point out a kind added to the enum but not here; such
    // a kind would get an empty name.
    switch (kind) {
    case ChannelKind::Email: return QStringLiteral("email");
    case ChannelKind::Webhook: return QStringLiteral("webhook");
    case ChannelKind::Alertmanager: return QStringLiteral("alertmanager");
    case ChannelKind::Command: return QStringLiteral("command");
    case ChannelKind::Mqtt: return QStringLiteral("mqtt");
    }
    return {};
}

bool QuietHours::holds(const QTime& t) const
{
    // The start belongs to the span, the end does not. When from is not before to, the span runs
    // over midnight: with 22:00-06:00, 23:00 and 05:59 are inside and 06:00 is outside. Equal
    // times would hold the whole day, which is why planAlerts refuses them.
    if (from < to)
        return t >= from && t < to;
    return t >= from || t < to;
}

QDateTime QuietHours::nextChange(const QDateTime& now) const
{
    // Gives the nearest edge strictly after now, be it a start or an end. With 22:00-06:00 at
    // 23:00, both edges have passed today and move to tomorrow, and 06:00 wins. The edges are
    // built in local time, so now must be local too for its date to fit.
    QDateTime best;
    for (const QTime& edge : {from, to}) {
        QDateTime at(now.date(), edge);
        if (at <= now)
            at = QDateTime(now.date().addDays(1), edge);
        if (!best.isValid() || at < best)
            best = at;
    }
    return best;
}

QString shownUrl(const QString& text)
{
    // Keeps scheme, host and port alone. User name, password, path and query are dropped, since a
    // webhook address may carry its key in them.
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("(an address that cannot be read)");
    QString shown = url.scheme().toLower() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    // port() is -1 when the address names none.
    if (url.port() > 0)
        shown += u':' + QString::number(url.port());
    return shown;
}

std::optional<QByteArray> readPasswordFile(const QString& path, QString& problem)
{
    // Returns the first line of the file, or nothing with the reason in problem; on success
    // problem is left untouched. The tests on type, mode and owner come before the file is opened.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // stat follows symbolic links, so the type, mode and owner tested below are those of the file
    // a link points to.
    if (::stat(name.constData(), &st) != 0) {
        problem = QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return std::nullopt;
    }
    // Also keeps out a named pipe, where opening could wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        problem = QStringLiteral("is not a plain file");
        return std::nullopt;
    }
    // Any right for group or others is refused: 0640 & 077 leaves 040, while 0600 and 0400 leave
    // 0.
    if ((st.st_mode & 077) != 0) {
        problem = QStringLiteral("may be read by others than its owner (mode %1; chmod 600 it)")
                      .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
        return std::nullopt;
    }
    // The effective user counts, as it does for opening the file.
    if (st.st_uid != ::geteuid()) {
        problem = QStringLiteral("belongs to another user");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return std::nullopt;
    }
    // The password is the first line without its line end: "abc\r\ndef" gives "abc". Blanks are
    // part of it and stay.
    QByteArray line = file.read(4096);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    // An empty first line is refused even when text follows below it.
    if (line.isEmpty()) {
        problem = QStringLiteral("is empty");
        return std::nullopt;
    }
    return line;
}

QByteArray authoritiesPem(const QList<QSslCertificate>& siteAuthorities)
{
    // Without authorities of the site's own the result is empty, and the system's are not listed
    // either. With some, the system's go in first, so that the list covers both.
    if (siteAuthorities.isEmpty())
        return {};
    QByteArray pem;
    for (const QSslCertificate& c : QSslConfiguration::systemCaCertificates())
        pem += c.toPem();
    for (const QSslCertificate& c : siteAuthorities)
        pem += c.toPem();
    return pem;
}

AlertPlan planAlerts(const AlertSettings& s, const QString& folder)
{
    AlertPlan plan;
    plan.keepHours = s.keepHours;
    plan.outboxMessages = s.outboxMessages;
    // Widened before multiplying: 2048 megabytes are 2147483648 bytes, one more than a 32-bit int
    // holds.
    plan.outboxBytes = qint64(s.outboxMegabytes) * 1024 * 1024;
    const auto warn = [&plan](Setting key, const QString& value, const QString& why, const QString& then) {
        // One arg() call with all four texts, so that a "%1" inside a value is not taken for a
        // placeholder. Callers pass the value already quoted by shownValue.
        plan.warnings.append(QStringLiteral("Warning: [Alerts]: %1=%2 %3; %4")
                                 .arg(QLatin1String(settingKey(key).key), value, why, then));
    };

    // Mail: one channel, every address in one mail.
    if (!s.email.isEmpty()) {
        // The checks go on after the first failure, so that one run reports the problems of all
        // mail settings together; the target is added at the end if none was found.
        bool usable = true;
        const auto off = QStringLiteral("no mail is sent");
        // One bad address stops all mail, because the addresses share a single mail.
        for (const QString& a : s.email)
            if (!isPlainMailAddress(a)) {
                warn(Setting::AlertEmail, shownValue(a), QStringLiteral("is not a plain mail address"), off);
                usable = false;
            }
        if (s.smtpServer.isEmpty()) {
            plan.warnings.append(QStringLiteral("Warning: [Alerts]: Email is set but %1 is empty; %2")
                                     .arg(keyName(Setting::AlertSmtpServer), off));
            usable = false;
        } else if (const QString why = urlProblem(s.smtpServer, {QStringLiteral("smtp"), QStringLiteral("smtps")});
                   !why.isEmpty()) {
            warn(Setting::AlertSmtpServer, shownValue(s.smtpServer), why, off);
            usable = false;
        }
        // A wrong value does not stop the mail. The test is exact: "Off" is warned about and TLS
        // stays on, as just "off" turns it off below.
        if (s.smtpTls != QLatin1String("on") && s.smtpTls != QLatin1String("off")) {
            warn(Setting::AlertSmtpTls, shownValue(s.smtpTls), QStringLiteral("is neither on nor off"),
                 QStringLiteral("on is used"));
        }
        QString from = s.smtpFrom;
        // Without a sender one is made from the host name; a host name that makes no plain address
        // is replaced by localhost.
        if (from.isEmpty()) {
            QString host = QHostInfo::localHostName();
            if (!isPlainMailAddress(QStringLiteral("kx53@") + host))
                host = QStringLiteral("localhost");
            from = QStringLiteral("kx53@") + host;
        } else if (!isPlainMailAddress(from)) {
            warn(Setting::AlertSmtpFrom, shownValue(from), QStringLiteral("is not a plain mail address"), off);
            usable = false;
        }
        QByteArray password;
        // With neither set, the mail goes on with an empty user and password; one without the
        // other stops it.
        if (!s.smtpUser.isEmpty() || !s.smtpPasswordFile.isEmpty()) {
            if (s.smtpUser.isEmpty() || s.smtpPasswordFile.isEmpty()) {
                plan.warnings.append(
                    QStringLiteral("Warning: [Alerts]: %1 and %2 go together; %3")
                        .arg(keyName(Setting::AlertSmtpUser), keyName(Setting::AlertSmtpPasswordFile), off));
                usable = false;
            } else {
                QString problem;
                const QString path = inFolder(folder, s.smtpPasswordFile);
                if (const auto read = readPasswordFile(path, problem))
                    password = *read;
                else {
                    warn(Setting::AlertSmtpPasswordFile, shownValue(s.smtpPasswordFile), problem, off);
                    usable = false;
                }
            }
        }
        if (usable) {
            plan.mail = {s.email, from, s.smtpServer, s.smtpTls != QLatin1String("off"), s.smtpUser, password};
            plan.targets.append({ChannelKind::Email, s.smtpServer, WebhookFormat::Json,
                                 QStringLiteral("email (%1)").arg(shownUrl(s.smtpServer))});
        }
    }

    // An unknown format falls back to json with a warning, an empty one without. This is checked
    // even when no webhook is set.
    WebhookFormat format = WebhookFormat::Json;
    if (s.webhookFormat == QLatin1String("ntfy"))
        format = WebhookFormat::Ntfy;
    else if (s.webhookFormat == QLatin1String("slack"))
        format = WebhookFormat::Slack;
    else if (s.webhookFormat != QLatin1String("json") && !s.webhookFormat.isEmpty())
        warn(Setting::AlertWebhookFormat, shownValue(s.webhookFormat), QStringLiteral("is not json, ntfy or slack"),
             QStringLiteral("json is sent"));
    const QStringList http{QStringLiteral("http"), QStringLiteral("https")};
    int n = 0;
    for (const QString& url : s.webhooks) {
        // Counted before the check, so that a refused address keeps its number: "webhook 2" is the
        // second in the settings even if the first was dropped.
        ++n;
        if (const QString why = urlProblem(url, http); !why.isEmpty()) {
            // shownUrl comes first, so that the warning does not repeat the path or query of the
            // address.
            warn(Setting::AlertWebhook, shownValue(shownUrl(url)), why,
                 QStringLiteral("nothing is sent there (the other webhooks go on)"));
            continue;
        }
        plan.targets.append(
            {ChannelKind::Webhook, url, format, QStringLiteral("webhook %1 (%2)").arg(n).arg(shownUrl(url))});
    }
    // Alertmanagers are numbered from 1 on their own.
    n = 0;
    for (const QString& url : s.alertmanagers) {
        ++n;
        if (const QString why = urlProblem(url, http); !why.isEmpty()) {
            warn(Setting::AlertAlertmanager, shownValue(shownUrl(url)), why, QStringLiteral("nothing is sent there"));
            continue;
        }
        plan.targets.append({ChannelKind::Alertmanager, url, WebhookFormat::Json,
                             QStringLiteral("alertmanager %1 (%2)").arg(n).arg(shownUrl(url))});
    }

    if (!s.command.isEmpty()) {
        // The plan stores the absolute path, so a later change of working directory does not
        // matter. A directory can have its execute bit set, hence the isFile test as well.
        const QFileInfo program(inFolder(folder, s.command));
        const QString off = QStringLiteral("no command is run");
        if (!program.exists())
            warn(Setting::AlertCommand, shownValue(s.command), QStringLiteral("does not exist"), off);
        else if (!program.isFile() || !program.isExecutable())
            warn(Setting::AlertCommand, shownValue(s.command), QStringLiteral("is not an executable file"), off);
        else
            plan.targets.append({ChannelKind::Command, program.absoluteFilePath(), WebhookFormat::Json,
                                 QStringLiteral("command (%1)").arg(quoteRemote(program.fileName()))});
    }

    // An assignment, not a comparison: the result is kept in plan.mqtt and, when there is one, a
    // target is added. planMqtt is handed the same list of warnings.
    if ((plan.mqtt = planMqtt(s, folder, plan.warnings)))
        plan.targets.append(
            {ChannelKind::Mqtt, s.mqtt, WebhookFormat::Json, QStringLiteral("mqtt (%1)").arg(shownUrl(s.mqtt))});

    if (!s.quietHours.isEmpty()) {
        const QStringList parts = s.quietHours.split(u'-');
        QuietHours q;
        // Without exactly one '-' no time is read, and the test below is left to refuse the
        // setting.
        if (parts.size() == 2) {
            q.from = QTime::fromString(parts[0].trimmed(), QStringLiteral("H:mm"));
            q.to = QTime::fromString(parts[1].trimmed(), QStringLiteral("H:mm"));
        }
        // Equal times are refused, since QuietHours::holds would be true at any hour.
        if (!q.from.isValid() || !q.to.isValid() || q.from == q.to)
            warn(Setting::AlertQuietHours, shownValue(s.quietHours), QStringLiteral("is not HH:MM-HH:MM"),
                 QStringLiteral("warnings are not held"));
        else
            plan.quiet = q;
    }
    if (!s.maintenance.isEmpty()) {
        QDateTime until = QDateTime::fromString(s.maintenance, Qt::ISODate);
        // A text without an offset is taken as local time. One with an offset or a Z is converted
        // below: 18:00Z becomes 19:00 where local time is one hour ahead of UTC. The shown text
        // drops the seconds, the stored time keeps them. A time already past is stored as well, as
        // nothing here compares it with the clock.
        if (until.isValid() && until.timeSpec() == Qt::LocalTime) {
            plan.maintenanceUntil = until;
            plan.maintenanceText = until.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        } else if (until.isValid()) {
            plan.maintenanceUntil = until.toLocalTime();
            plan.maintenanceText = plan.maintenanceUntil.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        } else {
            warn(Setting::AlertMaintenance, shownValue(s.maintenance),
                 QStringLiteral("is not a date-time (2026-03-07T18:00)"), QStringLiteral("nothing is held"));
        }
    }
    return plan;
}

} // namespace kx53

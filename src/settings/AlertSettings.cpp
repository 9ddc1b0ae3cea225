// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AlertSettings.h"

#include "settings/IniFile.h"

#include <algorithm>
#include <array>

namespace kx53 {

namespace {

// Turns the alert keys of a settings file into one AlertSettings value, picks which of two such
// values a site goes by, and sums up the channels in a short line. Reading trims texts, splits
// lists at commas and replaces counts that are not positive, but does not check addresses or
// times. This table serves only to decide whether the section was given at all: a key that is read
// below but absent here would not make a site's own section count.
constexpr std::array kAlertKeys = {
    Setting::AlertEmail,
    Setting::AlertSmtpServer,
    Setting::AlertSmtpTls,
    Setting::AlertSmtpUser,
    Setting::AlertSmtpPasswordFile,
    Setting::AlertSmtpFrom,
    Setting::AlertWebhook,
    Setting::AlertWebhookFormat,
    Setting::AlertAlertmanager,
    Setting::AlertCommand,
    Setting::AlertQuietHours,
    Setting::AlertMaintenance,
    Setting::AlertKeepHours,
    Setting::AlertOutboxMessages,
    Setting::AlertOutboxMegabytes,
    Setting::AlertMqtt,
    Setting::AlertMqttTopic,
    Setting::AlertMqttUser,
    Setting::AlertMqttPasswordFile,
    Setting::AlertMqttCertificate,
    Setting::AlertMqttKey,
    Setting::AlertMqttDiscovery,
};

QStringList list(const IniFile& ini, Setting setting)
{
    QStringList out;
    // Blank items are dropped, so "a, ,b," gives a and b; order and duplicates stay. An item
    // cannot itself hold a comma, not even inside a URL.
    for (const QString& item : readSetting(ini, setting).split(u','))
        if (const QString t = item.trimmed(); !t.isEmpty())
            out.append(t);
    return out;
}

QString text(const IniFile& ini, Setting setting) { return readSetting(ini, setting).trimmed(); }

// A count that cannot be meant (0 or below) takes the default rather than
// turning the outbox or its messages off.
int positive(const IniFile& ini, Setting setting, SettingProblems* problems)
{
    const int value = readIntSetting(ini, setting, problems);
    // The default is the one in the key's own entry; the initial values in AlertSettings are
    // overwritten by this read.
    return value > 0 ? value : settingKey(setting).defaultValue;
}

} // namespace

AlertSettings readAlertSettings(const IniFile& ini, SettingProblems* problems)
{
    AlertSettings s;
    // Presence counts, not content: a bare "Email=" line already makes the section the site's own.
    s.given = std::any_of(kAlertKeys.cbegin(), kAlertKeys.cend(), [&ini](Setting k) {
        const SettingKey& key = settingKey(k);
        return ini.value(key.section, key.key).has_value();
    });
    s.email = list(ini, Setting::AlertEmail);
    s.smtpServer = text(ini, Setting::AlertSmtpServer);
    // Lower case makes "OFF" and "off" equal, also when two settings are compared. File names and
    // topics keep their case.
    s.smtpTls = text(ini, Setting::AlertSmtpTls).toLower();
    s.smtpUser = text(ini, Setting::AlertSmtpUser);
    s.smtpPasswordFile = text(ini, Setting::AlertSmtpPasswordFile);
    s.smtpFrom = text(ini, Setting::AlertSmtpFrom);
    s.webhooks = list(ini, Setting::AlertWebhook);
    s.webhookFormat = text(ini, Setting::AlertWebhookFormat).toLower();
    s.alertmanagers = list(ini, Setting::AlertAlertmanager);
    s.command = text(ini, Setting::AlertCommand);
    s.quietHours = text(ini, Setting::AlertQuietHours);
    s.maintenance = text(ini, Setting::AlertMaintenance);
    s.keepHours = positive(ini, Setting::AlertKeepHours, problems);
    s.outboxMessages = positive(ini, Setting::AlertOutboxMessages, problems);
    s.outboxMegabytes = positive(ini, Setting::AlertOutboxMegabytes, problems);
    s.mqtt = text(ini, Setting::AlertMqtt);
    s.mqttTopic = text(ini, Setting::AlertMqttTopic);
    s.mqttUser = text(ini, Setting::AlertMqttUser);
    s.mqttPasswordFile = text(ini, Setting::AlertMqttPasswordFile);
    s.mqttCertificate = text(ini, Setting::AlertMqttCertificate);
    s.mqttKey = text(ini, Setting::AlertMqttKey);
    s.mqttDiscovery = text(ini, Setting::AlertMqttDiscovery);
    return s;
}

AlertSettings alertSettingsInForce(const AlertSettings& fleet, const AlertSettings& own)
{
    // A site that sets only its quiet hours therefore gets none of the fleet's channels.
    return own.given ? own : fleet;
}

QString alertChannelsText(const AlertSettings& s)
{
    QStringList parts;
    const auto add = [&parts](const char* name, qsizetype count) {
        if (count == 1)
            parts.append(QLatin1String(name));
        else if (count > 1)
            parts.append(QStringLiteral("%1 (%2)").arg(QLatin1String(name)).arg(count));
    };
    // Mail counts once however many addresses it has, while webhooks and Alertmanagers count per
    // URL.
    add("Email", s.email.isEmpty() ? 0 : 1);
    add("Webhook", s.webhooks.size());
    add("Alertmanager", s.alertmanagers.size());
    add("Command", s.command.isEmpty() ? 0 : 1);
    add("Mqtt", s.mqtt.isEmpty() ? 0 : 1);
    // These are the five fields anyChannel() tests, so "none" appears exactly when it returns
    // false; a new channel belongs in both.
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The [Alerts] section of the settings file: where an alarm goes when nobody
// sits at the window (mail, webhooks, an Alertmanager, a command, an MQTT
// broker), when it is held back (quiet hours, maintenance), and how much the
// outbox may keep.
// The values are kept as the file gives them; the alert engine
// (alerts/AlertChannels.h) tells which of them it can use and warns, naming
// the key, of each it cannot.
#include "settings/SettingsKeys.h"

#include <QString>
#include <QStringList>

namespace kx53 {

class IniFile;

struct AlertSettings {
    QStringList email;                      // Email=ADDRESS[,ADDRESS...]
    QString smtpServer;                     // smtp://HOST[:PORT] or smtps://HOST[:PORT]
    QString smtpTls = QStringLiteral("on"); // "off" sends in the clear when the server offers no STARTTLS
    QString smtpUser;
    QString smtpPasswordFile;
    QString smtpFrom;
    QStringList webhooks;                           // Webhook=URL[,URL...]
    QString webhookFormat = QStringLiteral("json"); // json, ntfy or slack
    QStringList alertmanagers;                      // Alertmanager=URL[,URL...]
    QString command;                                // Command=PATH, run without a shell
    QString quietHours;                             // HH:MM-HH:MM, local time; holds warnings
    QString maintenance;                            // a local ISO 8601 date-time; holds everything until then
    int keepHours = 24;                             // an undelivered message is given up after this long
    int outboxMessages = 20000;
    int outboxMegabytes = 64;
    QString mqtt;             // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    QString mqttTopic;        // the site's topics go under it; empty: kx53/<site>
    QString mqttUser;         // a login; with a client certificate, what lets the dashboard acknowledge
    QString mqttPasswordFile; // readable by its owner only
    QString mqttCertificate;  // mqtts: a client certificate (PEM) and its key
    QString mqttKey;
    QString mqttDiscovery = QStringLiteral("homeassistant"); // the discovery prefix; "off": no discovery
    // The section named at least one of its keys. In a fleet, a site whose
    // own file says nothing of alerts takes the fleet folder's section.
    bool given = false;

    bool anyChannel() const
    {
        return !email.isEmpty() || !webhooks.isEmpty() || !alertmanagers.isEmpty() || !command.isEmpty()
            || !mqtt.isEmpty();
    }
    bool operator==(const AlertSettings&) const = default;
};

AlertSettings readAlertSettings(const IniFile& ini, SettingProblems* problems = nullptr);

// The [Alerts] a site goes by: its own when its file has any key of the
// section, the fleet folder's otherwise. The two are never merged key by key.
AlertSettings alertSettingsInForce(const AlertSettings& fleet, const AlertSettings& own);

// "Email, Webhook (2)": which channels are set, for a line at start or reload.
QString alertChannelsText(const AlertSettings& settings);

} // namespace kx53

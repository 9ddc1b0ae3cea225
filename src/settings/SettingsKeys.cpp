// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsKeys.h"

#include "core/RemoteText.h"
#include "settings/IniFile.h"
#include "settings/NotificationSettings.h"

#include <array>

namespace kx53 {

namespace {

constexpr char kIpSettings[] = "IP Settings";
constexpr char kWatch[] = "Watch";
constexpr char kWindowState[] = "Window State";
constexpr char kTimeZone[] = "Time Zone";
constexpr char kWarningsWindow[] = "Other Window A";
constexpr char kAlarmsWindow[] = "Other Window B";
constexpr char kHistoryWindow[] = "History Window";
constexpr char kMetrics[] = "Metrics";
constexpr char kNotifications[] = "Notifications";
constexpr char kFleet[] = "Fleet";
constexpr char kRules[] = "Rules";
constexpr char kAlerts[] = "Alerts";

using T = SettingType;
using S = Setting;

// In the order of the enumeration; checked below.
constexpr std::array kKeys = {
    SettingKey{S::Port, kIpSettings, "Port", T::Text, "80", 0},
    SettingKey{S::ToMonitor, kIpSettings, "ToMonitor", T::Text, ">www.yourmonitoredpage.htm<<Edit This", 0},
    // A PEM file of certificates trusted for https besides the system's.
    SettingKey{S::TrustedCertificate, kIpSettings, "TrustedCertificate", T::Text, "", 0},
    SettingKey{S::Channel, kWatch, "Channel", T::Integer, "", 1},
    SettingKey{S::Temperature, kWatch, "Temperature", T::Integer, "", 58},
    SettingKey{S::WindowNote, kWindowState, "Msg", T::Text, "", 0},
    SettingKey{S::WindowTop, kWindowState, "Top", T::Integer, "", 24},
    SettingKey{S::WindowLeft, kWindowState, "Left", T::Integer, "", 24},
    SettingKey{S::WindowWidth, kWindowState, "Width", T::Integer, "", 722},
    SettingKey{S::WindowHeight, kWindowState, "Height", T::Integer, "", 510},
    SettingKey{S::WinState, kWindowState, "WinState", T::Integer, "", 1},
    SettingKey{S::Diff, kTimeZone, "Diff", T::OptionalInteger, "", 99},
    SettingKey{S::WarningsTop, kWarningsWindow, "Top", T::Integer, "", 50},
    SettingKey{S::WarningsLeft, kWarningsWindow, "Left", T::Integer, "", 8},
    SettingKey{S::WarningsWidth, kWarningsWindow, "Width", T::Integer, "", 435},
    SettingKey{S::WarningsHeight, kWarningsWindow, "Height", T::Integer, "", 185},
    SettingKey{S::AlarmsTop, kAlarmsWindow, "Top", T::Integer, "", 240},
    SettingKey{S::AlarmsLeft, kAlarmsWindow, "Left", T::Integer, "", 8},
    SettingKey{S::AlarmsWidth, kAlarmsWindow, "Width", T::Integer, "", 435},
    SettingKey{S::AlarmsHeight, kAlarmsWindow, "Height", T::Integer, "", 185},
    // The history window keeps no place until it has been closed once.
    SettingKey{S::HistoryTop, kHistoryWindow, "Top", T::Integer, "", 0},
    SettingKey{S::HistoryLeft, kHistoryWindow, "Left", T::Integer, "", 0},
    SettingKey{S::HistoryWidth, kHistoryWindow, "Width", T::Integer, "", 0},
    SettingKey{S::HistoryHeight, kHistoryWindow, "Height", T::Integer, "", 0},
    // HOST:PORT where /metrics and /status are served; empty: nowhere.
    SettingKey{S::MetricsListen, kMetrics, "Listen", T::Text, "", 0},
    // 0 turns the desktop's notices of a kind off.
    SettingKey{S::NotifyAlarms, kNotifications, "Alarms", T::Integer, "", 1},
    SettingKey{S::NotifyWarnings, kNotifications, "Warnings", T::Integer, "", 1},
    SettingKey{S::RemindMinutes, kNotifications, "RemindMinutes", T::Integer, "", kDefaultRemindMinutes},
    // In a fleet folder's own settings file: the reads in flight at once.
    SettingKey{S::FleetReadsAtOnce, kFleet, "ReadsAtOnce", T::Integer, "", 256},
    // Every sensor rule is off until its key holds a number.
    SettingKey{S::Sensor1Below, kRules, "Sensor1Below", T::Decimal, "", 0},
    SettingKey{S::Sensor2Below, kRules, "Sensor2Below", T::Decimal, "", 0},
    SettingKey{S::Sensor3Below, kRules, "Sensor3Below", T::Decimal, "", 0},
    SettingKey{S::Sensor4Below, kRules, "Sensor4Below", T::Decimal, "", 0},
    SettingKey{S::Sensor5Below, kRules, "Sensor5Below", T::Decimal, "", 0},
    SettingKey{S::Sensor6Below, kRules, "Sensor6Below", T::Decimal, "", 0},
    SettingKey{S::Sensor7Below, kRules, "Sensor7Below", T::Decimal, "", 0},
    SettingKey{S::Sensor1Above, kRules, "Sensor1Above", T::Decimal, "", 0},
    SettingKey{S::Sensor2Above, kRules, "Sensor2Above", T::Decimal, "", 0},
    SettingKey{S::Sensor3Above, kRules, "Sensor3Above", T::Decimal, "", 0},
    SettingKey{S::Sensor4Above, kRules, "Sensor4Above", T::Decimal, "", 0},
    SettingKey{S::Sensor5Above, kRules, "Sensor5Above", T::Decimal, "", 0},
    SettingKey{S::Sensor6Above, kRules, "Sensor6Above", T::Decimal, "", 0},
    SettingKey{S::Sensor7Above, kRules, "Sensor7Above", T::Decimal, "", 0},
    SettingKey{S::Sensor1RisePerHour, kRules, "Sensor1RisePerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor2RisePerHour, kRules, "Sensor2RisePerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor3RisePerHour, kRules, "Sensor3RisePerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor4RisePerHour, kRules, "Sensor4RisePerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor5RisePerHour, kRules, "Sensor5RisePerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor6RisePerHour, kRules, "Sensor6RisePerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor7RisePerHour, kRules, "Sensor7RisePerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor1FallPerHour, kRules, "Sensor1FallPerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor2FallPerHour, kRules, "Sensor2FallPerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor3FallPerHour, kRules, "Sensor3FallPerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor4FallPerHour, kRules, "Sensor4FallPerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor5FallPerHour, kRules, "Sensor5FallPerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor6FallPerHour, kRules, "Sensor6FallPerHour", T::Decimal, "", 0},
    SettingKey{S::Sensor7FallPerHour, kRules, "Sensor7FallPerHour", T::Decimal, "", 0},
    // Degrees inside a limit that a reading must reach before the condition ends.
    SettingKey{S::Deadband, kRules, "Deadband", T::Decimal, "0", 0},
    // Readings in a row past a limit before the condition begins.
    SettingKey{S::For, kRules, "For", T::Integer, "", 1},
    // Reads in a row that show the site's date-time unchanged; 0: never judged.
    SettingKey{S::StaleReadings, kRules, "StaleReadings", T::Integer, "", 0},
    // Days before an https device's certificate expires that the warning
    // comes; 0: none.
    SettingKey{S::CertificateDays, kRules, "CertificateDays", T::Integer, "", 14},
    // Shown beside the temperatures ("°C"); nothing when empty.
    SettingKey{S::Unit, kWatch, "Unit", T::Text, "", 0},
    // Where alarms go away from the desk (AlertSettings.h); every channel is
    // off while its key is empty. Lists are separated by commas.
    SettingKey{S::AlertEmail, kAlerts, "Email", T::Text, "", 0},
    SettingKey{S::AlertSmtpServer, kAlerts, "SmtpServer", T::Text, "", 0},
    SettingKey{S::AlertSmtpTls, kAlerts, "SmtpTls", T::Text, "on", 0},
    SettingKey{S::AlertSmtpUser, kAlerts, "SmtpUser", T::Text, "", 0},
    SettingKey{S::AlertSmtpPasswordFile, kAlerts, "SmtpPasswordFile", T::Text, "", 0},
    SettingKey{S::AlertSmtpFrom, kAlerts, "SmtpFrom", T::Text, "", 0},
    SettingKey{S::AlertWebhook, kAlerts, "Webhook", T::Text, "", 0},
    SettingKey{S::AlertWebhookFormat, kAlerts, "WebhookFormat", T::Text, "json", 0},
    SettingKey{S::AlertAlertmanager, kAlerts, "Alertmanager", T::Text, "", 0},
    SettingKey{S::AlertCommand, kAlerts, "Command", T::Text, "", 0},
    SettingKey{S::AlertQuietHours, kAlerts, "QuietHours", T::Text, "", 0},
    SettingKey{S::AlertMaintenance, kAlerts, "Maintenance", T::Text, "", 0},
    SettingKey{S::AlertKeepHours, kAlerts, "AlertsKeepHours", T::Integer, "", 24},
    // What the outbox may hold while a receiver is away, so that a dead one
    // cannot fill the disk.
    SettingKey{S::AlertOutboxMessages, kAlerts, "OutboxMessages", T::Integer, "", 20000},
    SettingKey{S::AlertOutboxMegabytes, kAlerts, "OutboxMegabytes", T::Integer, "", 64},
    // An MQTT broker: each reading as a retained state, each change of a
    // condition as an event, and the dashboard's discovery documents under
    // the discovery prefix ("off": none).
    SettingKey{S::AlertMqtt, kAlerts, "Mqtt", T::Text, "", 0},
    SettingKey{S::AlertMqttTopic, kAlerts, "MqttTopic", T::Text, "", 0},
    SettingKey{S::AlertMqttUser, kAlerts, "MqttUser", T::Text, "", 0},
    SettingKey{S::AlertMqttPasswordFile, kAlerts, "MqttPasswordFile", T::Text, "", 0},
    SettingKey{S::AlertMqttCertificate, kAlerts, "MqttCertificate", T::Text, "", 0},
    SettingKey{S::AlertMqttKey, kAlerts, "MqttKey", T::Text, "", 0},
    SettingKey{S::AlertMqttDiscovery, kAlerts, "MqttDiscovery", T::Text, "homeassistant", 0},
};

constexpr bool inOrder()
{
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (static_cast<std::size_t>(kKeys[i].setting) != i)
            return false;
    return true;
}
static_assert(inOrder(), "the table lists the settings in the order of their enumeration");

std::optional<std::int32_t> storedInt(const IniFile& ini, const SettingKey& k, SettingProblems* problems)
{
    const std::optional<QString> text = ini.value(k.section, k.key);
    if (!text)
        return std::nullopt;
    // Two fallbacks tell a number from a text that is none, on the very
    // bytes the file holds.
    const std::int32_t value = ini.readInt(k.section, k.key, 0);
    if (value == 0 && ini.readInt(k.section, k.key, 1) == 1) {
        if (problems)
            problems->append({k.setting, *text});
        return std::nullopt;
    }
    return value;
}

} // namespace

const SettingKey& settingKey(Setting setting) { return kKeys[static_cast<std::size_t>(setting)]; }

QString settingName(Setting setting)
{
    const SettingKey& k = settingKey(setting);
    return QStringLiteral("[%1] %2").arg(QLatin1String(k.section), QLatin1String(k.key));
}

QString problemText(const SettingProblem& problem)
{
    const SettingKey& k = settingKey(problem.setting);
    return QStringLiteral("%1=\"%2\" in [%3] is not a number")
        .arg(QLatin1String(k.key), quoteRemote(problem.stored.left(40)), QLatin1String(k.section));
}

QString readSetting(const IniFile& ini, Setting setting)
{
    const SettingKey& k = settingKey(setting);
    return ini.readText(k.section, k.key, QString::fromUtf8(k.defaultText));
}

std::int32_t readIntSetting(const IniFile& ini, Setting setting, SettingProblems* problems)
{
    const SettingKey& k = settingKey(setting);
    return storedInt(ini, k, problems).value_or(k.defaultValue);
}

std::optional<std::int32_t> readOptionalSetting(const IniFile& ini, Setting setting, SettingProblems* problems)
{
    const SettingKey& k = settingKey(setting);
    const std::optional<std::int32_t> value = storedInt(ini, k, problems);
    if (value && *value == k.defaultValue)
        return std::nullopt;
    return value;
}

void writeSetting(IniFile& ini, Setting setting, const QString& text)
{
    const SettingKey& k = settingKey(setting);
    ini.writeText(k.section, k.key, text);
}

void writeSetting(IniFile& ini, Setting setting, std::int32_t value)
{
    const SettingKey& k = settingKey(setting);
    ini.writeInt(k.section, k.key, value);
}

} // namespace kx53

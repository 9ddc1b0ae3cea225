// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every key of the settings file in one table: its section, its name, its
// kind and the value used when it is missing. The window, the service and
// every host of watched sites read and write the file through it, so that a
// key means the same to all of them and its default is written once.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kx53 {

class IniFile;

enum class Setting {
    Port,
    ToMonitor,
    TrustedCertificate,
    Channel,
    Temperature,
    WindowNote,
    WindowTop,
    WindowLeft,
    WindowWidth,
    WindowHeight,
    WinState,
    Diff,
    WarningsTop,
    WarningsLeft,
    WarningsWidth,
    WarningsHeight,
    AlarmsTop,
    AlarmsLeft,
    AlarmsWidth,
    AlarmsHeight,
    HistoryTop,
    HistoryLeft,
    HistoryWidth,
    HistoryHeight,
    MetricsListen,
    NotifyAlarms,
    NotifyWarnings,
    RemindMinutes,
    FleetReadsAtOnce,
    // [Rules] and the unit: settings/RuleSettings.h. The four sensor keys
    // run sensor 1 to 7 each, in this order: ruleSetting() counts on it.
    Sensor1Below,
    Sensor2Below,
    Sensor3Below,
    Sensor4Below,
    Sensor5Below,
    Sensor6Below,
    Sensor7Below,
    Sensor1Above,
    Sensor2Above,
    Sensor3Above,
    Sensor4Above,
    Sensor5Above,
    Sensor6Above,
    Sensor7Above,
    Sensor1RisePerHour,
    Sensor2RisePerHour,
    Sensor3RisePerHour,
    Sensor4RisePerHour,
    Sensor5RisePerHour,
    Sensor6RisePerHour,
    Sensor7RisePerHour,
    Sensor1FallPerHour,
    Sensor2FallPerHour,
    Sensor3FallPerHour,
    Sensor4FallPerHour,
    Sensor5FallPerHour,
    Sensor6FallPerHour,
    Sensor7FallPerHour,
    Deadband,
    For,
    StaleReadings,
    CertificateDays,
    Unit,
    AlertEmail,
    AlertSmtpServer,
    AlertSmtpTls,
    AlertSmtpUser,
    AlertSmtpPasswordFile,
    AlertSmtpFrom,
    AlertWebhook,
    AlertWebhookFormat,
    AlertAlertmanager,
    AlertCommand,
    AlertQuietHours,
    AlertMaintenance,
    AlertKeepHours,
    AlertOutboxMessages,
    AlertOutboxMegabytes,
    AlertMqtt,
    AlertMqttTopic,
    AlertMqttUser,
    AlertMqttPasswordFile,
    AlertMqttCertificate,
    AlertMqttKey,
    AlertMqttDiscovery,
};

enum class SettingType {
    Text,
    Integer,
    // An integer whose default stands for "none stored": the key is missing,
    // is not a number, or holds that very value.
    OptionalInteger,
    // A number with a decimal point ("30", "-2.5"), kept as text; empty
    // means none.
    Decimal,
};

struct SettingKey {
    Setting setting;
    const char* section;
    const char* key;
    SettingType type;
    const char* defaultText;   // Text
    std::int32_t defaultValue; // Integer; for OptionalInteger the value that means none
};

const SettingKey& settingKey(Setting setting);

// "[Watch] Temperature", for a message.
QString settingName(Setting setting);

// A value in the file that could not be read as its kind: the default was
// taken in its place.
struct SettingProblem {
    Setting setting;
    QString stored; // as the file holds it
    bool operator==(const SettingProblem&) const = default;
};
using SettingProblems = QList<SettingProblem>;

// "Temperature=\"6O\" in [Watch] is not a number", bounded and quoted.
QString problemText(const SettingProblem& problem);

QString readSetting(const IniFile& ini, Setting setting);
// The default when the key is missing; also when its text is not a number,
// which problems then records.
std::int32_t readIntSetting(const IniFile& ini, Setting setting, SettingProblems* problems = nullptr);
// None when the key is missing, is not a number (recorded in problems) or
// holds the value that stands for none.
std::optional<std::int32_t> readOptionalSetting(const IniFile& ini, Setting setting,
                                                SettingProblems* problems = nullptr);

void writeSetting(IniFile& ini, Setting setting, const QString& text);
void writeSetting(IniFile& ini, Setting setting, std::int32_t value);

} // namespace kx53

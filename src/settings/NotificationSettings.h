// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The [Notifications] section of the settings file: whether alarms and
// warnings reach the desktop's notifications, and how often an alarm that
// lasts is recalled. Edited by hand; both kinds are on when the section or a
// key is missing, and 0 turns a kind off.
#include "settings/SettingsKeys.h"

#include <QString>

namespace kx53 {

inline constexpr int kDefaultRemindMinutes = 60;

struct NotificationSettings {
    bool alarms = true;
    bool warnings = true;
    // Minutes from an alarm's notice to its first reminder; 0: never.
    int remindMinutes = kDefaultRemindMinutes;
    bool operator==(const NotificationSettings&) const = default;
};

class IniFile;

NotificationSettings readNotificationSettings(const IniFile& ini, SettingProblems* problems = nullptr);
NotificationSettings readNotificationSettings(const QString& path);

} // namespace kx53

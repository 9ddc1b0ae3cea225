// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/NotificationSettings.h"

#include "settings/IniFile.h"

namespace kx53 {

NotificationSettings readNotificationSettings(const IniFile& ini, SettingProblems* problems)
{
    NotificationSettings s;
    s.alarms = readIntSetting(ini, Setting::NotifyAlarms, problems) != 0;
    s.warnings = readIntSetting(ini, Setting::NotifyWarnings, problems) != 0;
    // A negative count can only be a slip of the hand: the default, not "never".
    const int remind = readIntSetting(ini, Setting::RemindMinutes, problems);
    s.remindMinutes = remind < 0 ? settingKey(Setting::RemindMinutes).defaultValue : remind;
    return s;
}

NotificationSettings readNotificationSettings(const QString& path) { return readNotificationSettings(IniFile(path)); }

} // namespace kx53

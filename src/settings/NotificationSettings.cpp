// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/NotificationSettings.h"

#include "settings/IniFile.h"

namespace kx53 {

NotificationSettings readNotificationSettings(const QString& path)
{
    const IniFile ini(path);
    NotificationSettings s;
    s.alarms = ini.readInt(kNotificationsSection, "Alarms", 1) != 0;
    s.warnings = ini.readInt(kNotificationsSection, "Warnings", 1) != 0;
    // A negative count can only be a slip of the hand: the default, not "never".
    const int remind = ini.readInt(kNotificationsSection, "RemindMinutes", kDefaultRemindMinutes);
    s.remindMinutes = remind < 0 ? kDefaultRemindMinutes : remind;
    return s;
}

} // namespace kx53

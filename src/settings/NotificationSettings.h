// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The [Notifications] section of the settings file: which kinds of log entry
// are also sent to the desktop's notifications. Edited by hand; both are on
// when the section or a key is missing, and 0 turns a kind off.
#include <QString>

namespace kx53 {

// Which kinds of log entry the desktop hears of.
struct NotificationSettings {
    bool alarms = true;
    bool warnings = true;
    bool operator==(const NotificationSettings&) const = default;
};

inline constexpr char kNotificationsSection[] = "Notifications";

NotificationSettings readNotificationSettings(const QString& path);

} // namespace kx53

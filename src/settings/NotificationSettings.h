// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The [Notifications] section of the settings file: which kinds of log entry
// are also sent to the desktop's notifications. Edited by hand; both are on
// when the section or a key is missing, and 0 turns a kind off.
#include "platform/Notifications.h"

namespace kx53 {

inline constexpr char kNotificationsSection[] = "Notifications";

NotificationSettings readNotificationSettings(const QString& path);

} // namespace kx53

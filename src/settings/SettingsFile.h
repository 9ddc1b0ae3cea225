// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings that survive from one run to the next, kept in one INI text
// file in the working folder: read once at start-up, written when the main
// window closes and again, in part, when it is destroyed. Every function takes
// the file's path; the program passes kSettingsFileName. A file that refuses a
// write is left as it was, without a message; one that fails midway (a full
// disk) is left as it was too, and the failure is thrown.
#include "core/WindowGeometry.h"
#include "settings/RuleSettings.h"
#include "settings/SiteSettings.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kx53 {

// Relative, so the file lives in the process's working folder, not beside the program.
inline constexpr char kSettingsFileName[] = "KX53ini.txt";

// The note written for people who edit the file.
inline constexpr char kWindowStateNote[]
    = "You can edit the \"Windows State\" values, but they will be over-written each time you "
      "leave the program, unless you make your ini file read-only, which is allowed.";

// The log and main windows' bounds when the file holds none.
WindowGeometry defaultMainWindowGeometry();
WindowGeometry defaultWarningsGeometry();
WindowGeometry defaultAlarmsGeometry();

// Everything the window reads at start-up; each member starts at the value
// used when the file or the key is missing or an integer is not a number.
struct StartupSettings {
    SiteSettings site; // what is watched, as the service reads it too
    WindowGeometry window = defaultMainWindowGeometry();
    std::int32_t winState = settingKey(Setting::WinState).defaultValue; // 1 normal, 2 maximized, else normal
    WindowGeometry warnings = defaultWarningsGeometry();
    WindowGeometry alarms = defaultAlarmsGeometry();
    // The history window's bounds; unset until it has been closed once, or
    // when the stored size is no size: it then opens on the main screen.
    std::optional<WindowGeometry> history;
    bool operator==(const StartupSettings&) const = default;
};

// What the main window saves when it closes.
struct CloseSettings {
    WindowGeometry window;         // maximized bounds when maximized, restored bounds when minimized
    std::int32_t winStateCode = 1; // 0 minimized (not stored), 1 normal, 2 maximized
    std::int32_t diff = 0;
    std::int32_t channel = 1;
    WindowGeometry warnings;
    WindowGeometry alarms;
    std::int32_t temperature = 58;
    std::optional<WindowGeometry> history; // unset: the section stays as it was
    // The rules the operator changed in the Rules window; unset: [Rules] and
    // the unit stay as they were, byte for byte.
    std::optional<RuleSettings> rules;
};

// What the main window saves a second time when it is destroyed.
struct DestroySettings {
    QString port;
    QString toMonitor;
    std::int32_t diff = 0;
    std::int32_t channel = 1;
    std::int32_t temperature = 58;
};

StartupSettings readStartupSettings(const QString& path);

// Both return false when the file refused the write, and throw kx53::Failure
// when the write began and could not be finished.
// A winStateCode of 0 or less keeps the state stored before.
bool writeCloseSettings(const QString& path, const CloseSettings& values);
bool writeDestroySettings(const QString& path, const DestroySettings& values);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsFile.h"

#include "settings/IniFile.h"

namespace kx53 {

namespace {

// Carries window bounds and the main window's other values between the INI file and the structs of
// the header. Each window is described once by its four keys, and reading, writing and defaults
// all go through that description. Every entry point opens the file by path for itself; the two
// writers set their keys and end with a single save, whose result they return.
struct GeometryKeys {
    Setting top, left, width, height;
};
constexpr GeometryKeys kWindowKeys{Setting::WindowTop, Setting::WindowLeft, Setting::WindowWidth,
                                   Setting::WindowHeight};
constexpr GeometryKeys kWarningsKeys{Setting::WarningsTop, Setting::WarningsLeft, Setting::WarningsWidth,
                                     Setting::WarningsHeight};
constexpr GeometryKeys kAlarmsKeys{Setting::AlarmsTop, Setting::AlarmsLeft, Setting::AlarmsWidth,
                                   Setting::AlarmsHeight};
constexpr GeometryKeys kHistoryKeys{Setting::HistoryTop, Setting::HistoryLeft, Setting::HistoryWidth,
                                    Setting::HistoryHeight};

WindowGeometry readGeometry(const IniFile& ini, const GeometryKeys& k)
{
    // Each key falls back on its own: a main window section holding only Width=800 gives top 24,
    // left 24, width 800, height 510. A text that is no number falls back too, unreported, as no
    // problems list is passed.
    WindowGeometry g;
    g.top = readIntSetting(ini, k.top);
    g.left = readIntSetting(ini, k.left);
    g.width = readIntSetting(ini, k.width);
    g.height = readIntSetting(ini, k.height);
    return g;
}

void writeGeometry(IniFile& ini, const GeometryKeys& k, const WindowGeometry& g)
{
    writeSetting(ini, k.top, g.top);
    writeSetting(ini, k.left, g.left);
    writeSetting(ini, k.width, g.width);
    writeSetting(ini, k.height, g.height);
}

WindowGeometry defaultGeometry(const GeometryKeys& k)
{
    // Filled by position, so the order must stay that of WindowGeometry's members.
    return {settingKey(k.top).defaultValue, settingKey(k.left).defaultValue, settingKey(k.width).defaultValue,
            settingKey(k.height).defaultValue};
}

} // namespace

WindowGeometry defaultMainWindowGeometry() { return defaultGeometry(kWindowKeys); }
WindowGeometry defaultWarningsGeometry() { return defaultGeometry(kWarningsKeys); }
WindowGeometry defaultAlarmsGeometry() { return defaultGeometry(kAlarmsKeys); }

StartupSettings readStartupSettings(const QString& path)
{
    const IniFile ini(path);
    StartupSettings s;
    s.site = readSiteSettings(ini);
    s.window = readGeometry(ini, kWindowKeys);
    s.winState = readIntSetting(ini, Setting::WinState);
    s.warnings = readGeometry(ini, kWarningsKeys);
    s.alarms = readGeometry(ini, kAlarmsKeys);
    const WindowGeometry history = readGeometry(ini, kHistoryKeys);
    // The table's defaults for this window are 0, so a missing section, or a Width without a
    // Height, fails this test and leaves history unset.
    if (history.width > 0 && history.height > 0)
        s.history = history;
    return s;
}

bool writeCloseSettings(const QString& path, const CloseSettings& values)
{
    IniFile ini(path);
    // Written first, so that in a new file the note stands ahead of the values it speaks of.
    writeSetting(ini, Setting::WindowNote, QString::fromUtf8(kWindowStateNote));
    writeGeometry(ini, kWindowKeys, values.window);
    // A window that opens minimized goes unnoticed, so a minimized close
    // leaves the state saved before in place.
    if (values.winStateCode > 0)
        writeSetting(ini, Setting::WinState, values.winStateCode);
    writeSetting(ini, Setting::Diff, values.diff);
    // Written here as well as below: in a file that has no [Watch] section yet,
    // this write places the section before the log windows' sections, where
    // files written before have it.
    writeSetting(ini, Setting::Channel, values.channel);
    writeGeometry(ini, kWarningsKeys, values.warnings);
    writeGeometry(ini, kAlarmsKeys, values.alarms);
    if (values.history)
        writeGeometry(ini, kHistoryKeys, *values.history);
    writeSetting(ini, Setting::Channel, values.channel);
    writeSetting(ini, Setting::Temperature, values.temperature);
    if (values.rules)
        writeRuleSettings(ini, *values.rules);
    // The rules went into the same IniFile, so one save covers them and the window's values
    // together.
    return ini.save();
}

bool writeDestroySettings(const QString& path, const DestroySettings& values)
{
    // Opened afresh, after the close has saved, so the bounds and rules written then are kept;
    // Diff, Channel and Temperature are written again and the later values stand.
    IniFile ini(path);
    writeSetting(ini, Setting::Port, values.port);
    writeSetting(ini, Setting::ToMonitor, values.toMonitor);
    writeSetting(ini, Setting::Diff, values.diff);
    writeSetting(ini, Setting::Channel, values.channel);
    writeSetting(ini, Setting::Temperature, values.temperature);
    return ini.save();
}

} // namespace kx53

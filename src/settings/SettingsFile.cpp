// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsFile.h"

#include "settings/IniFile.h"

namespace kx53 {

namespace {

// Moves settings between the INI file and plain structs. Each function builds its own IniFile,
// which loads the whole file at once, so a writer starts from the text now on disk, changes its
// own keys and saves the rest as it was. Both writers store Diff, Channel and Temperature, so the
// later call decides those. Reading and writing share these section names; changing one would
// leave values already stored under the old name unread.
constexpr char kIpSettings[] = "IP Settings";
constexpr char kWatch[] = "Watch";
constexpr char kWindowState[] = "Window State";
constexpr char kTimeZone[] = "Time Zone";
constexpr char kWarningsWindow[] = "Other Window A";
constexpr char kAlarmsWindow[] = "Other Window B";
constexpr char kHistoryWindow[] = "History Window";

// Each key falls back on its own: a section that holds only Width=800 gives that width with the
// fallback's top, left and height. Numbers are not range-checked here.
WindowGeometry readGeometry(const IniFile& ini, const char* section, const WindowGeometry& fallback)
{
    WindowGeometry g;
    g.top = ini.readInt(section, "Top", fallback.top);
    g.left = ini.readInt(section, "Left", fallback.left);
    g.width = ini.readInt(section, "Width", fallback.width);
    g.height = ini.readInt(section, "Height", fallback.height);
    return g;
}

void writeGeometry(IniFile& ini, const char* section, const WindowGeometry& g)
{
    ini.writeInt(section, "Top", g.top);
    ini.writeInt(section, "Left", g.left);
    ini.writeInt(section, "Width", g.width);
    ini.writeInt(section, "Height", g.height);
}

} // namespace

StartupSettings readStartupSettings(const QString& path)
{
    const IniFile ini(path);
    // The member initializers of StartupSettings are the one source of fallbacks, so a new default
    // is set there and not here.
    const StartupSettings defaults;
    StartupSettings s;
    s.port = ini.readText(kIpSettings, "Port", defaults.port);
    s.toMonitor = ini.readText(kIpSettings, "ToMonitor", defaults.toMonitor);
    s.trustedCertificate = ini.readText(kIpSettings, "TrustedCertificate", defaults.trustedCertificate);
    s.channel = ini.readInt(kWatch, "Channel", defaults.channel);
    s.temperature = ini.readInt(kWatch, "Temperature", defaults.temperature);
    s.window = readGeometry(ini, kWindowState, defaults.window);
    s.winState = ini.readInt(kWindowState, "WinState", defaults.winState);
    s.diff = ini.readInt(kTimeZone, "Diff", defaults.diff);
    s.warnings = readGeometry(ini, kWarningsWindow, defaults.warnings);
    s.alarms = readGeometry(ini, kAlarmsWindow, defaults.alarms);
    // With zeros as fallback, a missing section, width or height fails the size test below and
    // history stays unset; a missing Top or Left alone just reads as 0.
    const WindowGeometry history = readGeometry(ini, kHistoryWindow, {0, 0, 0, 0});
    if (history.width > 0 && history.height > 0)
        s.history = history;
    return s;
}

bool writeCloseSettings(const QString& path, const CloseSettings& values)
{
    IniFile ini(path);
    // Rewritten at every close, so the note comes back if someone edits or removes it.
    ini.writeText(kWindowState, "Msg", QString::fromUtf8(kWindowStateNote));
    writeGeometry(ini, kWindowState, values.window);
    // A window that opens minimized goes unnoticed, so a minimized close
    // leaves the state saved before in place.
    if (values.winStateCode > 0)
        ini.writeInt(kWindowState, "WinState", values.winStateCode);
    ini.writeInt(kTimeZone, "Diff", values.diff);
    // Written here as well as below: in a file that has no [Watch] section yet,
    // this write places the section before the log windows' sections, where
    // files written before have it.
    ini.writeInt(kWatch, "Channel", values.channel);
    writeGeometry(ini, kWarningsWindow, values.warnings);
    writeGeometry(ini, kAlarmsWindow, values.alarms);
    if (values.history)
        writeGeometry(ini, kHistoryWindow, *values.history);
    ini.writeInt(kWatch, "Channel", values.channel);
    ini.writeInt(kWatch, "Temperature", values.temperature);
    // The read-only mark is checked before the texts are compared, so a read-only file gives false
    // even when no value changed.
    return ini.save();
}

// Loading the file afresh keeps the window bounds that an earlier writeCloseSettings saved, since
// no geometry is written here.
bool writeDestroySettings(const QString& path, const DestroySettings& values)
{
    IniFile ini(path);
    ini.writeText(kIpSettings, "Port", values.port);
    ini.writeText(kIpSettings, "ToMonitor", values.toMonitor);
    ini.writeInt(kTimeZone, "Diff", values.diff);
    ini.writeInt(kWatch, "Channel", values.channel);
    ini.writeInt(kWatch, "Temperature", values.temperature);
    return ini.save();
}

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything that configures one watched site, as one value: what the
// settings file says of it (read through the one table of keys) and what its
// host adds (the read interval, the certificates loaded from the file the
// settings name). A host builds it, hands it to the site whole, and hands a
// new one to change it.
#include "core/ReadIntervals.h"
#include "net/Certificates.h"
#include "settings/AlertSettings.h"
#include "settings/NotificationSettings.h"
#include "settings/RuleSettings.h"
#include "settings/SettingsKeys.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kx53 {

class IniFile;

// The interval a site reads at until its host chooses another.
inline constexpr int kDefaultIntervalMs = intervalButtonMs(30);

struct SiteSettings {
    QString address = QString::fromUtf8(settingKey(Setting::ToMonitor).defaultText); // [IP Settings] ToMonitor
    QString portText = QString::fromUtf8(settingKey(Setting::Port).defaultText);     // reading is off unless all digits
    QString trustedCertificate; // [IP Settings] TrustedCertificate, an authority file's name
    // The pins beside the settings file and the authorities of that file,
    // loaded by the host (loadTrustSettings).
    TrustSettings trust;
    // Whole hours the site's clock runs ahead of ours; none when the file
    // holds none (missing, not a number, or 99): 0 is used, after a notice.
    std::optional<std::int32_t> timeDiffHours;
    std::uint8_t watchChannel = std::uint8_t(settingKey(Setting::Channel).defaultValue); // 1 to 7
    std::int32_t alarmBelow = settingKey(Setting::Temperature).defaultValue;
    int intervalMs = kDefaultIntervalMs;
    NotificationSettings notifications;
    QString metricsListen; // [Metrics] Listen; empty: none
    // [Rules] and [Watch] Unit; what could not be taken from the file is in
    // rules.problems, for the host to tell.
    RuleSettings rules;
    AlertSettings alerts; // [Alerts]: the site's own; a fleet's host applies alertSettingsInForce

    std::int32_t timeDiffInUse() const { return timeDiffHours.value_or(0); }
    bool operator==(const SiteSettings&) const = default;
};

// A stored channel whose low byte names no sensor would select no
// temperature; the first sensor is watched instead.
std::uint8_t watchChannelFrom(std::int32_t stored);

// The site's keys of a settings file, defaults where they are missing; a
// value that is not a number gets its default too, and goes into problems.
// The certificates are left to the host to load.
SiteSettings readSiteSettings(const IniFile& ini, SettingProblems* problems = nullptr);

// The settings file as a host that watches without an operator reads it,
// which must not take a broken file for a file of defaults: none, with the
// reason, when the file is missing, unreadable, not a plain file, too large,
// empty, holds a line that is neither a section, a key nor a comment (a file
// cut short or overwritten), or names no address.
struct SiteSettingsFile {
    std::optional<SiteSettings> settings;
    QString refused;          // why there are none
    SettingProblems problems; // values that were not numbers
};
SiteSettingsFile readSiteSettingsFile(const QString& path);

// The longest settings file read; a larger one is refused unread.
inline constexpr qint64 kSettingsFileLimitBytes = 1024 * 1024;

// A value of the file that could not be read keeps the value in force for
// its key rather than the default: a reload never puts a threshold back to
// 58 because of a slip of the hand.
void keepInForce(SiteSettings& next, const SiteSettings& inForce, const SettingProblems& problems);
// The value a site's setting has, as the file would hold it ("58").
QString settingValueText(const SiteSettings& settings, Setting setting);

// One line per value that differs, "AlarmBelow: 58 -> 60", in a fixed order.
QStringList settingsChanges(const SiteSettings& before, const SiteSettings& after);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the simulated site serves: its settings, its local time, its two
// temperatures and the status page built from them.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

namespace kx53::site {

// The machine's local time; tests hand in a fixed one.
using Clock = std::function<QDateTime()>;
inline QDateTime machineNow() { return QDateTime::currentDateTime(); }

// How the site behaves. Every field can be set from the command line and
// changed while the site runs, under the same key names (see settingKeys()).
struct SiteSettings {
    bool cold = false;          // temperatures below the Watcher's default threshold
    double failRate = 0.0;      // share of page requests answered 503
    int status = 0;             // 0: normal; otherwise every page request gets this status
    int redirects = 0;          // 302 answers before the page
    bool chunked = false;       // page sent with chunked transfer coding
    bool stall = false;         // page requests are accepted and never answered
    bool garbage = false;       // date-time and temperature lines that do not convert
    int clockOffsetMinutes = 0; // the site's clock running ahead (or behind) of true time
    int timeZoneHours = 0;      // the site's zone ahead of the machine's

    bool operator==(const SiteSettings&) const = default;
};

using SettingItems = QList<QPair<QString, QString>>;

// Key names in the order the summary lists them.
QStringList settingKeys();

// Applies key=value items to a copy of `settings` and stores it only when
// every item was good. Returns the reason for refusing, empty on success.
QString applySettingItems(const SettingItems& items, SiteSettings& settings);

// One "key=value" line per setting, in the order of settingKeys().
QString settingsSummary(const SiteSettings& settings);

// The site's wall-clock time for a given machine time. The result carries
// no zone of its own (it is held as UTC) so that adding hours never runs
// into the machine's daylight-saving changes.
QDateTime siteTime(const QDateTime& machineTime, const SiteSettings& settings);

// "DD-Mon-YYYY  HH:MM" with an English month abbreviation.
QString dateTimeLine(const QDateTime& siteTime);

struct Temperatures {
    double sensor1 = 0.0;
    double sensor2 = 0.0;
};

// A daily swing warmest in mid-afternoon plus slow noise, both functions of
// the site's time alone, so that a fixed clock gives a fixed page.
Temperatures temperaturesAt(const QDateTime& siteTime, bool cold);

// The two temperatures with one decimal and a full stop, two blanks apart.
QString temperatureLine(const Temperatures& temperatures);

inline constexpr int kDateTimeLineNumber = 6;
inline constexpr int kTemperatureLineNumber = 17;
inline const char* const kGarbageDateTimeLine = "xx-??"
                                                "?-abcd  ab:cd"; // split: "??-" would be a trigraph
inline const char* const kGarbageTemperatureLine = "warm  cold";

// The whole page, lines ended by CR LF.
QByteArray statusPage(const QDateTime& siteTime, const SiteSettings& settings);

} // namespace kx53::site

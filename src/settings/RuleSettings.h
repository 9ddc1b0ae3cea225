// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules an operator adds to the two that judge every reading: limits on
// each sensor and on how fast it may change, a site whose clock stands still,
// and the https device's certificate ([Rules] in the settings file); and the
// unit the temperatures are shown in ([Watch] Unit). Read and written
// through the one table of keys; judged by rules/RuleEngine.h.
#include "settings/SettingsKeys.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

namespace kx53 {

class IniFile;

// Sensors a page may give, numbered as the operator sees them.
inline constexpr int kRuleSensors = 7;
inline constexpr int kDefaultCertificateDays = 14;
// The longest unit kept; a longer one is cut (and said so).
inline constexpr int kMaxUnitLength = 16;

enum class SensorLimit { Below, Above, RisePerHour, FallPerHour };
inline constexpr std::array kSensorLimits
    = {SensorLimit::Below, SensorLimit::Above, SensorLimit::RisePerHour, SensorLimit::FallPerHour};

// The [Rules] key of one sensor's limit: Sensor2Above for (Above, 2).
Setting ruleSetting(SensorLimit limit, int sensor);
// The keys this file reads and writes, in the order of the table.
bool isRuleSetting(Setting setting);
QList<Setting> ruleSettings();

// One sensor's limits; none: that rule is off.
struct SensorRules {
    std::optional<float> below;       // degrees
    std::optional<float> above;       // degrees, above `below` when both are set
    std::optional<float> risePerHour; // degrees per hour, above 0
    std::optional<float> fallPerHour; // degrees per hour, above 0

    std::optional<float>& operator[](SensorLimit limit);
    const std::optional<float>& operator[](SensorLimit limit) const;
    bool any() const { return below || above || risePerHour || fallPerHour; }
    bool operator==(const SensorRules&) const = default;
};

struct RuleSettings {
    std::array<SensorRules, kRuleSensors> sensors{};
    // A condition that began below L ends at L + deadband, one that began
    // above H at H - deadband. Never negative.
    float deadband = 0.0f;
    // Readings in a row past a limit before its condition begins; at least 1.
    int forReadings = 1;
    // Reads in a row that show the site's date-time unchanged before the
    // site counts as stopped; 0: not judged.
    int staleReadings = 0;
    // Days before an https device's certificate expires that its warning
    // comes; 0: none. A certificate that is not the one trusted is told
    // whatever this says.
    int certificateDays = kDefaultCertificateDays;
    // "°C", shown beside every temperature; empty: nothing is shown or assumed.
    QString unit;

    // What the file held that could not be taken as written, one text per
    // key, naming it and saying what is done instead. Told by the host at
    // start and at every reload; not part of the value (two files with
    // different slips can give the same rules).
    QStringList problems;

    SensorRules& sensor(int number) { return sensors[static_cast<std::size_t>(number - 1)]; }
    const SensorRules& sensor(int number) const { return sensors[static_cast<std::size_t>(number - 1)]; }
    bool operator==(const RuleSettings& other) const;
};

// [Rules] and [Watch] Unit. Each value that cannot be used goes into
// problems and switches off its rule alone: a limit that is not a number, or
// a rate that is not above 0, that rule; a Below not below its Above, both
// limits of that sensor. A slip in a key every limit shares (Deadband, For)
// or in CertificateDays takes its default rather than silencing every rule
// that uses it.
RuleSettings readRuleSettings(const IniFile& ini);

// The checks readRuleSettings makes, on a value made elsewhere (the
// dialog): one text per problem, empty when there is none.
QStringList ruleProblems(const RuleSettings& rules);

// Writes what the file must hold to read back as `rules`: a key is written
// only when its value differs from what the file reads as, so a key left
// alone keeps its bytes (a comment beside it, a slip the operator was told
// of), and an unset limit is written empty rather than left to take effect.
void writeRuleSettings(IniFile& ini, const RuleSettings& rules);
// The same on the file at path, saved whole (IniFile::save, as the window's
// close saves the rest): false when the file refused the write; throws
// kx53::Failure when the write began and could not be finished.
bool writeRuleSettings(const QString& path, const RuleSettings& rules);

// The value of one of the keys as the file holds it: "30", "0.5", "" when
// the limit is unset.
QString ruleValueText(const RuleSettings& rules, Setting setting);

// One line per value that differs, "[Rules] Sensor2Above: none -> 30", in
// the order of the table.
QStringList ruleSettingsChanges(const RuleSettings& before, const RuleSettings& after);

// The shortest text that reads back as the same float, with the separator
// given: "31.5", "-2", "0.1".
QString degreesText(float value, QStringView decimalSeparator = u".");
// "31.5 °C" with a unit, "31.5" without.
QString withUnit(const QString& valueText, const QString& unit);

} // namespace kx53

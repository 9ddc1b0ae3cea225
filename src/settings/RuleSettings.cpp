// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/RuleSettings.h"

#include "core/RemoteText.h"
#include "interpret/Numbers.h"
#include "settings/IniFile.h"

#include <charconv>

namespace kx53 {

namespace {

// Turns the operator's rule keys into a checked RuleSettings and back into file text.
// readRuleSettings parses key by key, lets checkSensors switch off sensor limits that cannot hold,
// and collects what it rejected in problems; ruleProblems runs the same sensor checks on rules
// made elsewhere. The way back rests on ruleValueText, whose text decides both which keys
// writeRuleSettings rewrites and which lines ruleSettingsChanges reports. Both walk
// ruleSettings(), a run of consecutive Setting values, and ruleSetting and ruleValueText convert
// between such a value and a sensor's limit by arithmetic.
constexpr int kLimitCount = static_cast<int>(kSensorLimits.size());

// The text the file holds for the key, blanks around it dropped; none when
// the key is missing.
std::optional<QString> stored(const IniFile& ini, Setting setting)
{
    const SettingKey& k = settingKey(setting);
    const std::optional<QString> text = ini.value(k.section, k.key);
    if (!text)
        return std::nullopt;
    // A key holding only blanks comes back as an empty text, not as none; readRuleSettings ends
    // with the default for both.
    return text->trimmed();
}

// Sensor2Below="abc" in [Rules]: the key and what it held, as problemText
// words it for the other keys.
QString said(Setting setting, const QString& text)
{
    const SettingKey& k = settingKey(setting);
    // One arg call fills the three markers in a single pass, so a "%3" inside the stored text is
    // not filled in its turn.
    return QStringLiteral("%1=\"%2\" in [%3]")
        .arg(QLatin1String(k.key), quoteRemote(text.left(40)), QLatin1String(k.section));
}

std::optional<float> decimal(const QString& text) { return numberToken(text, u"."); }

std::optional<int> whole(const QString& text) { return iniTextToInt(text.toStdString()); }

// What no display should be handed, even from the operator's own file.
QString cleanUnit(const QString& text)
{
    // Drops by Unicode category, such as a tab (control) or a right-to-left mark (format), and
    // reports nothing; the degree sign and plain spaces pass.
    QString unit;
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            unit.append(c);
    return unit;
}

// The checks on a value, whoever made it; `from` names the stored texts
// when the value was read, so that the text quotes them.
void checkSensors(RuleSettings& r, QStringList& problems, const IniFile* from)
{
    // Resets each rule that fails as well as reporting it, so on return a rate still set is above
    // 0, and a Below still set beside an Above lies under it.
    for (int n = 1; n <= kRuleSensors; ++n) {
        SensorRules& s = r.sensor(n);
        auto text = [&](SensorLimit limit) {
            if (from)
                return stored(*from, ruleSetting(limit, n)).value_or(QString());
            // Dereferences the limit, so without a file this may run only while the limit is set;
            // the messages below are therefore built before the resets.
            return degreesText(*s[limit]);
        };
        for (const SensorLimit rate : {SensorLimit::RisePerHour, SensorLimit::FallPerHour}) {
            // The negated comparison also catches NaN, for which > is false, along with 0 and -2.
            if (s[rate] && !(*s[rate] > 0.0f)) {
                problems.append(said(ruleSetting(rate, n), text(rate))
                                + QStringLiteral(" is not above 0: the rule is off"));
                s[rate].reset();
            }
        }
        // Equal limits fail too: Below 20 with Above 20 turns both off. A sensor with only one of
        // the two set is not compared.
        if (s.below && s.above && !(*s.below < *s.above)) {
            problems.append(QStringLiteral("%1 is not below %2=\"%3\": both limits of sensor %4 are off")
                                .arg(said(ruleSetting(SensorLimit::Below, n), text(SensorLimit::Below)),
                                     QLatin1String(settingKey(ruleSetting(SensorLimit::Above, n)).key),
                                     quoteRemote(text(SensorLimit::Above).left(40)))
                                .arg(n));
            s.below.reset();
            s.above.reset();
        }
    }
}

} // namespace

Setting ruleSetting(SensorLimit limit, int sensor)
{
    Q_ASSERT(sensor >= 1 && sensor <= kRuleSensors);
    // Needs seven consecutive enumeration values per limit, with the limits in the order of
    // SensorLimit. (Above, 2) gives 1 * 7 + 2 - 1 = 8 steps past Sensor1Below, which is
    // Sensor2Above; a sensor of 8 for Below would give 7 steps and land on Sensor1Above.
    return static_cast<Setting>(static_cast<int>(Setting::Sensor1Below) + static_cast<int>(limit) * kRuleSensors
                                + sensor - 1);
}

bool isRuleSetting(Setting setting)
{
    // A plain range test, right only while the rule keys stay together in the enumeration; Unit
    // closes the run although its section is [Watch].
    return static_cast<int>(setting) >= static_cast<int>(Setting::Sensor1Below)
        && static_cast<int>(setting) <= static_cast<int>(Setting::Unit);
}

QList<Setting> ruleSettings()
{
    QList<Setting> all;
    // A value added inside this run is picked up here by itself but needs its own case in
    // ruleValueText: without one its text is empty on both sides, and it is neither written nor
    // reported as changed.
    for (int s = static_cast<int>(Setting::Sensor1Below); s <= static_cast<int>(Setting::Unit); ++s)
        all.append(static_cast<Setting>(s));
    return all;
}

std::optional<float>& SensorRules::operator[](SensorLimit limit)
{
    switch (limit) {
    case SensorLimit::Below: return below;
    case SensorLimit::Above: return above;
    case SensorLimit::RisePerHour: return risePerHour;
    case SensorLimit::FallPerHour: break;
    }
    // FallPerHour breaks to this return so that every path yields a reference; with no default in
    // the switch, a compiler can still warn about a new limit that has no case.
    return fallPerHour;
}

const std::optional<float>& SensorRules::operator[](SensorLimit limit) const
{
    // Casting const away only reuses the switch above: the other overload writes nothing, and its
    // result is const again on return.
    return const_cast<SensorRules&>(*this)[limit];
}

bool RuleSettings::operator==(const RuleSettings& other) const
{
    // Written out to leave problems aside, so a new field counts in comparisons only once it is
    // added here.
    return sensors == other.sensors && deadband == other.deadband && forReadings == other.forReadings
        && staleReadings == other.staleReadings && certificateDays == other.certificateDays && unit == other.unit;
}

RuleSettings readRuleSettings(const IniFile& ini)
{
    RuleSettings r;
    QStringList& problems = r.problems;

    for (int n = 1; n <= kRuleSensors; ++n) {
        for (const SensorLimit limit : kSensorLimits) {
            const Setting setting = ruleSetting(limit, n);
            const std::optional<QString> text = stored(ini, setting);
            // Empty means unset, not a slip: writeRuleSettings stores an unset limit that way, and
            // it has to read back without a problem.
            if (!text || text->isEmpty())
                continue;
            if (const std::optional<float> value = decimal(*text))
                r.sensor(n)[limit] = *value;
            else
                problems.append(said(setting, *text)
                                + QStringLiteral(" is not a number (with a decimal point): the rule is off"));
        }
    }
    // Runs after the whole loop, because comparing Below with Above needs both already parsed.
    checkSensors(r, problems, &ini);

    // The member is assigned only in the last branch, so a rejected text leaves the default from
    // the header. The messages here and for For spell that default out, and must change with it.
    if (const auto text = stored(ini, Setting::Deadband); text && !text->isEmpty()) {
        const std::optional<float> value = decimal(*text);
        if (!value)
            problems.append(said(Setting::Deadband, *text)
                            + QStringLiteral(" is not a number (with a decimal point): 0 is used"));
        else if (*value < 0.0f)
            problems.append(said(Setting::Deadband, *text) + QStringLiteral(" is negative: 0 is used"));
        else
            r.deadband = *value;
    }
    if (const auto text = stored(ini, Setting::For); text && !text->isEmpty()) {
        const std::optional<int> value = whole(*text);
        if (!value)
            problems.append(said(Setting::For, *text) + QStringLiteral(" is not a whole number: 1 is used"));
        else if (*value < 1)
            problems.append(said(Setting::For, *text) + QStringLiteral(" is below 1: 1 is used"));
        else
            r.forReadings = *value;
    }
    if (const auto text = stored(ini, Setting::StaleReadings); text && !text->isEmpty()) {
        const std::optional<int> value = whole(*text);
        if (!value)
            problems.append(said(Setting::StaleReadings, *text)
                            + QStringLiteral(" is not a whole number: the rule is off"));
        else if (*value < 0)
            problems.append(said(Setting::StaleReadings, *text) + QStringLiteral(" is negative: the rule is off"));
        else
            r.staleReadings = *value;
    }
    if (const auto text = stored(ini, Setting::CertificateDays); text && !text->isEmpty()) {
        const std::optional<int> value = whole(*text);
        if (!value || *value < 0)
            problems.append(
                said(Setting::CertificateDays, *text)
                + QStringLiteral(" is not a whole number of days, 0 or more: %1 is used").arg(kDefaultCertificateDays));
        else
            r.certificateDays = *value;
    }
    if (const auto text = stored(ini, Setting::Unit); text) {
        // Cleaned before it is measured, so dropped characters do not count towards the limit,
        // while the message quotes the text as stored.
        r.unit = cleanUnit(*text);
        if (r.unit.size() > kMaxUnitLength) {
            problems.append(
                said(Setting::Unit, *text)
                + QStringLiteral(" is longer than %1 characters: its first %1 are used").arg(kMaxUnitLength));
            r.unit.truncate(kMaxUnitLength);
        }
    }
    return r;
}

QStringList ruleProblems(const RuleSettings& rules)
{
    // A copy, because checkSensors resets the limits it rejects and the caller's rules must stay
    // as they are.
    RuleSettings r = rules;
    QStringList problems;
    checkSensors(r, problems, nullptr);
    auto number = [](Setting setting, auto value) {
        return QStringLiteral("%1=%2 in [%3]")
            .arg(QLatin1String(settingKey(setting).key), value, QLatin1String(settingKey(setting).section));
    };
    // Negated so that NaN is reported as well.
    if (!(r.deadband >= 0.0f))
        problems.append(number(Setting::Deadband, degreesText(r.deadband)) + QStringLiteral(" is negative"));
    if (r.forReadings < 1)
        problems.append(number(Setting::For, QString::number(r.forReadings)) + QStringLiteral(" is below 1"));
    if (r.staleReadings < 0)
        problems.append(number(Setting::StaleReadings, QString::number(r.staleReadings))
                        + QStringLiteral(" is negative"));
    if (r.certificateDays < 0)
        problems.append(number(Setting::CertificateDays, QString::number(r.certificateDays))
                        + QStringLiteral(" is negative"));
    return problems;
}

QString ruleValueText(const RuleSettings& r, Setting setting)
{
    // The inverse of ruleSetting: Sensor2Above has index 8, so 8 % 7 + 1 is sensor 2 and 8 / 7 = 1
    // picks Above from kSensorLimits, whose order must match the enumeration. Settings outside the
    // run end in the empty default below.
    const int index = static_cast<int>(setting) - static_cast<int>(Setting::Sensor1Below);
    if (index >= 0 && index < kLimitCount * kRuleSensors) {
        const std::optional<float>& value
            = r.sensor(index % kRuleSensors + 1)[kSensorLimits[static_cast<std::size_t>(index / kRuleSensors)]];
        return value ? degreesText(*value) : QString();
    }
    switch (setting) {
    case Setting::Deadband: return degreesText(r.deadband);
    case Setting::For: return QString::number(r.forReadings);
    case Setting::StaleReadings: return QString::number(r.staleReadings);
    case Setting::CertificateDays: return QString::number(r.certificateDays);
    case Setting::Unit: return r.unit;
    default: return {};
    }
}

void writeRuleSettings(IniFile& ini, const RuleSettings& rules)
{
    // A key left alone can still change what its neighbours mean (an Above
    // kept beside a Below that now lies under it turns back on), so the file
    // is read back until it reads as the value; twice is enough for any value
    // that passes the checks.
    for (int pass = 0; pass < 3; ++pass) {
        // Say the file holds Below=40 and Above=30, which reads as both off, and the rules want
        // Below 20 alone. Pass one writes only Below, as Above already reads as unset; pass two
        // finds Above back at 30 and writes it empty; pass three finds no difference and returns.
        const RuleSettings inFile = readRuleSettings(ini);
        bool wrote = false;
        for (const Setting setting : ruleSettings()) {
            const QString text = ruleValueText(rules, setting);
            // Compared as normalized text, so a stored 30.0 matches a wanted 30 and the key is
            // left alone.
            if (ruleValueText(inFile, setting) != text) {
                writeSetting(ini, setting, text);
                wrote = true;
            }
        }
        if (!wrote)
            return;
    }
}

bool writeRuleSettings(const QString& path, const RuleSettings& rules)
{
    IniFile ini(path);
    writeRuleSettings(ini, rules);
    return ini.save();
}

QStringList ruleSettingsChanges(const RuleSettings& before, const RuleSettings& after)
{
    QStringList lines;
    for (const Setting setting : ruleSettings()) {
        QString was = ruleValueText(before, setting);
        QString now = ruleValueText(after, setting);
        if (was == now)
            continue;
        // The unit is free text, so it is quoted and an empty one shows as ""; for the numeric
        // keys an empty text means an unset limit and becomes "none".
        if (setting == Setting::Unit) {
            was = u'"' + quoteRemote(was) + u'"';
            now = u'"' + quoteRemote(now) + u'"';
        } else {
            if (was.isEmpty())
                was = QStringLiteral("none");
            if (now.isEmpty())
                now = QStringLiteral("none");
        }
        lines.append(QStringLiteral("%1: %2 -> %3").arg(settingName(setting), was, now));
    }
    return lines;
}

QString degreesText(float value, QStringView decimalSeparator)
{
    // Shortest form, with sign, digits and exponent, stays far below 32 characters, so the error
    // code is not consulted. to_chars ignores the locale and writes no terminating zero, hence the
    // explicit length below.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (decimalSeparator != u".")
        text.replace(u'.', decimalSeparator.toString());
    return text;
}

QString withUnit(const QString& valueText, const QString& unit)
{
    if (unit.isEmpty())
        return valueText;
    return valueText + u' ' + unit;
}

} // namespace kx53

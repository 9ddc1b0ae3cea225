// SPDX-License-Identifier: GPL-3.0-or-later
// [Rules] and [Watch] Unit as the settings file holds them: what is read,
// what a slip of the hand costs (its own rule, never the others), and what
// a save writes back.
#include "settings/IniFile.h"
#include "settings/RuleSettings.h"
#include "settings/SiteSettings.h"
#include "support/Files.h"

#include <gtest/gtest.h>

using namespace kx53;
using namespace kx53::test;

namespace {

const QString kFile = QStringLiteral("KX53ini.txt");

RuleSettings rulesOf(const QByteArray& text)
{
    writeFile(kFile, text);
    return readRuleSettings(IniFile(kFile));
}

} // namespace

TEST(RuleSettings, TheSectionAndTheUnitAreRead)
{
    ScopedWorkDir dir;
    const RuleSettings r = rulesOf("[Watch]\r\nUnit= \xC2\xB0"
                                   "C \r\n[rules]\r\nSensor1Below=-2.5\r\nsensor2above=30\r\nSensor2RisePerHour=4\r\n"
                                   "Sensor7FallPerHour=0.25\r\nDeadband=0.5\r\nFor=3\r\nStaleReadings=4\r\n"
                                   "CertificateDays=30\r\nSensor8Below=1\r\n");
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join(u'\n').toStdString();
    EXPECT_EQ(r.unit, QStringLiteral("°C"));
    EXPECT_EQ(r.sensor(1).below, -2.5f);
    EXPECT_EQ(r.sensor(1).above, std::nullopt);
    EXPECT_EQ(r.sensor(2).above, 30.0f);
    EXPECT_EQ(r.sensor(2).risePerHour, 4.0f);
    EXPECT_EQ(r.sensor(7).fallPerHour, 0.25f);
    EXPECT_EQ(r.deadband, 0.5f);
    EXPECT_EQ(r.forReadings, 3);
    EXPECT_EQ(r.staleReadings, 4);
    EXPECT_EQ(r.certificateDays, 30);

    const RuleSettings none = rulesOf("[IP Settings]\r\nToMonitor=a.example/\r\n");
    EXPECT_EQ(none, RuleSettings{});
    EXPECT_EQ(none.certificateDays, 14);
    EXPECT_EQ(none.forReadings, 1);
    EXPECT_FALSE(none.sensor(1).any());
}

// Each slip names its key and what was done; the rule it belongs to is off
// (both limits of a sensor whose Below is not below its Above), a key all
// limits share takes its default, and every other rule stays on.
TEST(RuleSettings, ABadValueSwitchesOffItsOwnRuleOnly)
{
    ScopedWorkDir dir;
    struct Case {
        const char* lines;
        const char* problem;
        std::function<void(const RuleSettings&)> check;
    };
    const Case cases[] = {
        {"Sensor2Below=abc", "Sensor2Below=\"abc\" in [Rules] is not a number (with a decimal point): the rule is off",
         [](const RuleSettings& r) { EXPECT_EQ(r.sensor(2).below, std::nullopt); }},
        {"Sensor2Below=2,5", "Sensor2Below=\"2,5\" in [Rules] is not a number (with a decimal point): the rule is off",
         [](const RuleSettings& r) { EXPECT_EQ(r.sensor(2).below, std::nullopt); }},
        {"Sensor1Below=30\r\nSensor1Above=20",
         "Sensor1Below=\"30\" in [Rules] is not below Sensor1Above=\"20\": both limits of sensor 1 are off",
         [](const RuleSettings& r) {
             EXPECT_EQ(r.sensor(1).below, std::nullopt);
             EXPECT_EQ(r.sensor(1).above, std::nullopt);
         }},
        {"Sensor1Below=20\r\nSensor1Above=20",
         "Sensor1Below=\"20\" in [Rules] is not below Sensor1Above=\"20\": both limits of sensor 1 are off",
         [](const RuleSettings& r) { EXPECT_FALSE(r.sensor(1).below || r.sensor(1).above); }},
        {"Sensor1RisePerHour=0", "Sensor1RisePerHour=\"0\" in [Rules] is not above 0: the rule is off",
         [](const RuleSettings& r) { EXPECT_EQ(r.sensor(1).risePerHour, std::nullopt); }},
        {"Sensor1FallPerHour=-2", "Sensor1FallPerHour=\"-2\" in [Rules] is not above 0: the rule is off",
         [](const RuleSettings& r) { EXPECT_EQ(r.sensor(1).fallPerHour, std::nullopt); }},
        {"Deadband=-1", "Deadband=\"-1\" in [Rules] is negative: 0 is used",
         [](const RuleSettings& r) { EXPECT_EQ(r.deadband, 0.0f); }},
        {"Deadband=half", "Deadband=\"half\" in [Rules] is not a number (with a decimal point): 0 is used",
         [](const RuleSettings& r) { EXPECT_EQ(r.deadband, 0.0f); }},
        {"For=0", "For=\"0\" in [Rules] is below 1: 1 is used",
         [](const RuleSettings& r) { EXPECT_EQ(r.forReadings, 1); }},
        {"For=2.5", "For=\"2.5\" in [Rules] is not a whole number: 1 is used",
         [](const RuleSettings& r) { EXPECT_EQ(r.forReadings, 1); }},
        {"StaleReadings=-3", "StaleReadings=\"-3\" in [Rules] is negative: the rule is off",
         [](const RuleSettings& r) { EXPECT_EQ(r.staleReadings, 0); }},
        {"CertificateDays=soon",
         "CertificateDays=\"soon\" in [Rules] is not a whole number of days, 0 or more: 14 is used",
         [](const RuleSettings& r) { EXPECT_EQ(r.certificateDays, 14); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const RuleSettings r
            = rulesOf(QByteArray("[Rules]\r\nSensor2Above=40\r\n") + c.lines + "\r\nSensor5Below=-10\r\n");
        ASSERT_EQ(r.problems.size(), 1) << r.problems.join(u'\n').toStdString();
        EXPECT_EQ(r.problems[0].toStdString(), c.problem);
        c.check(r);
        // The rules the slip does not touch.
        EXPECT_EQ(r.sensor(2).above, 40.0f);
        EXPECT_EQ(r.sensor(5).below, -10.0f);
    }
}

TEST(RuleSettings, ALongUnitIsCutAndControlCharactersDropped)
{
    ScopedWorkDir dir;
    const RuleSettings r = rulesOf("[Watch]\r\nUnit=degrees\x07 Fahrenheit, roughly\r\n");
    EXPECT_EQ(r.unit, QStringLiteral("degrees Fahrenhe"));
    ASSERT_EQ(r.problems.size(), 1);
    EXPECT_TRUE(r.problems[0].contains(QStringLiteral("is longer than 16 characters"))) << r.problems[0].toStdString();
}

// A save writes only what changed: a key the operator left alone keeps its
// bytes, slips and comments included, and the file reads back as the value
// saved.
TEST(RuleSettings, WritingBackKeepsWhatDidNotChange)
{
    ScopedWorkDir dir;
    writeFile(kFile,
              "[IP Settings]\r\nToMonitor=a.example/\r\n[Rules]\r\n; limits of the greenhouse\r\n"
              "Sensor1Below=5.0\r\nSensor2Below=abc\r\nFor=0x2\r\n");
    RuleSettings r = readRuleSettings(IniFile(kFile));
    r.sensor(1).above = 30.5f;
    r.sensor(2).risePerHour = 2.0f;
    r.unit = QStringLiteral("°C");
    ASSERT_TRUE(writeRuleSettings(kFile, r));

    // A whole save writes the lines in its own way; the values are the point.
    QByteArray after = readFile(kFile);
    after.replace('\r', "");
    for (const char* line : {"; limits of the greenhouse", "Sensor1Below=5.0", "Sensor2Below=abc", "For=0x2",
                             "Sensor1Above=30.5", "Sensor2RisePerHour=2",
                             "Unit=\xC2\xB0"
                             "C"})
        EXPECT_TRUE(after.contains(QByteArray(line) + '\n')) << line << " in\n" << after.toStdString();
    for (const char* key : {"Sensor1Above", "Deadband", "StaleReadings", "CertificateDays", "Sensor3Below"})
        EXPECT_EQ(after.count(QByteArray(key) + '='), key == std::string("Sensor1Above") ? 1 : 0) << key;
    EXPECT_EQ(readRuleSettings(IniFile(kFile)), r);
}

// The file read back must be the value saved even where a key left alone
// would change its meaning: an Above that was off beside a Below above it
// would come back on beside a Below that no longer is.
TEST(RuleSettings, AnUnsetLimitIsWrittenEmptyWhenItWouldOtherwiseComeBack)
{
    ScopedWorkDir dir;
    writeFile(kFile, "[Rules]\r\nSensor1Below=30\r\nSensor1Above=20\r\n");
    RuleSettings r = readRuleSettings(IniFile(kFile));
    ASSERT_FALSE(r.sensor(1).below || r.sensor(1).above);
    r.sensor(1).below = 10.0f;
    ASSERT_TRUE(writeRuleSettings(kFile, r));
    const RuleSettings back = readRuleSettings(IniFile(kFile));
    EXPECT_EQ(back, r);
    EXPECT_TRUE(back.problems.isEmpty()) << back.problems.join(u'\n').toStdString();
    EXPECT_TRUE(readFile(kFile).replace('\r', "").contains("Sensor1Above=\n")) << readFile(kFile).toStdString();
}

// A reload tells what changed in the rules as in the rest of the settings.
TEST(RuleSettings, TheSiteSettingsCarryTheRulesAndTheirChanges)
{
    ScopedWorkDir dir;
    writeFile(kFile, "[IP Settings]\r\nToMonitor=a.example/\r\n[Rules]\r\nSensor2Above=30\r\nSensor1Below=x\r\n");
    const SiteSettingsFile file = readSiteSettingsFile(kFile);
    ASSERT_TRUE(file.settings) << file.refused.toStdString();
    const SiteSettings before = *file.settings;
    EXPECT_EQ(before.rules.sensor(2).above, 30.0f);
    EXPECT_EQ(before.rules.problems.size(), 1);
    EXPECT_TRUE(file.problems.isEmpty());
    EXPECT_EQ(settingValueText(before, Setting::Sensor2Above), QStringLiteral("30"));

    SiteSettings after = before;
    after.rules.sensor(2).above = 31.5f;
    after.rules.sensor(2).below.reset();
    after.rules.sensor(1).risePerHour = 3.0f;
    after.rules.deadband = 0.5f;
    after.rules.unit = QStringLiteral("°C");
    EXPECT_EQ(
        settingsChanges(before, after),
        (QStringList{QStringLiteral("[Rules] Sensor2Above: 30 -> 31.5"),
                     QStringLiteral("[Rules] Sensor1RisePerHour: none -> 3"),
                     QStringLiteral("[Rules] Deadband: 0 -> 0.5"), QStringLiteral("[Watch] Unit: \"\" -> \"°C\"")}));
    EXPECT_TRUE(settingsChanges(before, before).isEmpty());
}

TEST(RuleSettings, TheUnitGoesBesideTheValueWhenThereIsOne)
{
    EXPECT_EQ(withUnit(QStringLiteral("31.5"), QStringLiteral("°C")), QStringLiteral("31.5 °C"));
    EXPECT_EQ(withUnit(QStringLiteral("31.5"), QString()), QStringLiteral("31.5"));
    EXPECT_EQ(degreesText(-2.5f, u","), QStringLiteral("-2,5"));
    EXPECT_EQ(degreesText(0.1f), QStringLiteral("0.1"));
}

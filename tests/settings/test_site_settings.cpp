// SPDX-License-Identifier: GPL-3.0-or-later
// A site's settings as a host that watches without an operator reads them:
// the same keys and defaults as the window, and a file that cannot be what
// the operator meant is refused rather than taken for defaults.
#include "settings/IniFile.h"
#include "settings/SiteSettings.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kx53;
using namespace kx53::test;

namespace {
const QString kFile = QStringLiteral("KX53ini.txt");
// As an editor saves it: a UTF-8 signature, comments of both kinds, a blank line.
const QByteArray kGood = "\xEF\xBB\xBF[ip settings]\r\nport=8080\r\nToMonitor=site.example/s.htm\r\n\r\n"
                         "; the greenhouse\r\n# its sensor\r\n[Watch]\r\nChannel=$109\r\n"
                         "Temperature=-4\r\n[metrics]\r\nlisten= 0.0.0.0:9531 \r\n";
} // namespace

TEST(SiteSettingsFile, ReadAsTheWindowReadsThem)
{
    ScopedWorkDir dir;
    writeFile(dir.file(kFile), kGood);
    const SiteSettingsFile file = readSiteSettingsFile(kFile);
    ASSERT_TRUE(file.settings) << file.refused.toStdString();
    const SiteSettings& s = *file.settings;
    EXPECT_EQ(s.address, QStringLiteral("site.example/s.htm"));
    EXPECT_EQ(s.portText, QStringLiteral("8080"));
    EXPECT_EQ(s.watchChannel, 1); // $109: its low byte, 9, names no sensor
    EXPECT_EQ(s.alarmBelow, -4);
    EXPECT_EQ(s.timeDiffHours, std::nullopt);
    EXPECT_EQ(s.timeDiffInUse(), 0);
    EXPECT_EQ(s.metricsListen, QStringLiteral("0.0.0.0:9531"));
    EXPECT_TRUE(file.problems.isEmpty());
}

// Empty, garbage, cut short, without the address, not a plain file, too
// large: none of these is the file the operator meant.
TEST(SiteSettingsFile, AFileThatCannotBeWhatWasMeantIsRefusedWithItsReason)
{
    ScopedWorkDir dir;
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const QString path = dir.file(kFile);
    const Case cases[] = {
        {"missing", [] {}, "cannot be read: No such file or directory"},
        {"empty", [&] { writeFile(path, "\r\n  \r\n"); }, "is empty"},
        {"garbage",
         [&] {
             writeFile(path,
                       QByteArray("\x7f"
                                  "ELF\x02\x01\x01\0\0\0",
                                  10));
         },
         "line 1 of the settings file KX53ini.txt is neither"},
        {"cut short in a header", [&] { writeFile(path, "[IP Settings]\r\nToMonitor=a.example/\r\n[Wat"); },
         "line 3 of the settings file KX53ini.txt is neither"},
        {"without the address", [&] { writeFile(path, "[Watch]\r\nTemperature=60\r\n"); },
         "names no address to watch ([IP Settings] ToMonitor)"},
        {"with an empty address", [&] { writeFile(path, "[IP Settings]\r\nToMonitor=\r\n"); },
         "names no address to watch"},
        {"a directory", [&] { QDir().mkdir(path); }, "is not a plain file"},
        {"too large", [&] { writeFile(path, kGood + QByteArray(kSettingsFileLimitBytes, ';')); },
         "is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QDir().rmdir(path);
        c.make();
        const SiteSettingsFile file = readSiteSettingsFile(kFile);
        EXPECT_FALSE(file.settings);
        EXPECT_TRUE(file.refused.contains(QLatin1String(c.reason))) << file.refused.toStdString();
    }
}

// A pipe in the settings file's place would hold a reader that opens it
// until something writes: it is refused unopened.
TEST(SiteSettingsFile, APipeIsRefusedWithoutWaitingForIt)
{
    ScopedWorkDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(kFile)).constData(), 0600), 0);
    const SiteSettingsFile file = readSiteSettingsFile(kFile);
    EXPECT_FALSE(file.settings);
    EXPECT_TRUE(file.refused.contains(QStringLiteral("is not a plain file"))) << file.refused.toStdString();
}

// A value that is not a number is named; at a reload the value in force stays.
TEST(SiteSettingsFile, AValueThatIsNotANumberIsNamedAndCanKeepTheValueInForce)
{
    ScopedWorkDir dir;
    writeFile(dir.file(kFile),
              "[IP Settings]\nToMonitor=a.example/\n[Watch]\nTemperature=6O\nChannel=2\n"
              "[Time Zone]\nDiff=5h\n[Notifications]\nRemindMinutes=often\n");
    const SiteSettingsFile file = readSiteSettingsFile(kFile);
    ASSERT_TRUE(file.settings);
    ASSERT_EQ(file.problems,
              (SettingProblems{{Setting::Temperature, QStringLiteral("6O")},
                               {Setting::Diff, QStringLiteral("5h")},
                               {Setting::RemindMinutes, QStringLiteral("often")}}));
    EXPECT_EQ(problemText(file.problems[0]), QStringLiteral("Temperature=\"6O\" in [Watch] is not a number"));
    EXPECT_EQ(file.settings->alarmBelow, 58);
    EXPECT_EQ(file.settings->timeDiffHours, std::nullopt);

    SiteSettings inForce;
    inForce.alarmBelow = 60;
    inForce.timeDiffHours = 5;
    inForce.notifications.remindMinutes = 15;
    SiteSettings next = *file.settings;
    keepInForce(next, inForce, file.problems);
    EXPECT_EQ(next.alarmBelow, 60);
    EXPECT_EQ(next.timeDiffHours, 5);
    EXPECT_EQ(next.notifications.remindMinutes, 15);
    EXPECT_EQ(next.watchChannel, 2) << "a value that reads is taken";
    EXPECT_EQ(settingValueText(next, Setting::Temperature), QStringLiteral("60"));
}

// Every number a reload could lose to its default keeps the value in force
// when the file's text for it is not one.
TEST(SiteSettingsFile, EachNumberThatCannotBeReadKeepsItsValueInForce)
{
    ScopedWorkDir dir;
    SiteSettings inForce;
    inForce.watchChannel = 3;
    inForce.alarmBelow = 60;
    inForce.timeDiffHours = 5;
    inForce.notifications.alarms = false;
    inForce.notifications.warnings = false;
    inForce.notifications.remindMinutes = 15;
    inForce.alerts.keepHours = 48;
    inForce.alerts.outboxMessages = 100;
    inForce.alerts.outboxMegabytes = 8;
    for (const Setting setting : {Setting::Channel, Setting::Temperature, Setting::Diff, Setting::NotifyAlarms,
                                  Setting::NotifyWarnings, Setting::RemindMinutes, Setting::AlertKeepHours,
                                  Setting::AlertOutboxMessages, Setting::AlertOutboxMegabytes}) {
        SCOPED_TRACE(settingName(setting).toStdString());
        const SettingKey& k = settingKey(setting);
        writeFile(dir.file(kFile),
                  QByteArray("[IP Settings]\nToMonitor=a.example/\n[") + k.section + "]\n" + k.key + "=one\n");
        const SiteSettingsFile file = readSiteSettingsFile(kFile);
        ASSERT_TRUE(file.settings) << file.refused.toStdString();
        ASSERT_EQ(file.problems, (SettingProblems{{setting, QStringLiteral("one")}}));
        SiteSettings next = *file.settings;
        keepInForce(next, inForce, file.problems);
        EXPECT_NE(settingValueText(*file.settings, setting), settingValueText(inForce, setting));
        EXPECT_EQ(settingValueText(next, setting), settingValueText(inForce, setting));
    }
}

TEST(SiteSettings, ChangesAreNamedOneALine)
{
    SiteSettings s;
    s.address = QStringLiteral("site.example/s.htm");
    s.alarmBelow = -4;
    SiteSettings after = s;
    after.alarmBelow = 60;
    after.address = QStringLiteral("other.example/");
    EXPECT_EQ(settingsChanges(s, after),
              (QStringList{QStringLiteral("ToMonitor: \"site.example/s.htm\" -> \"other.example/\""),
                           QStringLiteral("AlarmBelow: -4 -> 60")}));
    EXPECT_TRUE(settingsChanges(s, s).isEmpty());
}

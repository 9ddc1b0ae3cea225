// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsFile.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kx53;
using kx53::test::readFile;
using kx53::test::writeFile;

namespace {

// Calls the reading and the two writing functions directly on a file, without a window.
// writeCloseSettings stores the window bounds and state, writeDestroySettings the port and
// address, and both store the time difference, channel and temperature. Tests that use both call
// them in that order, so the second decides the shared values. The name is relative and resolves
// in the working folder, which is why a test sets up its ScopedWorkDir before it touches the file.
const QString kFile = QString::fromLatin1(kSettingsFileName);

// Splits at line feeds and drops lines of white space only, such as the empty piece after the
// final line feed. The lines kept are not trimmed, so stray blanks or a carriage return still make
// a comparison fail. Where blank lines stand in the file is not checked.
QStringList nonBlankLines(const QByteArray& bytes)
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            out << line;
    }
    return out;
}

// All numbers differ from one another, so a value written under the wrong key shows up in the
// comparison. Geometry is given as top, left, width, height. The history bounds stay unset, as in
// a run that never opened that window.
CloseSettings someCloseValues()
{
    CloseSettings c;
    c.window = {100, 200, 800, 600};
    c.winStateCode = 2;
    c.diff = -7;
    c.channel = 3;
    c.warnings = {11, 12, 13, 14};
    c.alarms = {21, 22, 23, 24};
    c.temperature = -12;
    return c;
}

// Time difference, channel and temperature equal those of someCloseValues, so a test using both
// sets gets one answer whichever write came last. A test about the order of the writes has to
// change them first.
DestroySettings someDestroyValues()
{
    DestroySettings d;
    d.port = QStringLiteral("8080");
    d.toMonitor = QStringLiteral("site.example.org/kx/status.htm");
    d.diff = -7;
    d.channel = 3;
    d.temperature = -12;
    return d;
}

// Compared as a whole line, so a change to the wording in the program has to be made here too.
const QString kNoteLine
    = QStringLiteral("Msg=You can edit the \"Windows State\" values, but they will be over-written each time you "
                     "leave the program, unless you make your ini file read-only, which is allowed.");

} // namespace

TEST(SettingsFile, WithoutAFileEverySettingHasItsDefault)
{
    test::ScopedWorkDir dir;
    const StartupSettings s = readStartupSettings(kFile);
    EXPECT_EQ(s.site.portText, QStringLiteral("80"));
    EXPECT_EQ(s.site.address, QStringLiteral(">www.yourmonitoredpage.htm<<Edit This"));
    EXPECT_EQ(s.site.watchChannel, 1);
    EXPECT_EQ(s.site.alarmBelow, 58);
    EXPECT_EQ(s.window, (WindowGeometry{24, 24, 722, 510}));
    EXPECT_EQ(s.winState, 1);
    // A missing Diff is reported as no value rather than 0, so the caller can tell a first run
    // from a stored difference of zero.
    EXPECT_EQ(s.site.timeDiffHours, std::nullopt);
    EXPECT_EQ(s.warnings, (WindowGeometry{50, 8, 435, 185}));
    EXPECT_EQ(s.alarms, (WindowGeometry{240, 8, 435, 185}));
    EXPECT_FALSE(QFileInfo::exists(dir.file(kFile))) << "reading must not create the file";
}

TEST(SettingsFile, ARunWithoutAFileLeavesEveryKeyInTheWorkingFolder)
{
    test::ScopedWorkDir dir;
    EXPECT_TRUE(writeCloseSettings(kFile, someCloseValues()));
    EXPECT_TRUE(writeDestroySettings(kFile, someDestroyValues()));

    // Sections and keys appear in the order they were first written. [IP Settings] comes last
    // because the second write added it; the shared keys it also wrote were updated in place and
    // are not repeated.
    EXPECT_EQ(nonBlankLines(readFile(dir.file(QStringLiteral("KX53ini.txt")))),
              (QStringList{
                  "[Window State]",
                  kNoteLine,
                  "Top=100",
                  "Left=200",
                  "Width=800",
                  "Height=600",
                  "WinState=2",
                  "[Time Zone]",
                  "Diff=-7",
                  "[Watch]",
                  "Channel=3",
                  "Temperature=-12",
                  "[Other Window A]",
                  "Top=11",
                  "Left=12",
                  "Width=13",
                  "Height=14",
                  "[Other Window B]",
                  "Top=21",
                  "Left=22",
                  "Width=23",
                  "Height=24",
                  "[IP Settings]",
                  "Port=8080",
                  "ToMonitor=site.example.org/kx/status.htm",
              }));

    const StartupSettings s = readStartupSettings(kFile);
    EXPECT_EQ(s.site.portText, QStringLiteral("8080"));
    EXPECT_EQ(s.site.address, QStringLiteral("site.example.org/kx/status.htm"));
    EXPECT_EQ(s.site.watchChannel, 3);
    EXPECT_EQ(s.site.alarmBelow, -12);
    EXPECT_EQ(s.window, (WindowGeometry{100, 200, 800, 600}));
    EXPECT_EQ(s.winState, 2);
    // Comparing an optional with a plain number holds only if it has a value and the value is
    // equal, so a lost Diff fails here as well.
    EXPECT_EQ(s.site.timeDiffHours, -7);
    EXPECT_EQ(s.warnings, (WindowGeometry{11, 12, 13, 14}));
    EXPECT_EQ(s.alarms, (WindowGeometry{21, 22, 23, 24}));
}

TEST(SettingsFile, TheDestroyWriteHasTheLastWordOnSharedKeys)
{
    test::ScopedWorkDir dir;
    CloseSettings c = someCloseValues();
    DestroySettings d = someDestroyValues();
    d.diff = 4;
    d.channel = 6;
    d.temperature = 30;
    // The order is the point of this test: with the two calls swapped, the file would end with -7,
    // 3 and -12 from the close values.
    writeCloseSettings(kFile, c);
    writeDestroySettings(kFile, d);
    const StartupSettings s = readStartupSettings(kFile);
    EXPECT_EQ(s.site.timeDiffHours, 4);
    EXPECT_EQ(s.site.watchChannel, 6);
    EXPECT_EQ(s.site.alarmBelow, 30);
    // The destroy write carries no geometry, so the bounds saved at the close must survive it.
    EXPECT_EQ(s.window, c.window);
}

TEST(SettingsFile, AHandEditedFileIsReadAndKeepsItsOwnLinesAfterBothWrites)
{
    test::ScopedWorkDir dir;
    // Mixes what a hand edit may bring: names in any case, blanks around the equals sign,
    // comments, an unknown key and section, and both hexadecimal forms. 0x1F reads as 31 and $14
    // as 20, while 12a is no number.
    writeFile(dir.file(kFile),
              "; settings for the Watcher\n"
              "\n"
              "[ip SETTINGS]\n"
              "port = 81\n"
              "TOMONITOR = watched.example.com/page.htm\n"
              "Proxy=none\n"
              "\n"
              "[WATCH]\n"
              "; sensor 2 is the tank\n"
              "channel= 2\n"
              "TEMPERATURE =0x1F\n"
              "\n"
              "[window state]\n"
              "TOP=10\n"
              "left=$14\n"
              "WIDTH=12a\n"
              "winstate=2\n"
              "\n"
              "[time zone]\n"
              "diff=-5\n"
              "\n"
              "[Notes]\n"
              "Who=me\n"
              "; end\n");

    const StartupSettings s = readStartupSettings(kFile);
    EXPECT_EQ(s.site.portText, QStringLiteral("81"));
    EXPECT_EQ(s.site.address, QStringLiteral("watched.example.com/page.htm"));
    EXPECT_EQ(s.site.watchChannel, 2);
    EXPECT_EQ(s.site.alarmBelow, 31);
    EXPECT_EQ(s.window, (WindowGeometry{10, 20, 722, 510})); // invalid width and missing height: defaults
    EXPECT_EQ(s.winState, 2);
    EXPECT_EQ(s.site.timeDiffHours, -5);
    EXPECT_EQ(s.warnings, (WindowGeometry{50, 8, 435, 185}));

    CloseSettings c = someCloseValues();
    // Differs from the stored winstate=2 and is not the minimized code 0, so the line really has
    // to be rewritten.
    c.winStateCode = 1;
    ASSERT_TRUE(writeCloseSettings(kFile, c));
    ASSERT_TRUE(writeDestroySettings(kFile, someDestroyValues()));

    // Known keys are updated where they stand and keep their own spelling, but lose the blanks
    // around the equals sign: "port = 81" becomes "port=8080". The missing Msg and Height go to
    // the end of their existing section, and missing sections to the end of the file. Comments and
    // unknown entries stay in place.
    EXPECT_EQ(nonBlankLines(readFile(dir.file(kFile))),
              (QStringList{
                  "; settings for the Watcher",
                  "[ip SETTINGS]",
                  "port=8080",
                  "TOMONITOR=site.example.org/kx/status.htm",
                  "Proxy=none",
                  "[WATCH]",
                  "; sensor 2 is the tank",
                  "channel=3",
                  "TEMPERATURE=-12",
                  "[window state]",
                  "TOP=100",
                  "left=200",
                  "WIDTH=800",
                  "winstate=1",
                  kNoteLine,
                  "Height=600",
                  "[time zone]",
                  "diff=-7",
                  "[Notes]",
                  "Who=me",
                  "; end",
                  "[Other Window A]",
                  "Top=11",
                  "Left=12",
                  "Width=13",
                  "Height=14",
                  "[Other Window B]",
                  "Top=21",
                  "Left=22",
                  "Width=23",
                  "Height=24",
              }));
}

TEST(SettingsFile, AMinimizedCloseKeepsTheStoredWindowState)
{
    test::ScopedWorkDir dir;
    writeFile(dir.file(kFile), "[Window State]\nWinState=2\nTop=5\n");
    CloseSettings c = someCloseValues();
    // 0 stands for minimized. It is not written, so the next start still finds the 2 of the
    // earlier run.
    c.winStateCode = 0;
    ASSERT_TRUE(writeCloseSettings(kFile, c));
    StartupSettings s = readStartupSettings(kFile);
    EXPECT_EQ(s.winState, 2);
    EXPECT_EQ(s.window, c.window) << "the other keys are still written";

    // With nothing stored before, the key stays absent and reads as normal.
    ASSERT_TRUE(QFile::remove(dir.file(kFile)));
    ASSERT_TRUE(writeCloseSettings(kFile, c));
    // Lower case catches the key in any spelling. The section name and the Msg line do not match
    // by accident, since both have a blank before "state".
    EXPECT_FALSE(readFile(dir.file(kFile)).toLower().contains("winstate"));
    EXPECT_EQ(readStartupSettings(kFile).winState, 1);
}

TEST(SettingsFile, AReadOnlyFileStaysAsItIs)
{
    test::ScopedWorkDir dir;
    const QByteArray original = "[Watch]\nChannel = 4\n; mine\n[IP Settings]\nPort=99\n";
    writeFile(dir.file(kFile), original);
    ASSERT_TRUE(QFile::setPermissions(dir.file(kFile), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    // Both writers report a file they may not write by returning false.
    EXPECT_FALSE(writeCloseSettings(kFile, someCloseValues()));
    EXPECT_FALSE(writeDestroySettings(kFile, someDestroyValues()));

    // Compares every byte. The blanks in "Channel = 4" would be gone after a save, so even a
    // rewrite with the same values would be noticed.
    EXPECT_EQ(readFile(dir.file(kFile)), original);
    EXPECT_EQ(readStartupSettings(kFile).site.watchChannel, 4);
    QFile::setPermissions(dir.file(kFile), QFile::ReadOwner | QFile::WriteOwner);
}

TEST(SettingsFile, AFolderThatCannotTakeTheFileIsSkipped)
{
    test::ScopedWorkDir dir;
    // The folder "gone" is not there, and the writers must not create it: they return false, and
    // reading the same path gives the defaults.
    const QString path = dir.file(QStringLiteral("gone/") + kFile);
    EXPECT_FALSE(writeCloseSettings(path, someCloseValues()));
    EXPECT_FALSE(writeDestroySettings(path, someDestroyValues()));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(readStartupSettings(path).site.timeDiffHours, std::nullopt);
}

TEST(SettingsFile, ALongPortTextComesBackCutTo2047Characters)
{
    test::ScopedWorkDir dir;
    // Ten digits repeated 300 times make 3000 characters, well above the limit. The cut happens on
    // reading only: the file holds all 3000, and the value read back is the first 2047, that is
    // 204 full repeats and then 1234567.
    const QString port = QString::number(1234567890).repeated(300);
    DestroySettings d = someDestroyValues();
    d.port = port;
    ASSERT_TRUE(writeDestroySettings(kFile, d));
    EXPECT_TRUE(readFile(dir.file(kFile)).contains("Port=" + port.toUtf8() + "\n")) << "stored whole";
    EXPECT_EQ(readStartupSettings(kFile).site.portText, port.left(2047));
}

TEST(SettingsFile, TheHistoryWindowKeepsItsBoundsInASectionOfItsOwn)
{
    test::ScopedWorkDir dir;
    // Never opened: no section, and the window finds its own place.
    EXPECT_TRUE(writeCloseSettings(kFile, someCloseValues()));
    EXPECT_FALSE(readFile(dir.file(kFile)).contains("[History Window]"));
    EXPECT_FALSE(readStartupSettings(kFile).history.has_value());

    CloseSettings c = someCloseValues();
    // history is optional, and its section is written only when it has a value. Leaving it unset
    // keeps a stored section instead of removing it.
    c.history = WindowGeometry{31, 32, 933, 534};
    EXPECT_TRUE(writeCloseSettings(kFile, c));
    EXPECT_EQ(readStartupSettings(kFile).history, (WindowGeometry{31, 32, 933, 534}));
    // A later run that does not open it keeps what is stored.
    EXPECT_TRUE(writeCloseSettings(kFile, someCloseValues()));
    EXPECT_EQ(readStartupSettings(kFile).history, (WindowGeometry{31, 32, 933, 534}));

    // A hand-edited section without a size is no place to open at.
    test::writeFile(dir.file(kFile), "[History Window]\r\nTop=10\r\nLeft=10\r\nWidth=0\r\n");
    // Zero width and a missing height give no value at all. The other windows would get default
    // numbers for a missing size, but this one has no stored default to fall back on.
    EXPECT_FALSE(readStartupSettings(kFile).history.has_value());
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as the running window reads and writes it.
#include "settings/SettingsFile.h"
#include "support/WatcherFixture.h"
#include "widgets/UpDown.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

using namespace kx53;
using kx53::test::WatcherTest;

// Runs the real window against a KX53ini.txt in the fixture's folder and compares the file with
// what the controls, windows and message boxes show. A stored file has to be in place before
// startWatcher, which brings its values into the window. The saved file is read after endWatcher,
// since closing and destroying the window both write it. Message boxes are recorded in boxes,
// which is cleared where only those of the close should count. This first test starts with no file
// at all, so it pins the defaults and the complete file they leave behind.
TEST_F(WatcherTest, FirstRunUsesEveryDefaultAndLeavesAFullFile)
{
    startWatcher(test::quietOptions());
    ASSERT_EQ(boxes->requests().size(), 1u); // the time-difference notice
    EXPECT_TRUE(boxes->texts()[0].contains(QStringLiteral("0 hours")));
    EXPECT_FALSE(boxes->requests()[0].topLeft.has_value());
    EXPECT_EQ(w().watch().TimeDiffHours(), 0);
    EXPECT_EQ(w().laTimeZoneDiff->text(), QStringLiteral("0"));
    EXPECT_EQ(w().watch().WatchChannel(), 1);
    EXPECT_EQ(w().watch().AlarmBelow(), 58);
    EXPECT_EQ(w().IPPort->text(), QStringLiteral("80"));
    EXPECT_EQ(w().eToMonitor->text(), QStringLiteral(">www.yourmonitoredpage.htm<<Edit This"));
    EXPECT_EQ(w().pos(), QPoint(24, 24));
    EXPECT_EQ(w().frameGeometry().size(), QSize(722, 510));
    // WindowGeometry lists top, left, width, height, so 50 here is the distance from the top and
    // matches Top=50 in the file.
    EXPECT_EQ(warnings().outerGeometry(), (WindowGeometry{50, 8, 435, 185}));
    EXPECT_EQ(alarms().outerGeometry(), (WindowGeometry{240, 8, 435, 185}));
    EXPECT_EQ(w().WinStateCode, 1);

    endWatcher();
    const QByteArray file = test::readFile(dir->file("KX53ini.txt"));
    // These are substring checks over the whole file: they show that a text is present, not which
    // section holds it. The Msg entry is only the start of a longer line.
    for (const char* key : {"Port=80", "ToMonitor=>www.yourmonitoredpage.htm<<Edit This", "Channel=1", "Temperature=58",
                            "Msg=You can edit", "Top=24", "Left=24", "Width=722", "Height=510", "WinState=1", "Diff=0",
                            "Top=50", "Top=240", "Width=435", "Height=185"})
        EXPECT_TRUE(file.contains(key)) << key;
    for (const char* section :
         {"[IP Settings]", "[Watch]", "[Window State]", "[Time Zone]", "[Other Window A]", "[Other Window B]"})
        EXPECT_TRUE(file.contains(section)) << section;
}

TEST_F(WatcherTest, StoredValuesComeBackAtTheNextStart)
{
    // The dollar sign marks a hexadecimal number, so $2 reads as 2. The sections left out, such as
    // [Window State] and [Other Window B], fall back to defaults.
    test::writeFile(
        dir->file("KX53ini.txt"),
        "[IP Settings]\r\nPort=8080\r\nToMonitor=127.0.0.1:9/page.htm\r\n[Watch]\r\nChannel=$2\r\nTemperature=-7\r\n"
        "[Time Zone]\r\nDiff=5\r\n[Other Window A]\r\nTop=70\r\nLeft=30\r\nWidth=300\r\nHeight=200\r\n");
    startWatcher(test::quietOptions());
    // A stored Diff means the time-difference notice of a first run does not appear.
    EXPECT_TRUE(boxes->requests().empty());
    EXPECT_EQ(w().IPPort->text(), QStringLiteral("8080"));
    EXPECT_EQ(w().eToMonitor->text(), QStringLiteral("127.0.0.1:9/page.htm"));
    EXPECT_EQ(w().watch().WatchChannel(), 2);
    EXPECT_EQ(w().udWatch->position(), 2);
    EXPECT_EQ(w().watch().AlarmBelow(), -7);
    EXPECT_EQ(w().laAlarmBelow->text(), QStringLiteral("-7"));
    EXPECT_EQ(w().watch().TimeDiffHours(), 5);
    // The same offset is also kept as a fraction of a day: 5 hours is 5/24, about 0.208. It is a
    // float, hence the comparison with a small tolerance.
    EXPECT_FLOAT_EQ(w().watch().TimeDiffDays(), 5.0f / 24.0f);
    EXPECT_EQ(w().udTimeOffset->position(), 5);
    EXPECT_EQ(warnings().outerGeometry(), (WindowGeometry{70, 30, 300, 200}));
}

TEST_F(WatcherTest, ADiffOf99IsNoDiffAndIsSavedAsZero)
{
    test::writeFile(dir->file("KX53ini.txt"), "[Time Zone]\r\nDiff=99\r\n");
    startWatcher(test::quietOptions());
    // 99 counts as no stored value, so the notice appears just as it does without a file, and the
    // 0 then in use replaces the 99 at the close.
    EXPECT_EQ(boxes->requests().size(), 1u);
    EXPECT_EQ(w().watch().TimeDiffHours(), 0);
    endWatcher();
    EXPECT_TRUE(test::readFile(dir->file("KX53ini.txt")).contains("Diff=0"));
}

TEST_F(WatcherTest, ChannelOutsideTheSensorsWatchesSensorOne)
{
    struct Case {
        const char* stored;
        int channel;
    };
    // Only the low byte of the stored number counts, and it must lie in 1 to 7. 263 is 256 + 7 and
    // gives 7; -1 has the low byte 255, which is out of range and gives 1, as do 0 and 8.
    const Case cases[] = {{"0", 1}, {"8", 1}, {"263", 7}, {"-1", 1}, {"3", 3}};
    for (const auto& c : cases) {
        // The file is written anew for every case because the previous endWatcher saved its own
        // channel over it.
        test::writeFile(dir->file("KX53ini.txt"),
                        QByteArray("[Time Zone]\r\nDiff=0\r\n[Watch]\r\nChannel=") + c.stored);
        startWatcher(test::quietOptions());
        EXPECT_EQ(w().watch().WatchChannel(), c.channel) << c.stored;
        EXPECT_EQ(w().laWatch->text(), QString::number(c.channel)) << c.stored;
        endWatcher();
    }
}

TEST_F(WatcherTest, WindowStateOpensNormalUnlessMaximizedAndClosingMinimizedKeepsIt)
{
    // Neither 0, the code for minimized, nor the unknown 3 is taken over at the start: both open a
    // normal window, and the close then stores 1.
    for (const char* stored : {"0", "3"}) {
        test::writeFile(dir->file("KX53ini.txt"),
                        QByteArray("[Time Zone]\r\nDiff=0\r\n[Window State]\r\nWinState=") + stored);
        startWatcher(test::quietOptions());
        EXPECT_FALSE(w().isMinimized()) << stored;
        EXPECT_FALSE(w().isMaximized()) << stored;
        endWatcher();
        EXPECT_TRUE(test::readFile(dir->file("KX53ini.txt")).contains("WinState=1")) << stored;
    }

    test::writeFile(dir->file("KX53ini.txt"), "[Time Zone]\r\nDiff=0\r\n[Window State]\r\nWinState=2\r\n");
    startWatcher(test::quietOptions());
    EXPECT_TRUE(w().isMaximized());
    w().showMinimized();
    // Drops whatever the start showed, so that the single box expected below can only come from
    // the close.
    boxes->clear();
    endWatcher();
    ASSERT_EQ(boxes->requests().size(), 1u);
    EXPECT_TRUE(
        boxes->texts()[0].startsWith(QStringLiteral("Window was minimized at the time you closed the program.")));
    EXPECT_EQ(boxes->requests()[0].topLeft, QPoint(170, 20));
    const QByteArray file = test::readFile(dir->file("KX53ini.txt"));
    // The 2 is the value stored before the run: a minimized close leaves WinState alone. The Msg
    // line was not in the file, so finding it shows that the rest of the save still took place.
    EXPECT_TRUE(file.contains("WinState=2"));
    EXPECT_TRUE(file.contains("Msg="));
}

TEST_F(WatcherTest, AReadOnlySettingsFileIsLeftAsItWasWithoutAMessage)
{
    const QByteArray original = "[Time Zone]\r\nDiff=3\r\n[Watch]\r\nChannel=2\r\n";
    test::writeFile(dir->file("KX53ini.txt"), original);
    // Read-only by its permissions; the program honours them even as root.
    QFile::setPermissions(dir->file("KX53ini.txt"), QFile::ReadOwner);
    startWatcher(test::quietOptions());
    // Moves the channel off its stored 2, so the run has something new to save. Without this step
    // an unchanged file would prove less.
    w().udWatch->stepUp();
    endWatcher();
    EXPECT_TRUE(boxes->requests().empty());
    EXPECT_EQ(test::readFile(dir->file("KX53ini.txt")), original);
}

TEST_F(WatcherTest, HandEditedFileKeepsItsOtherKeysAndComments)
{
    // Section and key are in lower case on purpose: names match whatever their case, so diff=2 is
    // found as Diff.
    test::writeFile(dir->file("KX53ini.txt"),
                    "; notes of the operator\r\n[time zone]\r\ndiff=2\r\nnote=keep me\r\n[Mine]\r\nColour=green\r\n");
    startWatcher(test::quietOptions());
    EXPECT_EQ(w().watch().TimeDiffHours(), 2);
    w().udTimeOffset->stepUp();
    endWatcher();
    const QByteArray file = test::readFile(dir->file("KX53ini.txt"));
    EXPECT_TRUE(file.contains("; notes of the operator"));
    EXPECT_TRUE(file.contains("note=keep me"));
    EXPECT_TRUE(file.contains("Colour=green"));
    // The second start reads what the first close saved: 2 plus one step is 3. It also shows that
    // the update reached the line that is read, and not a second Diff further down.
    startWatcher(test::quietOptions());
    EXPECT_EQ(w().watch().TimeDiffHours(), 3);
}

TEST_F(WatcherTest, ASettingsFileThatCannotBeWrittenNeverStopsTheClose)
{
    // A folder in the file's place refuses every write, even to root.
    ASSERT_TRUE(QDir(dir->path()).mkdir(QStringLiteral("KX53ini.txt")));
    startWatcher(test::quietOptions());
    // With no readable settings the start may show its own notice; only a box raised by the close
    // would matter here.
    boxes->clear();
    endWatcher();
    EXPECT_TRUE(boxes->requests().empty());
    EXPECT_TRUE(QFileInfo(dir->file("KX53ini.txt")).isDir());
}

TEST_F(WatcherTest, ALatin1AddressAndADuplicateKeySurviveARun)
{
    // The byte E9 is é in Latin-1 but is not valid UTF-8 before a dot. The file therefore has to
    // be read as Latin-1 and written back with the same single byte, not with the two bytes UTF-8
    // would use.
    const QByteArray original = "[Time Zone]\r\nDiff=3\r\n[IP Settings]\r\nToMonitor=caf\xE9.htm\r\n"
                                "[Watch]\r\nChannel=2\r\nChannel=6\r\n";
    test::writeFile(dir->file("KX53ini.txt"), original);
    startWatcher(test::quietOptions());
    EXPECT_EQ(w().eToMonitor->text(), QStringLiteral("caf\u00E9.htm"));
    EXPECT_EQ(w().watch().WatchChannel(), 2); // the first of the two lines
    endWatcher();
    const QByteArray file = test::readFile(dir->file("KX53ini.txt"));
    EXPECT_TRUE(file.contains("ToMonitor=caf\xE9.htm\n")) << file.toHex().constData();
    // The save updates the line that was read and leaves the duplicate as it is. The line feed in
    // the expected text makes sure the value ends there.
    EXPECT_TRUE(file.contains("Channel=2\n")) << file.constData();
    EXPECT_TRUE(file.contains("Channel=6\n")) << file.constData();
}

TEST_F(WatcherTest, ASaveThatFailsMidwayIsShownAndLeavesTheFileAsItWas)
{
    QByteArray original = "[Time Zone]\r\nDiff=3\r\n";
    // Pads the file to at least 6000 bytes, well over the 4096 allowed during the close, so the
    // save starts and then fails part way. Unlike a read-only file or a folder in its place, which
    // are passed over in silence, this failure is reported.
    for (int i = 0; original.size() < 6000; ++i)
        original += "; kept by hand, line " + QByteArray::number(i) + "\r\n";
    original += "[Watch]\r\nChannel=2\r\n";
    test::writeFile(dir->file("KX53ini.txt"), original);
    startWatcher(test::quietOptions());
    w().udWatch->stepUp();
    {
        // The limit lasts as long as this object, so the inner block confines it to the close and
        // the destruction.
        const test::FileSizeLimit nearlyFull(4096);
        endWatcher();
    }
    EXPECT_EQ(test::readFile(dir->file("KX53ini.txt")), original);
    // The close and the destruction each tried, and each said so.
    EXPECT_EQ(boxes->texts(),
              QStringList(2, QStringLiteral("Cannot save the settings to KX53ini.txt: File too large.")))
        << boxes->texts().join(QLatin1Char('|')).toStdString();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/IniFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/Failure.h"

#include <gtest/gtest.h>

using namespace kx53;
using kx53::test::readFile;
using kx53::test::writeFile;

namespace {

// Checks how IniFile reads, changes and saves a settings file, and how iniTextToInt turns text
// into a number. The file tests mostly write exact bytes, load them into an IniFile, change keys
// with writeInt or writeText, call save() and then compare the bytes or read them through a new
// IniFile. Changes stay in the object until save(), which returns false where it may not write and
// throws Failure when the writing breaks off midway. Blank lines are dropped by nonBlankLines
// before a comparison, so the spacing between sections is not pinned.
QStringList nonBlankLines(const QByteArray& bytes)
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            out << line;
    }
    return out;
}

} // namespace

// The second argument comes back for text that is not a number. No valid case expects 77, so a
// default can't pass for a converted value.
TEST(IniTextToInt, ConvertsAsPeopleTypeNumbers)
{
    constexpr std::int32_t d = 77;
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Hex digits fill a 32-bit pattern, so $FFFFFFFF is -1 and $80000000 the smallest value, while
    // $100000000 needs a 33rd bit and gives the default; leading zeros do not count, as
    // $000000000FF shows. Decimals must fit the signed range: 2147483647 does, 2147483648 does
    // not. Blanks may stand before a number but not after it, and a tab is no blank. The smallest
    // value is spelled -2147483647 - 1 because 2147483648 does not fit an int.
    const Case cases[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"$1F", 31},
        {"x10", 16},
        {"X10", 16},
        {" 12", 12},
        {"   $1F", 31},
        {"-5", -5},
        {"+7", 7},
        {"007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"$fffffffe", -2},
        {"$80000000", -2147483647 - 1},
        {"$000000000FF", 255},
        {"0x1", 1},
        // everything below is not a number and gives the default
        {"", d},
        {"12a", d},
        {"12 ", d},
        {"1 2", d},
        {"2147483648", d},
        {"-2147483649", d},
        {"99999999999999999999", d},
        {"$100000000", d},
        {"0x", d},
        {"0X", d},
        {"$", d},
        {"x", d},
        {"-", d},
        {"+", d},
        {"--1", d},
        {"+-1", d},
        {"-$10", d},
        {"$-1", d},
        {"$1G", d},
        {" 0x1F", d}, // the "0x" prefix only counts at the very start
        {"0x-1", d},
        {"1.5", d},
        {"\t12", d},
        {"\xd9\xa1\xd9\xa2", d}, // digits of another script
    };
    // The quotes in the message make blanks at either end of a failing text visible.
    for (const auto& c : cases)
        EXPECT_EQ(iniTextToInt(c.text, d), c.expected) << '"' << c.text << '"';
}

TEST(IniFile, FindsSectionsAndKeysWhateverTheirCaseAndKeepsTheRestOnSave)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    writeFile(path,
              "; written by hand\n"
              "\n"
              "[watch]\n"
              "; the sensor\n"
              "CHANNEL = 3\n"
              "Colour=blue\n"
              "\n"
              "[Mine]\n"
              "a=1\n"
              "; last words\n");
    {
        IniFile ini(path);
        EXPECT_EQ(ini.readInt("Watch", "Channel", 1), 3);
        EXPECT_EQ(ini.readText("WATCH", "colour", QString()), QStringLiteral("blue"));
        // A missing key and, below, a missing section both give the caller's default.
        EXPECT_EQ(ini.readText("Watch", "Missing", QStringLiteral("dflt")), QStringLiteral("dflt"));
        EXPECT_EQ(ini.readInt("Nowhere", "Channel", -4), -4);

        // Found as "CHANNEL", the key keeps that spelling; only the blanks around "=" go, so
        // "CHANNEL = 3" becomes "CHANNEL=5".
        ini.writeInt("Watch", "Channel", 5);
        // A new key joins the end of its own section, after Colour and before [Mine]; a new
        // section goes after the file's last line, even if that is a comment.
        ini.writeInt("Watch", "Temperature", 60);
        ini.writeText("Time Zone", "Diff", QStringLiteral("-3"));
        EXPECT_TRUE(ini.save());
    }
    EXPECT_EQ(nonBlankLines(readFile(path)),
              (QStringList{
                  "; written by hand",
                  "[watch]",
                  "; the sensor",
                  "CHANNEL=5",
                  "Colour=blue",
                  "Temperature=60",
                  "[Mine]",
                  "a=1",
                  "; last words",
                  "[Time Zone]",
                  "Diff=-3",
              }));
}

// Written by one IniFile and read by another, so the answers come from the file and not from the
// memory of the object that wrote them.
TEST(IniFile, TextValuesComeBackAsWritten)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    const QString values[] = {
        QStringLiteral("www.example.net/status.htm"),
        QStringLiteral(">www.yourmonitoredpage.htm<<Edit This"),
        QString(),
        QStringLiteral(" leading blank"),
        QStringLiteral("trailing blank\t"),
        QStringLiteral("\"in quotes\""),
        QStringLiteral("\""),
        QStringLiteral("\"\""),
        QStringLiteral("a=b; c # d [e]"),
        QStringLiteral("Grüße, €, 日本, 😀"),
    };
    int n = 0;
    {
        IniFile ini(path);
        // The running number is the key, and the loop below counts the same way to find each value
        // again. The QByteArray behind constData() lives until the call has returned.
        for (const auto& v : values)
            ini.writeText("S", QByteArray::number(n++).constData(), v);
        ASSERT_TRUE(ini.save());
    }
    const IniFile ini(path);
    n = 0;
    // The default tells a lost key from the empty text stored under key 2, which must come back
    // empty and not as "missing".
    for (const auto& v : values)
        EXPECT_EQ(ini.readText("S", QByteArray::number(n++).constData(), QStringLiteral("missing")), v);
    // Plain values go out without quotes.
    EXPECT_TRUE(nonBlankLines(readFile(path)).contains(QStringLiteral("0=www.example.net/status.htm")));
}

// Line breaks turn into blanks, one for "\n" and two for "\r\n", so the text stays on the line of
// its key.
TEST(IniFile, ALineBreakInATextCannotAddKeysOfItsOwn)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    {
        IniFile ini(path);
        ini.writeInt("Watch", "Channel", 2);
        ini.writeText("IP Settings", "ToMonitor", QStringLiteral("a\n[Watch]\r\nChannel=7"));
        ASSERT_TRUE(ini.save());
    }
    const IniFile ini(path);
    // Had the breaks been written out, the text would have put a second [Watch] with Channel=7
    // into the file.
    EXPECT_EQ(ini.readInt("Watch", "Channel", 0), 2);
    EXPECT_EQ(ini.readText("IP Settings", "ToMonitor", QString()), QStringLiteral("a [Watch]  Channel=7"));
}

// The limit counts whole characters, neither bytes nor UTF-16 units: an accented letter takes 2
// bytes in UTF-8 and an emoji 4, yet 2047 of each are kept.
TEST(IniFile, LongTextsAreCutTo2047Characters)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    const QString ascii(3000, QLatin1Char('7'));
    const QString accented(3000, QChar(0x00E9));
    // Appended one by one, because the constructor used above repeats a single UTF-16 unit and an
    // emoji needs two.
    QString emoji;
    for (int i = 0; i < 3000; ++i)
        emoji += QStringLiteral("😀");
    writeFile(path,
              "[S]\nascii=" + ascii.toUtf8() + "\naccented=" + accented.toUtf8() + "\nemoji=" + emoji.toUtf8()
                  + "\nexact=" + QByteArray(2047, 'k') + "\n");

    const IniFile ini(path);
    EXPECT_EQ(ini.readText("S", "ascii", {}), ascii.left(2047));
    EXPECT_EQ(ini.readText("S", "accented", {}), accented.left(2047));
    EXPECT_EQ(ini.readText("S", "emoji", {}), emoji.left(2 * 2047)); // two UTF-16 units each
    // Exactly at the limit nothing is cut.
    EXPECT_EQ(ini.readText("S", "exact", {}), QString(2047, QLatin1Char('k')));
}

TEST(IniFile, WindowsStyleFilesAreReadAndKeepTheirSignature)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    // The three bytes in front are the UTF-8 signature. Taken as part of the first line, they
    // would hide the [Watch] header and the reads below would give their defaults.
    writeFile(path, "\xEF\xBB\xBF[Watch]\r\nChannel=4\r\nName=Ü\r\n");
    {
        IniFile ini(path);
        EXPECT_EQ(ini.readInt("Watch", "Channel", 1), 4);
        EXPECT_EQ(ini.readText("Watch", "Name", {}), QStringLiteral("Ü"));
        ini.writeInt("Watch", "Channel", 6);
        ASSERT_TRUE(ini.save());
    }
    // The signature stays, while the line ends become "\n" alone.
    const QByteArray saved = readFile(path);
    EXPECT_TRUE(saved.startsWith("\xEF\xBB\xBF[Watch]\n")) << saved.constData();
    EXPECT_EQ(IniFile(path).readInt("Watch", "Channel", 1), 6);
}

// In these cases save() answers false instead of throwing, and neither changes what is there nor
// creates anything.
TEST(IniFile, ARefusedWriteLeavesEverythingAsItWas)
{
    test::ScopedWorkDir dir;

    // Read-only file: must stay byte for byte, even for an account allowed to
    // write over it.
    const QString readOnly = dir.file(QStringLiteral("ro.ini"));
    const QByteArray original = "; keep\n[Watch]\nChannel = 3\n";
    writeFile(readOnly, original);
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    {
        IniFile ini(readOnly);
        ini.writeInt("Watch", "Channel", 5);
        EXPECT_FALSE(ini.save());
    }
    EXPECT_EQ(readFile(readOnly), original);
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner);

    // Folder missing, or a plain file where the folder should be.
    writeFile(dir.file(QStringLiteral("plain")), "x");
    // In the first path the folder is missing and must not be made; in the second its place is
    // taken by a file.
    for (const QString& path : {dir.file(QStringLiteral("missing/x.ini")), dir.file(QStringLiteral("plain/x.ini"))}) {
        IniFile ini(path);
        ini.writeInt("Watch", "Channel", 5);
        EXPECT_FALSE(ini.save()) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("missing"))));

    // Something that cannot be read as a file is not replaced by one.
    const QString folder = dir.file(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkdir(folder));
    {
        IniFile ini(folder);
        // A folder in the file's place reads as having no keys, hence the default.
        EXPECT_EQ(ini.readInt("Watch", "Channel", 1), 1);
        ini.writeInt("Watch", "Channel", 5);
        EXPECT_FALSE(ini.save());
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Unreadable must not count as empty: a save that took it so would leave only Temperature=40 and
// lose Channel and the note.
TEST(IniFile, AFileThatCannotBeReadIsNotOverwritten)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("wo.ini"));
    const QByteArray original = "[Watch]\nChannel=3\n; mine\n";
    writeFile(path, original);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
    // An account such as root opens the file all the same, so the condition under test can't be
    // made. The permissions are put back first, as GTEST_SKIP leaves the test at once.
    if (QFile probe(path); probe.open(QIODevice::ReadOnly)) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        GTEST_SKIP() << "this account reads files whatever their permissions";
    }
    {
        IniFile ini(path);
        EXPECT_EQ(ini.readInt("Watch", "Channel", 1), 1);
        ini.writeInt("Watch", "Temperature", 40);
        EXPECT_FALSE(ini.save());
    }
    // The test itself has to read the file for the comparison.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(readFile(path), original);
}

TEST(IniFile, ValuesKeepTheirBytesAndAKeyGivenTwiceIsReadAndWrittenAtItsFirstLine)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    struct Case {
        QByteArray stored;
        QString read;
    };
    // A value is read as UTF-8 only if all of it is valid. E9 alone is not, so it is taken as one
    // 8-bit character; C3 A9 is valid and gives the same letter. FF never occurs in UTF-8, so in
    // the last case all three bytes become characters of their own.
    const Case cases[] = {
        {"caf\xE9.htm", QStringLiteral("caf\u00E9.htm")},       // 8-bit text, as typed on an older system
        {"caf\xC3\xA9.htm", QStringLiteral("caf\u00E9.htm")},   // UTF-8
        {"\xC3\xA9\xFF", QStringLiteral("\u00C3\u00A9\u00FF")}, // not UTF-8 as a whole
    };
    for (const auto& c : cases) {
        const QByteArray original = "[IP Settings]\r\nToMonitor=" + c.stored + "\r\n";
        writeFile(path, original);
        {
            IniFile ini(path);
            const QString read = ini.readText("IP Settings", "ToMonitor", QString());
            EXPECT_EQ(read, c.read) << c.stored.toHex().constData();
            // Writing back the text just read must keep the stored bytes, and not turn a single E9
            // into C3 A9. The added Port makes sure there is a change to save.
            ini.writeText("IP Settings", "ToMonitor", read);
            ini.writeText("IP Settings", "Port", QStringLiteral("80"));
            EXPECT_TRUE(ini.save());
        }
        EXPECT_TRUE(readFile(path).contains("ToMonitor=" + c.stored + "\n")) << readFile(path).toHex().constData();
    }

    // A changed text in an 8-bit key stays 8-bit when it can, and reads back as written.
    writeFile(path, "[IP Settings]\r\nToMonitor=caf\xE9.htm\r\n");
    // The three texts go into the same file in turn. The second is the trap: its 8-bit form is C3
    // A9, which would read back as one accented letter, so it can't be stored that way. The third
    // has a character outside the 8-bit set.
    for (const QString& text :
         {QStringLiteral("na\u00EFve.htm"), QStringLiteral("\u00C3\u00A9"), QStringLiteral("\u20AC.htm")}) {
        {
            IniFile ini(path);
            ini.writeText("IP Settings", "ToMonitor", text);
            EXPECT_TRUE(ini.save());
        }
        EXPECT_EQ(IniFile(path).readText("IP Settings", "ToMonitor", QString()), text);
    }
    EXPECT_TRUE(readFile(path).contains("ToMonitor=\xE2\x82\xAC.htm")); // no 8-bit form: UTF-8

    writeFile(path, "[Watch]\r\nChannel=3\r\nTemperature=40\r\nChannel=5\r\n");
    {
        IniFile ini(path);
        EXPECT_EQ(ini.readInt("Watch", "Channel", 1), 3);
        // Goes to the line that readInt takes its value from: the first becomes 4 and the later 5
        // stays. Written to the second line, the new value would never be read.
        ini.writeInt("Watch", "Channel", 4);
        EXPECT_TRUE(ini.save());
    }
    const QByteArray saved = readFile(path);
    EXPECT_TRUE(saved.contains("Channel=4\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("Channel=5\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("Temperature=40\n")) << saved.constData();
    EXPECT_EQ(IniFile(path).readInt("Watch", "Channel", 1), 4);
}

TEST(IniFile, ASaveThatFailsMidwayLeavesTheOldFileWholeAndSaysSo)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    QByteArray original = "[Watch]\r\nChannel=3\r\n";
    // Fills the file well past the 4096 bytes allowed below, so the save breaks off after it has
    // begun. The [Time Zone] section added last lies beyond that limit, where a file cut short
    // would lose it.
    for (int i = 0; original.size() < 7800; ++i)
        original += "; a note the operator wrote by hand, line " + QByteArray::number(i) + "\r\n";
    original += "[Time Zone]\r\nDiff=2\r\n";
    writeFile(path, original);
    const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path, permissions));

    {
        IniFile ini(path);
        ini.writeInt("Watch", "Channel", 5);
        // Set after the file has been loaded and in force for this block only, so the second save
        // goes through.
        const test::FileSizeLimit limit(4096);
        // A write that breaks off is thrown as a Failure, unlike a target that may not be written,
        // for which save() returns false.
        EXPECT_THROW(ini.save(), Failure);
    }
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("x.ini")}); // nothing left beside it

    {
        IniFile ini(path);
        ini.writeInt("Watch", "Channel", 5);
        EXPECT_TRUE(ini.save());
    }
    EXPECT_EQ(IniFile(path).readInt("Watch", "Channel", 1), 5);
    // The mask leaves out Qt's 0x0700 bits, which tell what the current user may do, and compares
    // those of owner, group and others: 0x6040 here.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, permissions); // kept by the replacing file
}

// A crafted or corrupted file may hold the header the reader adds for itself
// after the file's text; the operator's section of that name stays where it
// is, with its keys.
TEST(IniFile, NoMarkerOfTheReadersOwnCanMoveOrDropASection)
{
    test::ScopedWorkDir dir;
    const QString path = dir.file(QStringLiteral("x.ini"));
    // The literal is split after \x1f because a hex escape takes in all the hex digits that
    // follow, and the "e" of "end" is one.
    const QByteArray marker = "[\x1f"
                              "end of file"
                              "\x1f]\n";
    struct Case {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"after a comment", "[IP Settings]\nToMonitor=a/b.htm\n; service port\n" + marker + "Port=2\n"},
        {"with keys at the end", "[Watch]\nChannel=3\n" + marker + "Port=2\nOther=x\n; last words\n"},
        {"in another letter case",
         "[Watch]\nChannel=3\n[\x1f"
         "END OF FILE"
         "\x1f]\nPort=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.text);
        {
            IniFile ini(path);
            // The first case has no [Watch], so here a section has to be added to a file that
            // already holds the marker; in the others the key joins the section before it.
            ini.writeInt("Watch", "Temperature", 40);
            ASSERT_TRUE(ini.save());
        }
        const QByteArray saved = readFile(path);
        const IniFile ini(path);
        // Port belongs to the marker's section. Were that header dropped in the first case, Port=2
        // would fall under [IP Settings] and be found here.
        EXPECT_EQ(ini.readText("IP Settings", "Port", QStringLiteral("none")), QStringLiteral("none"))
            << saved.toStdString();
        EXPECT_EQ(ini.readInt("Watch", "Temperature", 0), 40);
        // Every line of the file is still there, in its order.
        qsizetype from = 0;
        // The search starts where the last match ended, so a line that moved up is not found. A
        // missing line leaves the position as it was, and the lines after it are still checked.
        for (const QByteArray& line : c.text.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const qsizetype at = saved.indexOf(line, from);
            EXPECT_GE(at, 0) << "lost or moved: " << line.toStdString() << "\nin:\n" << saved.toStdString();
            if (at >= 0)
                from = at + line.size();
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Failure.h"
#include "history/HistoryRecords.h"
#include "reading/DataFile.h"
#include "support/Files.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace kx53;

// Checks the file side of repeated reading: the names a data file can get, the bytes each record
// leaves on disk, the help text on saving, and how an earlier data file is set aside before a new
// run writes its own. The tests open "./KX53Data.txt" and read it back through the scoped work
// directory, so that directory has to exist first. Failures come back in two ways, which the tests
// keep apart: opening and keeping report through returned values, while writing a record throws.
TEST(DataFileName, FixedOrStampedToTheMinute)
{
    const QString stamp = dateTimeStamp(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2)));
    EXPECT_EQ(stamp, QStringLiteral("20260307090502"));
    // The name drops the seconds of the stamp: 20260307090502 becomes 202603070905.
    EXPECT_EQ(dataFileName(false, stamp), QStringLiteral("./KX53d202603070905.txt"));
    EXPECT_EQ(dataFileName(true, stamp), QStringLiteral("./KX53Data.txt"));
    // A year below 1000 is padded to four digits, so the stamp keeps its fixed 14 characters.
    EXPECT_EQ(dateTimeStamp(QDateTime(QDate(999, 12, 31), QTime(23, 59, 59))), QStringLiteral("09991231235959"));
}

TEST(DataFileRecords, EndInCrLfAndReachTheDiskAtOnce)
{
    test::ScopedWorkDir dir;
    // Old content is put there first, so the exact comparison after the first write also proves
    // that opening empties the file.
    test::writeFile(dir.file("KX53Data.txt"), "an earlier run's readings\r\n");
    RecordFile out;
    QString error;
    ASSERT_TRUE(out.open(QStringLiteral("./KX53Data.txt"), error)) << error.toStdString();
    out.write(QStringLiteral("2009/03/15 14:05:00 21.5 19.2"));
    // Readable by another program before the file is closed.
    EXPECT_EQ(test::readFile(dir.file("KX53Data.txt")), QByteArray("2009/03/15 14:05:00 21.5 19.2\r\n"));
    // The degree sign must land as the single byte B0, as in Latin-1; UTF-8 would write two bytes,
    // C2 B0.
    out.write(QStringLiteral("2009/03/15 14:07:00 21.6 19.\u00b0"));
    out.close();
    EXPECT_EQ(test::readFile(dir.file("KX53Data.txt")),
              QByteArray("2009/03/15 14:05:00 21.5 19.2\r\n2009/03/15 14:07:00 21.6 19.\xb0\r\n"));
}

// A disk that fills midway through a record: the failure says why, and the
// file keeps only whole lines, so the next record does not run into a cut one.
TEST(DataFileRecords, AFailedWriteThrowsAndLeavesWholeLines)
{
    test::ScopedWorkDir dir;
    RecordFile out;
    QString error;
    ASSERT_TRUE(out.open(QStringLiteral("./KX53Data.txt"), error));
    out.write(QStringLiteral("2009/03/15 14:05:00 21.5 19.2"));
    {
        // A record is 29 characters plus CR LF, 31 bytes. With one already written, a limit of 40
        // leaves room for 9 bytes of the next, so the write fails partway. The block ends the
        // limit before the third record is written.
        const test::FileSizeLimit limit(40);
        try {
            out.write(QStringLiteral("2009/03/15 14:07:00 21.6 19.3"));
            ADD_FAILURE() << "the write past the limit did not throw";
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), QStringLiteral("File too large"));
        }
    }
    out.write(QStringLiteral("2009/03/15 14:09:00 21.7 19.4"));
    out.close();
    EXPECT_EQ(test::readFile(dir.file("KX53Data.txt")),
              QByteArray("2009/03/15 14:05:00 21.5 19.2\r\n2009/03/15 14:09:00 21.7 19.4\r\n"));

    RecordFile none;
    // The folder "missing" was not made, so opening fails; that is told by the return value and
    // the error text, not by an exception.
    EXPECT_FALSE(none.open(dir.file("missing/KX53Data.txt"), error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
}

// The help says where a new run puts the readings of the file it replaces:
// the name a kept file gets (see the repeated-reading tests).
TEST(SaveToFileHelp, LinesJoinedByLoneCarriageReturnsSayWhereEarlierReadingsGo)
{
    const QString help = saveToFileHelp();
    const QStringList lines = help.split(QLatin1Char('\r'));
    // Lines are joined, not ended, by CR: 23 lines mean 22 separators.
    ASSERT_EQ(lines.size(), 23);
    EXPECT_FALSE(help.contains(QLatin1Char('\n')));
    EXPECT_EQ(lines[0], QStringLiteral("This is an inexpensive program. As such some"));
    EXPECT_EQ(lines[3], QStringLiteral("\"Read Repeatedly\" is written to the program's"));
    EXPECT_TRUE(lines[7].isEmpty() && lines[13].isEmpty() && lines[18].isEmpty());
    EXPECT_EQ(lines[22], QStringLiteral("if you try to save data from both the the same file!"));
    EXPECT_FALSE(help.contains(QStringLiteral("always overwritten")));
    EXPECT_TRUE(help.contains(QStringLiteral("KX53Data-<yyyymmddhhmmss>.txt")));
}

// The earlier data file, kept aside when a run creates its own.
namespace {

// Call this after the content is written, since writing moves the modification time again. A
// failed assertion here returns from this helper alone; the calling test goes on.
void setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

TEST(EarlierDataFile, IsKeptUnderTheTimeOfItsLastChangeWithANumberWhenThatIsTaken)
{
    test::ScopedWorkDir dir;
    const QDateTime lastChange(QDate(2026, 3, 6), QTime(23, 59, 7));
    EXPECT_FALSE(keepEarlierDataFile(QStringLiteral("./KX53Data.txt")).existed);

    test::writeFile(dir.file("KX53Data.txt"), "2026/03/06 23:58:00 18.0 17.0\r\n");
    setModified(dir.file("KX53Data.txt"), lastChange);
    EarlierDataFile kept = keepEarlierDataFile(QStringLiteral("./KX53Data.txt"));
    EXPECT_TRUE(kept.existed);
    EXPECT_EQ(kept.keptAs, QStringLiteral("./KX53Data-20260306235907.txt"));
    EXPECT_FALSE(QFileInfo::exists(dir.file("KX53Data.txt")));
    EXPECT_EQ(test::readFile(dir.file("KX53Data-20260306235907.txt")), QByteArray("2026/03/06 23:58:00 18.0 17.0\r\n"));

    test::writeFile(dir.file("KX53Data.txt"), "2026/03/06 23:59:00 18.1 17.1\r\n");
    // The same time as before makes the stamped name collide, which is what brings out the "-2"
    // suffix.
    setModified(dir.file("KX53Data.txt"), lastChange);
    kept = keepEarlierDataFile(QStringLiteral("./KX53Data.txt"));
    EXPECT_EQ(kept.keptAs, QStringLiteral("./KX53Data-20260306235907-2.txt"));
    EXPECT_EQ(test::readFile(dir.file("KX53Data-20260306235907.txt")), QByteArray("2026/03/06 23:58:00 18.0 17.0\r\n"));

    // A run named by its start, started twice in a minute.
    test::writeFile(dir.file("KX53d202603070905.txt"), "2026/03/07 09:05:00 1 1\r\n");
    setModified(dir.file("KX53d202603070905.txt"), lastChange);
    kept = keepEarlierDataFile(QStringLiteral("./KX53d202603070905.txt"));
    // The stamp added is that of the last change, not the start time already in the name, so both
    // appear.
    EXPECT_EQ(kept.keptAs, QStringLiteral("./KX53d202603070905-20260306235907.txt"));
    // Every kept file is still one of the history's.
    EXPECT_EQ(historyFileNames(dir.path()).size(), 3);
}

TEST(EarlierDataFile, AFolderThatRefusesTheRenameLeavesItAndSaysWhy)
{
    test::ScopedWorkDir dir;
    test::writeFile(dir.file("KX53Data.txt"), "2026/03/06 23:58:00 18.0 17.0\r\n");
    // Made after the file is written, because the folder is to refuse changes from here on.
    const test::RefusingFolder refusing(dir.path());
    if (!refusing.refuses())
        GTEST_SKIP() << "this file system lets the rename through";
    const EarlierDataFile kept = keepEarlierDataFile(QStringLiteral("./KX53Data.txt"));
    EXPECT_TRUE(kept.existed);
    // An earlier file that exists but has no kept name is how a caller recognises a failed rename;
    // the reason is in the problem text.
    EXPECT_TRUE(kept.keptAs.isEmpty());
    EXPECT_FALSE(kept.problem.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir.file("KX53Data.txt")));
    EXPECT_TRUE(
        earlierReadingsOverwrittenWarning(QStringLiteral("./KX53Data.txt"), kept.problem).contains(kept.problem));
}

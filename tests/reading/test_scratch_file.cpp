// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/ScratchFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kx53;

namespace {

void writeFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(QByteArray(bytes, 'x')), bytes);
}

} // namespace

// The last read's page goes, whatever its size, so that the next read starts
// a new file; what the operator put in its place instead stays.
TEST(ScratchFile, APlainFileGoesAndAnythingElseStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scratch = dir.filePath(QStringLiteral("TmpCopy.txt"));
    const QString other = dir.filePath(QStringLiteral("other.txt"));

    for (const qint64 bytes : {qint64(0), qint64(435), qint64(8) * 1024 * 1024}) {
        writeFile(scratch, bytes);
        discardScratchFile(scratch);
        EXPECT_FALSE(QFileInfo::exists(scratch)) << bytes << " bytes";
    }

    // A link to another file: neither the link nor the file it names is touched.
    writeFile(other, 2 * 1024 * 1024);
    ASSERT_TRUE(QFile::link(other, scratch));
    discardScratchFile(scratch);
    EXPECT_TRUE(QFileInfo(scratch).isSymLink());
    EXPECT_EQ(QFileInfo(other).size(), 2 * 1024 * 1024);
    ASSERT_TRUE(QFile::remove(scratch));

    // A second name for the same file: removing one would free nothing.
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(scratch).constData()), 0);
    discardScratchFile(scratch);
    EXPECT_TRUE(QFileInfo::exists(scratch));
    ASSERT_TRUE(QFile::remove(scratch));

    // A pipe: opening it must not wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(scratch).constData(), 0600), 0);
    discardScratchFile(scratch);
    EXPECT_TRUE(QFileInfo::exists(scratch));

    // Nothing there: nothing to do.
    ASSERT_TRUE(QFile::remove(scratch));
    discardScratchFile(scratch);
    EXPECT_FALSE(QFileInfo::exists(scratch));
}

namespace {

// Descriptors of this process still open on a removed file of that name.
int openRemoved(const QString& path)
{
    int n = 0;
    const QString removed = QFileInfo(path).absoluteFilePath() + QStringLiteral(" (deleted)");
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        n += fd.symLinkTarget() == removed || QFile::symLinkTarget(fd.absoluteFilePath()) == removed ? 1 : 0;
    return n;
}

} // namespace

// The blocks of the last read's page are freed away from the thread that
// reads, whatever its size: its name goes at once, its blocks once the
// freeing thread has closed it.
TEST(ScratchFile, ThePageIsFreedAwayFromTheReadsThreadWhateverItsSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scratch = dir.filePath(QStringLiteral("TmpCopy.txt"));
    BlockFreer freer(false);
    const std::vector<qint64> sizes{0, 435, 8 * 1024 * 1024};
    for (const qint64 bytes : sizes) {
        writeFile(scratch, bytes);
        discardScratchFile(scratch, freer);
        EXPECT_FALSE(QFileInfo::exists(scratch)) << bytes << " bytes";
    }
    EXPECT_EQ(freer.waiting(), int(sizes.size()));
    EXPECT_EQ(openRemoved(scratch), int(sizes.size())) << "each still open, for the freeing thread to close";
    freer.start();
    freer.drain();
    EXPECT_EQ(freer.waiting(), 0);
    EXPECT_EQ(openRemoved(scratch), 0);
}

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot be read)");
}

} // namespace

// Page after page, the copy holds the running read's bytes alone, as far as
// they came, whatever the page before left: looked at in the middle of a read
// (or after the program stopped in one) as well as after it. A page below a
// megabyte is emptied in the same file; one of a megabyte or more is taken
// out of the way, and one who had it open keeps reading it whole.
TEST(ScratchFile, EachReadLeavesItsOwnBytesAloneInTheCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scratch = dir.filePath(QStringLiteral("TmpCopy.txt"));
    struct Page {
        QByteArray bytes;
        qint64 written; // as far as it came before the read ended
    };
    const std::vector<Page> pages{
        {QByteArray(435, 'a'), 435}, {QByteArray(9000, 'c'), 9000},
        {QByteArray(435, 'd'), 435}, {QByteArray(5000, 'e'), 2000}, // cut short: only what arrived
        {QByteArray(), 0},           {QByteArray(2 * 1024 * 1024, 'b'), 2 * 1024 * 1024},
        {QByteArray(600, 'f'), 600},
    };
    QByteArray last;
    for (const Page& p : pages) {
        QFile earlier(scratch);
        const bool hadOne = earlier.open(QIODevice::ReadOnly);
        const bool large = last.size() >= ScratchFile::kEmptiedInPlaceBytes;
        const ino_t before = inodeOf(scratch);
        ScratchFile f(scratch, 1 << 30, 64);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(contentsOf(scratch), QByteArray()) << "a read's copy starts empty";
        const qint64 half = p.written / 2;
        ASSERT_EQ(f.write(p.bytes.left(half)), half);
        EXPECT_EQ(contentsOf(scratch), p.bytes.left(half)) << "in the middle of " << p.written << " bytes";
        ASSERT_EQ(f.write(p.bytes.mid(half, p.written - half)), p.written - half);
        f.close();
        EXPECT_EQ(contentsOf(scratch), p.bytes.left(p.written)) << p.written << " bytes";
        if (hadOne && large) {
            EXPECT_EQ(earlier.readAll(), last) << "the large copy open before the read";
        }
        if (hadOne) {
            EXPECT_EQ(inodeOf(scratch) == before, !large) << "after " << last.size() << " bytes";
        }
        last = p.bytes.left(p.written);
    }
}

// The freeing thread holds only so many descriptors: past that the reading
// thread closes them itself, so that a disk slower to free than the reads
// come never leaves the process without descriptors for its reads.
TEST(ScratchFile, TheFreeingThreadHoldsBoundedDescriptors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString scratch = dir.filePath(QStringLiteral("TmpCopy.txt"));
    BlockFreer freer(false);
    const int removed = BlockFreer::kMostWaiting + 20;
    for (int i = 0; i < removed; ++i) {
        writeFile(scratch, 100);
        discardScratchFile(scratch, freer);
    }
    EXPECT_EQ(freer.waiting(), BlockFreer::kMostWaiting);
    EXPECT_EQ(openRemoved(scratch), BlockFreer::kMostWaiting) << "the rest closed at once";
    freer.start();
    freer.drain();
    EXPECT_EQ(openRemoved(scratch), 0);
}

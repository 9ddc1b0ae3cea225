// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/ScratchFile.h"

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

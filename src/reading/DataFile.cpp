// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/DataFile.h"

#include "core/Failure.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kx53 {

QString dateTimeStamp(const QDateTime& local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return QString::number(d.year()).rightJustified(4, QLatin1Char('0')) + two(d.month()) + two(d.day()) + two(t.hour())
        + two(t.minute()) + two(t.second());
}

QString dataFileName(bool fixedName, const QString& stamp)
{
    if (fixedName)
        return QString::fromLatin1(kFixedDataFileName);
    // Twelve digits drop the seconds: 20240305070809 becomes ./KX53d202403050708.txt, so two
    // stamps from the same minute give the same name.
    return QStringLiteral("./KX53d") + stamp.left(12) + QStringLiteral(".txt");
}

RecordFile::~RecordFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RecordFile::open(const QString& path, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = qt_error_string(errno);
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_name = path;
    return true;
}

void RecordFile::write(const QString& record)
{
    const QByteArray bytes = record.toLatin1() + "\r\n";
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // A record cut short would run into the next one.
            if (done > 0) {
                const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
                if (end >= done && ::ftruncate(m_fd, end - done) == 0)
                    ::lseek(m_fd, end - done, SEEK_SET);
            }
            throw Failure(qt_error_string(error));
        }
        done += n;
    }
}

void RecordFile::close()
{
    if (m_fd < 0)
        return;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        throw Failure(qt_error_string(errno));
}

EarlierDataFile keepEarlierDataFile(const QString& path)
{
    EarlierDataFile result;
    const QFileInfo info(path);
    // Only a file holds readings; a folder or a device of that name is left to
    // the open, which says what is wrong with it.
    if (!info.isFile())
        return result;
    result.existed = true;
    const QString stem = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stamp = dateTimeStamp(info.lastModified());
    const QString folder = info.path();
    for (int n = 1; n < 1000; ++n) {
        const QString name
            = stem + QLatin1Char('-') + stamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + suffix;
        const QString target = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        // rename(2) itself, for the system's own words when the folder refuses;
        // the name was free a moment ago, and a Watcher owns its folder.
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0) {
            result.keptAs = target;
            return result;
        }
        const int error = errno;
        if (error == EEXIST)
            continue;
        result.problem = QString::fromLocal8Bit(std::strerror(error));
        return result;
    }
    result.problem = QStringLiteral("no free name to keep it under");
    return result;
}

QString earlierReadingsOverwrittenWarning(const QString& path, const QString& problem)
{
    // The two-argument arg() fills both places in one pass, so a %2 inside the path is not itself
    // replaced.
    return QStringLiteral("Warning: The readings of the earlier %1 were overwritten: it could not be kept under "
                          "another name (%2)")
        .arg(path, problem);
}

QString saveToFileHelp()
{
    const QStringList lines = {
        QStringLiteral("This is an inexpensive program. As such some"),
        QStringLiteral("shortcuts have been taken. One is"),
        QStringLiteral("the fact that only data captured during"),
        QStringLiteral("\"Read Repeatedly\" is written to the program's"),
        QStringLiteral("datafile. Another is that you get no choice of"),
        QStringLiteral("datafile name. It will be KX53<date/time>.txt"),
        QStringLiteral("and it will be in the same directory as the .exe file."),
        QString(),
        QStringLiteral("If you tick \"Fixed filename\" the file will be saved"),
        QStringLiteral("as KX53Data.txt. An old file of that name is not lost:"),
        QStringLiteral("it is first renamed KX53Data-<yyyymmddhhmmss>.txt,"),
        QStringLiteral("the time of its last change. (If it cannot be renamed"),
        QStringLiteral("it is overwritten, and a warning says so.)"),
        QString(),
        QStringLiteral("If you are not using a fixed filename, and you start"),
        QStringLiteral("\"Read Repeatedly\" twice within the same minute,"),
        QStringLiteral("the first file of data is kept the same way, under"),
        QStringLiteral("its own name with the time of its last change added."),
        QString(),
        QStringLiteral("You may or MAY NOT get away with running two or more instances"),
        QStringLiteral("of the program at the same time, as you might want to do if you"),
        QStringLiteral("are monitoring multiple sites... but you WILL have trouble"),
        QStringLiteral("if you try to save data from both the the same file!"),
    };
    // Lines are parted by a bare CR, without LF; the empty entries become blank lines between
    // paragraphs.
    return lines.join(QLatin1Char('\r'));
}

} // namespace kx53

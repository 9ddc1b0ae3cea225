// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kx53::test {

// Changes the surroundings a test runs in and puts them back in destructors, so a test that leaves
// early still cleans up. The working folder, the file size limit and the SIGXFSZ handler belong to
// the whole process, so guards of one kind must end in the reverse order of their making. Setup
// that fails throws, except in RefusingFolder, where refuses() tells whether it took effect.
ScopedWorkDir::ScopedWorkDir() : m_previous(QDir::currentPath())
{
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
        throw std::runtime_error("cannot enter a temporary working folder");
}

// Runs before m_dir is destroyed, so the process has left the folder by the time it is removed.
ScopedWorkDir::~ScopedWorkDir() { QDir::setCurrent(m_previous); }

FileSizeLimit::FileSizeLimit(quint64 bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_oldCurrent = limit.rlim_cur;
    // The signal would end the process; the failing write is what is wanted.
    m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; an unprivileged process could not raise the hard one again.
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot limit the size of files");
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_oldCurrent;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_oldSignal);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
}

RefusingFolder::RefusingFolder(const QString& path) : m_path(path)
{
    // Kept open until the destructor, which lifts the flag through the same descriptor.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The flags before the append-only bit is added, for the destructor to put back.
        m_flags = flags;
        flags |= FS_APPEND_FL;
        if (::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0) {
            m_appendOnly = true;
            return;
        }
    }
    // Reached when the folder cannot be opened or its flags cannot be read or set. Without write
    // permission its entries cannot be renamed or removed.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
}

RefusingFolder::~RefusingFolder()
{
    if (m_appendOnly)
        ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
    else
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RefusingFolder::refuses() const
{
    const QByteArray probe = QFile::encodeName(m_path + QStringLiteral("/kx53-rename-probe"));
    const QByteArray moved = QFile::encodeName(m_path + QStringLiteral("/kx53-rename-probe-moved"));
    // A file made for the probe stays behind in an append-only folder until it
    // is lifted; the folder is a test's scratch folder, removed whole after.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT, 0600);
    // A folder that takes no new file is counted as refusing without trying the rename.
    if (fd < 0)
        return true;
    ::close(fd);
    if (::rename(probe.constData(), moved.constData()) != 0)
        return true;
    ::rename(moved.constData(), probe.constData());
    return false;
}

} // namespace kx53::test

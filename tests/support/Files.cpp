// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace kx53::test {

// The old folder is noted before the body changes it. The current folder belongs to the whole
// process, so two of these objects must nest, not overlap.
ScopedWorkDir::ScopedWorkDir() : m_previous(QDir::currentPath())
{
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
        throw std::runtime_error("cannot enter a temporary working folder");
}

// This body runs before the members are destroyed, so the process has left the temporary folder by
// the time m_dir removes it.
ScopedWorkDir::~ScopedWorkDir() { QDir::setCurrent(m_previous); }

FileSizeLimit::FileSizeLimit(quint64 bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_oldCurrent = limit.rlim_cur;
    // The signal would end the process; the failing write is what is wanted.
    m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; with the hard limit unchanged, the destructor may raise it again
    // without privileges.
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
    // The signal's old handling returns last, once the low limit is gone.
    std::signal(SIGXFSZ, m_oldSignal);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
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

} // namespace kx53::test

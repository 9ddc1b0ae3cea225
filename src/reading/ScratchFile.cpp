// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/ScratchFile.h"

#include <QFile>

#include <algorithm>
#include <system_error>
#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kx53 {

BlockFreer& BlockFreer::shared()
{
    // Never destroyed: a read may discard its page while the program ends,
    // and the system frees what is left when it does.
    static BlockFreer* const freer = new BlockFreer;
    return *freer;
}

BlockFreer::BlockFreer(bool started)
{
    if (started)
        start();
}

BlockFreer::~BlockFreer()
{
    {
        const std::lock_guard lock(m_lock);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (const int fd : m_waiting)
        ::close(fd);
}

void BlockFreer::start()
{
    const std::lock_guard lock(m_lock);
    if (m_thread.joinable())
        return;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        m_noThread = true; // free() closes at once
    }
}

void BlockFreer::free(int fd)
{
    {
        const std::lock_guard lock(m_lock);
        if (!m_noThread && int(m_waiting.size()) + m_closing < kMostWaiting) {
            m_waiting.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    else
        m_wake.notify_one();
}

void BlockFreer::drain()
{
    std::unique_lock lock(m_lock);
    m_drained.wait(lock, [this] { return m_waiting.empty() && m_closing == 0; });
}

int BlockFreer::waiting() const
{
    const std::lock_guard lock(m_lock);
    return int(m_waiting.size()) + m_closing;
}

void BlockFreer::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
        if (m_ending)
            return;
        std::vector<int> batch;
        batch.swap(m_waiting);
        m_closing = int(batch.size());
        lock.unlock();
        for (const int fd : batch)
            ::close(fd);
        lock.lock();
        m_closing = 0;
        m_drained.notify_all();
    }
}

void discardScratchFile(const QString& path, BlockFreer& freer)
{
#if defined(Q_OS_UNIX)
    const QByteArray name = QFile::encodeName(path);
    // Not blocking on a pipe, not following a link.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::unlink(name.constData()) != 0) {
        ::close(fd);
        return;
    }
    // Whatever its size: on a file system that discards freed blocks, even
    // a page of a few hundred bytes waits for the disk when it is freed, and
    // a host of ten thousand sites frees a thousand a second.
    freer.free(fd);
#else
    Q_UNUSED(path);
    Q_UNUSED(freer);
#endif
}

ScratchFile::ScratchFile(const QString& name, qint64 limitBytes, qint64 headBytes)
    : m_name(name), m_limit(limitBytes), m_headLimit(headBytes)
{
}

ScratchFile::~ScratchFile() { close(); }

bool ScratchFile::openFile()
{
#if defined(Q_OS_UNIX)
    // Without waiting: a pipe in the scratch file's place that no one reads
    // would hold the read, and the event loop with it, until someone did.
    const int fd
        = ::open(QFile::encodeName(m_name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return false;
    // Writes wait as they always did: a pipe that is read is written whole.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    m_file.setFileName(m_name);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
#endif
}

bool ScratchFile::open(OpenMode mode)
{
    m_written = 0;
    m_head.clear();
    m_failure.clear();
    m_fileProblem.clear();
    // Emptied at every read before a byte of it is written: one who opens the
    // copy while a read runs, or finds it after the program was stopped in
    // the middle of one, sees this page as far as it came and no earlier
    // page's bytes past it. A page below a megabyte is emptied where it is
    // (O_TRUNC): a file made anew at every read, a thousand a second in a host
    // of ten thousand sites, has ext4 search the inodes it freed in the last
    // minute at each one, most of the fleet's CPU. A larger one is taken out
    // of the way, its blocks freed on the freeing thread.
#if defined(Q_OS_UNIX)
    struct stat st {};
    if (::lstat(QFile::encodeName(m_name).constData(), &st) == 0 && S_ISREG(st.st_mode)
        && st.st_size >= kEmptiedInPlaceBytes)
        discardScratchFile(m_name);
#else
    discardScratchFile(m_name);
#endif
    if (!openFile())
        m_fileProblem = QStringLiteral("Cannot create file ") + m_name;
    return QIODevice::open((mode & ~QIODevice::ReadOnly) | QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void ScratchFile::closeFile()
{
    if (!m_file.isOpen())
        return;
    m_file.close();
}

void ScratchFile::close()
{
    if (!isOpen())
        return;
    closeFile();
    QIODevice::close();
}

qint64 ScratchFile::readData(char*, qint64) { return -1; }

qint64 ScratchFile::writeData(const char* data, qint64 size)
{
    if (failed())
        return -1;
    if (size > m_limit - m_written) {
        m_failure = QStringLiteral("Read ended: the page passed the limit of %1 bytes for %2").arg(m_limit).arg(m_name);
        setErrorString(m_failure);
        return -1;
    }
    if (m_head.size() < m_headLimit)
        m_head.append(data, static_cast<qsizetype>(std::min(size, m_headLimit - m_head.size())));
    qint64 done = 0;
    while (m_file.isOpen() && done < size) {
        const qint64 n = m_file.write(data + done, size - done);
        if (n <= 0) {
            // What reached the disk stays as far as it goes; the rest of the
            // page is read in memory.
            m_fileProblem = QStringLiteral("Cannot write %1: %2").arg(m_name, m_file.errorString());
            closeFile();
            break;
        }
        done += n;
    }
    m_written += size;
    return size;
}

} // namespace kx53

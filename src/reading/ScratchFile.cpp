#include "reading/ScratchFile.h"

#include <QFile>

#include <system_error>
#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kx53 {

void discardScratchFile(const QString& path)
{
#if defined(Q_OS_UNIX)
    // Below this the blocks are freed at once: a thread costs more.
    constexpr off_t kFreedAtOnceBytes = 1024 * 1024;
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
    if (st.st_size < kFreedAtOnceBytes) {
        ::close(fd);
        return;
    }
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

} // namespace kx53

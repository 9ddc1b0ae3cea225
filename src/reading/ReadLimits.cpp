// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/ReadLimits.h"

#include <algorithm>

namespace kx53 {

int readTimeLimitMs(int limitMs, int intervalMs)
{
    if (intervalMs <= 0)
        return std::max(1, limitMs);
    return std::max(1, std::min(limitMs, intervalMs - intervalMs / 20));
}

QString readTimeLimitText(int limitMs)
{
    return QStringLiteral("Read ended: the page was not complete after %1 seconds")
        .arg(QString::number(limitMs / 1000.0));
}

ScratchFile::ScratchFile(const QString& name, qint64 limitBytes) : m_file(name), m_limit(limitBytes) {}

ScratchFile::~ScratchFile() { close(); }

bool ScratchFile::open(OpenMode mode)
{
    m_written = 0;
    m_failure.clear();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    return QIODevice::open((mode & ~QIODevice::ReadOnly) | QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void ScratchFile::close()
{
    if (!isOpen())
        return;
    m_file.close();
    QIODevice::close();
}

qint64 ScratchFile::readData(char*, qint64) { return -1; }

qint64 ScratchFile::writeData(const char* data, qint64 size)
{
    if (failed())
        return -1;
    if (size > m_limit - m_written) {
        m_failure = QStringLiteral("Read ended: the page passed the limit of %1 bytes for %2")
                        .arg(m_limit)
                        .arg(m_file.fileName());
        setErrorString(m_failure);
        return -1;
    }
    qint64 done = 0;
    while (done < size) {
        const qint64 n = m_file.write(data + done, size - done);
        if (n <= 0) {
            m_failure = QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
            setErrorString(m_failure);
            return -1;
        }
        done += n;
    }
    m_written += done;
    return done;
}

} // namespace kx53

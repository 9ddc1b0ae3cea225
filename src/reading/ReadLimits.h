// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bounds of one read, so that a peer that never stops sending can neither
// hold the read cycle past the next tick nor fill the disk.
#include <QFile>
#include <QIODevice>
#include <QString>

namespace kx53 {

// A read ends after this long at most, and never later than the reading
// interval allows.
constexpr int kReadTimeLimitMs = 5 * 60 * 1000;
// The scratch file never grows past this.
constexpr qint64 kScratchLimitBytes = qint64{256} * 1024 * 1024;

// The shorter of limitMs and the interval, less a twentieth of the interval,
// so that a read held to its limit has ended before the next tick is due
// (a tick that finds a read still waiting reads nothing).
int readTimeLimitMs(int limitMs, int intervalMs);

// What the warning and the activity log say when a read ran out of time.
QString readTimeLimitText(int limitMs);

// The scratch file, written through unbuffered, so that a full disk shows at
// the write that meets it; a write that would take the file past its limit is
// refused whole. Either ends the read: the HTTP client fails on a refused write.
class ScratchFile : public QIODevice {
public:
    ScratchFile(const QString& name, qint64 limitBytes);
    ~ScratchFile() override;

    // Creates the file anew and empty; false, with the file's own error, when it cannot be.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 size() const override { return m_written; }

    // True once a write was refused, by the disk or by the limit.
    bool failed() const { return !m_failure.isEmpty(); }
    // Which of the two, for the warning; empty while nothing was refused.
    QString failureText() const { return m_failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QFile m_file;
    qint64 m_limit;
    qint64 m_written = 0;
    QString m_failure;
};

} // namespace kx53

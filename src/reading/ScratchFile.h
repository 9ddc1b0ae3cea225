// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scratch file that receives each read's page.
#include <QFile>
#include <QIODevice>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kx53 {

// Takes the last read's scratch file out of the way before the next read
// writes its page, so that the next read creates the file afresh.
//
// Truncating the old file on the window's thread costs time in proportion to
// its size: the file system frees every block of a 60 MB page while the
// window waits, and a file truncated and written again is flushed to the disk
// when it is closed (ext4 takes it for a file being replaced). So the name is
// removed at once, which costs nothing, and the blocks are freed on a thread
// of their own when the last descriptor closes there.
//
// Leaves alone what is not a plain file of one name (a link the operator made,
// a pipe), which the caller then opens and truncates as before.
class BlockFreer;
void discardScratchFile(const QString& path, BlockFreer& freer);
inline void discardScratchFile(const QString& path);

// Closes the last descriptors of removed files, which frees their blocks, on
// a thread of its own, one after the other: freeing waits for the disk
// where the file system discards what it frees, and the thread that reads
// must not.
class BlockFreer {
public:
    // The one every read uses.
    static BlockFreer& shared();
    // Not started: the descriptors wait until start() (a test's view of them).
    explicit BlockFreer(bool started = true);
    ~BlockFreer(); // closes what still waits
    BlockFreer(const BlockFreer&) = delete;
    BlockFreer& operator=(const BlockFreer&) = delete;

    void start();
    // At most this many wait: past it free() closes on the caller's thread,
    // which then waits for the disk, rather than hold descriptors until the
    // process has none left for its reads.
    static constexpr int kMostWaiting = 256;

    // Takes the descriptor and closes it there (at once, where no thread can
    // be had or kMostWaiting already wait).
    void free(int fd);
    // Returns once every descriptor taken so far is closed; only once started.
    void drain();
    int waiting() const;

private:
    void run();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::vector<int> m_waiting;
    int m_closing = 0;
    bool m_noThread = false; // none could be made
    bool m_ending = false;
    std::thread m_thread;
};

inline void discardScratchFile(const QString& path) { discardScratchFile(path, BlockFreer::shared()); }

// The scratch file, written through unbuffered, so that a full disk shows at
// the write that meets it. The page's head, as much as the document pane
// holds, is kept in memory as well: the read is interpreted from there, so
// that a scratch file that cannot be created or written (a full disk, a
// read-only folder) costs the copy on disk, never the reading or its alarms.
// A write that would take the page past its limit is refused whole and ends
// the read: the HTTP client fails on a refused write.
class ScratchFile : public QIODevice {
public:
    // Below this the last read's file is emptied in place.
    static constexpr qint64 kEmptiedInPlaceBytes = 1024 * 1024;

    ScratchFile(const QString& name, qint64 limitBytes, qint64 headBytes);
    ~ScratchFile() override;

    // Opens the device, the file to be written from its start where it can
    // be; where it cannot, the page goes to memory alone and fileProblem()
    // says why. From then on the file holds this page alone, as far as it came.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 size() const override { return m_written; }

    // True once a write was refused by the limit.
    bool failed() const { return !m_failure.isEmpty(); }
    // Why, for the warning; empty while nothing was refused.
    QString failureText() const { return m_failure; }

    // Why the copy on disk is missing or incomplete; empty when it is whole.
    QString fileProblem() const { return m_fileProblem; }
    // The first headBytes of the page.
    const QByteArray& head() const { return m_head; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool openFile();
    void closeFile();

    QString m_name; // the file opened by its descriptor keeps no name
    QFile m_file;
    qint64 m_limit;
    qint64 m_headLimit;
    qint64 m_written = 0;
    QByteArray m_head;
    QString m_failure;
    QString m_fileProblem;
};

} // namespace kx53

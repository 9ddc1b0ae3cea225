// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scratch file that receives each read's page.
#include <QFile>
#include <QIODevice>
#include <QString>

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
void discardScratchFile(const QString& path);

// The scratch file, written through unbuffered, so that a full disk shows at
// the write that meets it. The page's head, as much as the document pane
// holds, is kept in memory as well: the read is interpreted from there, so
// that a scratch file that cannot be created or written (a full disk, a
// read-only folder) costs the copy on disk, never the reading or its alarms.
// A write that would take the page past its limit is refused whole and ends
// the read: the HTTP client fails on a refused write.
class ScratchFile : public QIODevice {
public:
    ScratchFile(const QString& name, qint64 limitBytes, qint64 headBytes);
    ~ScratchFile() override;

    // Opens the device, creating the file anew and empty where it can be;
    // where it cannot, the page goes to memory alone and fileProblem() says why.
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

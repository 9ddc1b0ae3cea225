// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files and folders for tests, without any widget.
#include "support/QtPrinters.h"
#include <QByteArray>
#include <QString>

#include <QTemporaryDir>

namespace kx53::test {

// Runs the test in a fresh, empty working folder and returns to the old one
// afterwards: the program names its files relative to the working folder.
class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// While it lives, no file of this process can grow past `bytes`, as on a
// nearly full disk: a write past it fails ("File too large").
class FileSizeLimit {
public:
    explicit FileSizeLimit(quint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    quint64 m_oldCurrent = 0;
    void (*m_oldSignal)(int) = nullptr;
};
// While it lives, files can be made and written in the folder but not renamed
// or removed: an append-only folder stops even root; without root, a folder
// without write permission does.
class RefusingFolder {
public:
    explicit RefusingFolder(const QString& path);
    ~RefusingFolder();
    RefusingFolder(const RefusingFolder&) = delete;
    RefusingFolder& operator=(const RefusingFolder&) = delete;
    // Whether a rename of a file in it really fails here (the file system may
    // know no append-only folders, and root ignores permissions).
    bool refuses() const;

private:
    QString m_path;
    int m_fd = -1;
    int m_flags = 0;
    bool m_appendOnly = false;
};

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace kx53::test

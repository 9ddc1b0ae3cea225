// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files and folders for tests, without any widget.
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
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace kx53::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who may work in a folder. A Watcher with a window writes the data file and
// the scratch copy of the page as it reads, rewrites the settings file when
// it closes and takes its trusted certificates only when it starts; the
// service writes the data file and the scratch copy but never the settings,
// and takes the certificates again at SIGHUP; the trust command writes the
// pin file beside the settings and nothing else. Two marks beside the
// settings file, each held while its holder lives, say who works there:
//   the settings mark (settings, pins): the window and the trust command;
//   the work mark (data file, scratch copy): the window and the service.
// A process that needs a mark a live process holds may not work in the
// folder. So one window or one service watches from a folder, the trust
// command waits for a window to close and for another trust command, and a
// service lets it add a certificate while it runs.
#include <QLockFile>
#include <QString>

#include <memory>

namespace kx53 {

enum class FolderUse { Window, Service, TrustCommand };

// The marks this process holds in a folder, or, refused, who holds them.
class FolderClaim {
public:
    // Refused, holder unknown: a claim not asked for.
    FolderClaim() = default;

    bool granted() const { return m_granted; }
    // When refused: the process that works in the folder, and as what.
    qint64 holderPid() const { return m_holderPid; }
    FolderUse holderUse() const { return m_holderUse; }
    // "a Watcher with a window (process 1234)", ...
    QString holderText() const;
    // One line: who works in which folder, "a Watcher with a window
    // (process 1234) works in /srv/site already".
    QString refusal() const;

private:
    friend FolderClaim claimFolder(const QString& settingsPath, FolderUse use);

    std::unique_ptr<QLockFile> m_settingsMark;
    std::unique_ptr<QLockFile> m_workMark;
    bool m_granted = false;
    qint64 m_holderPid = 0;
    FolderUse m_holderUse = FolderUse::Window;
    QString m_folder;
};

// The rule: the marks `use` needs in the folder of the settings file, taken,
// or the claim refused with its holder named. Marks left by a process that
// has ended are taken over. Taking a mark syncs it to disk, which on a busy
// disk takes a while: the window takes it on a thread of its own.
FolderClaim claimFolder(const QString& settingsPath, FolderUse use);

// Beside the settings file, hidden: ".KX53ini.txt.lock" and ".KX53work.lock".
QString settingsLockPath(const QString& settingsPath);
QString workLockPath(const QString& settingsPath);

} // namespace kx53

// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsLock.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <signal.h>
#include <sys/types.h>

namespace kx53 {

namespace {

// The mark taken, or null when a live process holds it (holderPid then names
// it). A mark left by a process that has ended is taken over.
std::unique_ptr<QLockFile> takeMark(const QString& path, qint64& holderPid)
{
    auto lock = std::make_unique<QLockFile>(path);
    // A Watcher runs for months: the age of its mark says nothing. Only the
    // death of the process that holds it frees it, checked here.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock->getLockInfo(&pid, &host, &application) && pid > 0
        && (host.isEmpty() || host == QSysInfo::machineHostName()) && ::kill(static_cast<pid_t>(pid), 0) != 0
        && errno == ESRCH) {
        lock->removeStaleLockFile();
        if (lock->tryLock(0))
            return lock;
    }
    holderPid = pid;
    return nullptr;
}

// Whether the mark at path names this process as its holder.
bool heldBy(const QString& path, qint64 pid)
{
    QLockFile mark(path);
    qint64 holder = 0;
    QString host;
    QString application;
    return mark.getLockInfo(&holder, &host, &application) && holder == pid;
}

} // namespace

QString settingsLockPath(const QString& settingsPath)
{
    const QFileInfo info(settingsPath);
    return QDir(info.absolutePath()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".lock"));
}

QString workLockPath(const QString& settingsPath)
{
    return QDir(QFileInfo(settingsPath).absolutePath()).filePath(QStringLiteral(".KX53work.lock"));
}

FolderClaim claimFolder(const QString& settingsPath, FolderUse use)
{
    FolderClaim claim;
    claim.m_folder = QDir::toNativeSeparators(QFileInfo(settingsPath).absolutePath());
    const QString settingsMark = settingsLockPath(settingsPath);
    const QString workMark = workLockPath(settingsPath);
    // The window takes the settings mark first: a work mark held without the
    // settings mark is then a service's, and a settings mark held without the
    // work mark a trust command's.
    if (use != FolderUse::Service) {
        claim.m_settingsMark = takeMark(settingsMark, claim.m_holderPid);
        if (!claim.m_settingsMark) {
            claim.m_holderUse = heldBy(workMark, claim.m_holderPid) ? FolderUse::Window : FolderUse::TrustCommand;
            return claim;
        }
    }
    if (use != FolderUse::TrustCommand) {
        claim.m_workMark = takeMark(workMark, claim.m_holderPid);
        if (!claim.m_workMark) {
            claim.m_settingsMark.reset();
            claim.m_holderUse = heldBy(settingsMark, claim.m_holderPid) ? FolderUse::Window : FolderUse::Service;
            return claim;
        }
    }
    claim.m_granted = true;
    return claim;
}

QString FolderClaim::holderText() const
{
    // A mark that cannot be read (its holder is writing it, or it was
    // damaged) is not taken over either.
    if (m_holderPid <= 0)
        return QStringLiteral("another Watcher (process unknown)");
    switch (m_holderUse) {
    case FolderUse::Window: return QStringLiteral("a Watcher with a window (process %1)").arg(m_holderPid);
    case FolderUse::Service: return QStringLiteral("the service kx53 --headless (process %1)").arg(m_holderPid);
    case FolderUse::TrustCommand: break;
    }
    return QStringLiteral("kx53 --trust-certificate (process %1)").arg(m_holderPid);
}

QString FolderClaim::refusal() const { return QStringLiteral("%1 works in %2 already").arg(holderText(), m_folder); }

} // namespace kx53

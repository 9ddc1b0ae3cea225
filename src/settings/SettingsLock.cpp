// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SettingsLock.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <signal.h>
#include <sys/types.h>

namespace kx53 {

QString settingsLockPath(const QString& settingsPath)
{
    const QFileInfo info(settingsPath);
    return QDir(info.absolutePath()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".lock"));
}

std::unique_ptr<QLockFile> lockSettingsFolder(const QString& settingsPath, qint64* holderPid)
{
    auto lock = std::make_unique<QLockFile>(settingsLockPath(settingsPath));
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
    if (holderPid)
        *holderPid = pid;
    return nullptr;
}

} // namespace kx53

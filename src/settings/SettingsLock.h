// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mark a Watcher with a window leaves in its folder while it runs: it
// rewrites the settings file when it closes, so nothing else may change that
// file under it. The service without a window writes no settings and takes
// no mark.
#include <QLockFile>
#include <QString>

#include <memory>

namespace kx53 {

// Beside the settings file, hidden.
QString settingsLockPath(const QString& settingsPath);

// The mark taken, or null when a live process holds it (holderPid then names
// it). A mark left by a process that has ended is taken over.
std::unique_ptr<QLockFile> lockSettingsFolder(const QString& settingsPath, qint64* holderPid = nullptr);

} // namespace kx53

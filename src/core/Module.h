// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Code over a library that a Watcher may never need (libcurl for the alerts,
// OpenSSL for a secured listener, the chart library for the history) lives
// in a module, loaded when it is first asked for, so that a start pays
// nothing for the library and a run that never uses it never maps it. A
// module's code registers itself with the program as it is loaded; a program
// or a test that links the code in has it registered from the start.
#include <QString>
#include <QStringList>

#include <functional>

namespace kx53 {

// Where module `fileName` is looked for: beside the program, then in the
// program's library folder.
QStringList modulePaths(const QString& fileName);

// Loads the first of `paths` that exists, for the rest of the run (a
// module's code must not go while its objects live), unless `registered()`
// holds already; afterwards it must hold. Throws Failure with the reason,
// in a few words, when it does not: the module not found (`fileName` named
// with where it was looked for), not loadable (the loader's reason), or
// loaded without registering (it "holds no `what`").
void loadModule(const QString& fileName, const QStringList& paths, const std::function<bool()>& registered,
                const QString& what);

} // namespace kx53

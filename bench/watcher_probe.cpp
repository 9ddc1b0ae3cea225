// SPDX-License-Identifier: GPL-3.0-or-later
// The Watcher exactly as its own entry runs it, with the start-up probe
// watching from outside.
#include "FirstPaintProbe.h"
#include "app/Watcher.h"

#include <QCoreApplication>

static void installProbe() { kx53::bench::installFirstPaintProbe(); }
Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char** argv) { return kx53::runWatcher(argc, argv); }

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Watcher.h"

// Passes the arguments to runWatcher and returns its exit status.
int main(int argc, char** argv) { return kx53::runWatcher(argc, argv); }

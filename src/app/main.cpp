#include "app/Watcher.h"

int main(int argc, char** argv) { return kx53::runWatcher(argc, argv); }

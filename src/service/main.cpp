// SPDX-License-Identifier: GPL-3.0-or-later
// The service as a program of its own: `kx53 --headless` hands over to it, so
// that a service's memory holds none of the window's libraries.
#include "service/Service.h"

int main(int argc, char** argv) { return kx53::runService(argc, argv); }

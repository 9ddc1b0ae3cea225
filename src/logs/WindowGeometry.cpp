// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/WindowGeometry.h"

// Shared geometry storage, which each log window holds by reference.
kx53::WindowGeometry WarnWinGeometry;
kx53::WindowGeometry AlarmWinGeometry;

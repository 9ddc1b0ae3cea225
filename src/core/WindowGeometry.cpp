// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/WindowGeometry.h"

// Process-wide geometries, all zero until something fills them in.
kx53::WindowGeometry WarnWinGeometry;
kx53::WindowGeometry AlarmWinGeometry;

#include "logs/WindowGeometry.h"

kx53::WindowGeometry WarnWinGeometry;
kx53::WindowGeometry AlarmWinGeometry;

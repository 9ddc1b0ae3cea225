// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a log window stands, kept outside the window so that the settings
// file can fill it before the window exists and save it after it has closed.
// Top and left are the outer corner on the screen; width and height the
// outer size, frame included.
#include <cstdint>

namespace kx53 {

struct WindowGeometry {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

} // namespace kx53

extern kx53::WindowGeometry WarnWinGeometry;
extern kx53::WindowGeometry AlarmWinGeometry;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The first text a Qt program measures waits for the font configuration to be
// read: every configuration file parsed and every font cache loaded, several
// milliseconds on a bare desktop and more with many fonts installed. Started
// before the application object, a helper thread reads it while that object
// connects to the display, and the window's first text finds it ready.
#include <thread>

namespace kx53 {

class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread m_thread;
};

} // namespace kx53

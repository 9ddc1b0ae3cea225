// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/FontWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace kx53 {

FontWarmUp::FontWarmUp()
{
    // The configuration is the library's process-wide default, which Qt's font
    // database takes as it finds it. Should Qt ask for it while this thread is
    // still reading, the library reads it for Qt too and keeps one of the two.
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: Qt reads the configuration itself, as it would.
    }
}

FontWarmUp::~FontWarmUp()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace kx53

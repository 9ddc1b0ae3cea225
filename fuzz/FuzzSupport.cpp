// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTargets.h"

namespace kx53::fuzz {

// Never returns: the CheckFailure it throws unwinds the target up to LLVMFuzzerTestOneInput, which
// prints it and aborts.
void checkFailed(const char* condition, const char* file, int line, const std::string& detail)
{
    // Gives "a.cpp:12: n > 0 -- detail"; an empty detail drops the " -- " too.
    throw CheckFailure(std::string(file) + ':' + std::to_string(line) + ": " + condition
                       + (detail.empty() ? std::string() : " -- " + detail));
}

} // namespace kx53::fuzz

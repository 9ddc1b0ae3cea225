// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry for one target; KX53_FUZZ_TARGET names its function.
#include "FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        return kx53::fuzz::KX53_FUZZ_TARGET(data, size);
    } catch (const kx53::fuzz::CheckFailure& e) {
        // An abort is what libFuzzer records as a crash, with this input saved.
        std::fprintf(stderr, "property broken: %s\n", e.what());
        std::abort();
    }
}

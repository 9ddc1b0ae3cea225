// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Knobs a target needs besides its input (a watched channel, a header limit,
// where a reply is cut into pieces) are drawn from a hash of the input, so
// that every seed stays a plain page, file or reply a person can read.
#include <cstddef>
#include <cstdint>

namespace kx53::fuzz {

class InputDraws {
public:
    InputDraws(const std::uint8_t* data, std::size_t size)
    {
        std::uint64_t h = 14695981039346656037ull; // FNV-1a
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 1099511628211ull;
        m_state = h;
    }

    std::uint64_t next()
    {
        // splitmix64: well spread even for hashes of nearly equal inputs.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In 0..bound-1; bound > 0.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

private:
    std::uint64_t m_state;
};

} // namespace kx53::fuzz

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The temperatures of one reading, one per sensor. Sensors are numbered from
// 1 to 7 everywhere the operator sees them (labels, the watched-sensor spinner,
// the settings file), so the accessor is 1-based too.
#include <QtGlobal>

#include <array>

namespace kx53 {

// Marks a sensor for which the page gave no reading. Compared exactly.
inline constexpr float kNoReading = -999.0f;

struct Ttures {
    static constexpr int kCount = 7;

    // Zero until the first page has been parsed.
    std::array<float, kCount> values{};

    static constexpr bool isSensor(int sensor) { return sensor >= 1 && sensor <= kCount; }

    float& operator[](int sensor)
    {
        Q_ASSERT(isSensor(sensor));
        return values[static_cast<std::size_t>(sensor - 1)];
    }
    float operator[](int sensor) const
    {
        Q_ASSERT(isSensor(sensor));
        return values[static_cast<std::size_t>(sensor - 1)];
    }

    void fill(float value) { values.fill(value); }

    bool operator==(const Ttures&) const = default;
};

} // namespace kx53

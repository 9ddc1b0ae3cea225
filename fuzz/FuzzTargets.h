// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The entry functions of the fuzz targets. Each takes one input as libFuzzer
// hands it over and returns 0; a broken property throws CheckFailure, which
// the libFuzzer entry turns into a crash and the seed replay into a test
// failure naming the input file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kx53::fuzz {

class CheckFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void checkFailed(const char* condition, const char* file, int line, const std::string& detail);

// A whole status page: its lines, the date-time and temperature lines, the
// record line and both alarm rules.
int fuzzStatusPage(const std::uint8_t* data, std::size_t size);
// A whole settings file: read at start-up, then written on close and on
// destruction, each written value read back.
int fuzzSettingsFile(const std::uint8_t* data, std::size_t size);
// The bytes a server sends, fed to the reply parser in pieces.
int fuzzHttpReply(const std::uint8_t* data, std::size_t size);

} // namespace kx53::fuzz

#define KX53_FUZZ_CHECK(condition, detail)                                                                             \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::kx53::fuzz::checkFailed(#condition, __FILE__, __LINE__, (detail));                                       \
    } while (false)

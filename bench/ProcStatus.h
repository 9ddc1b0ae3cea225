// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the kernel and the allocator say about this process's memory. Kept
// free of anything but the C++ library so that the minimal comparison
// program pays for nothing the Watcher does not.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>

namespace kx53::bench {

struct ProcMemory {
    std::int64_t rssKiB = -1;  // resident now
    std::int64_t hwmKiB = -1;  // resident at its highest so far
    std::int64_t anonKiB = -1; // of rssKiB: private memory (heap, stacks, buffers)
    std::int64_t fileKiB = -1; // of rssKiB: pages of mapped files, shared libraries' code above all
};

inline ProcMemory procMemory()
{
    ProcMemory m;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:")
            status >> m.rssKiB;
        else if (key == "VmHWM:")
            status >> m.hwmKiB;
        else if (key == "RssAnon:")
            status >> m.anonKiB;
        else if (key == "RssFile:")
            status >> m.fileKiB;
        std::getline(status, key);
    }
    return m;
}

// Bytes the allocator has handed out and not yet had back. Unlike the
// resident size it falls as soon as something is freed, so a slow leak shows
// in it long before pages stop being reused.
inline std::int64_t heapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// CPU time this process has used, and a steady wall clock, in microseconds.
inline std::int64_t cpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

inline std::int64_t wallMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace kx53::bench

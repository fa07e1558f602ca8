#pragma once
// Processor and memory facts of this machine.

#include <cstdint>
#include <optional>

namespace ovx::platform {

struct CpuCounts {
    int physical = 0;  // cores; 0 when it cannot be told
    int logical = 0;   // hardware threads online; 0 when it cannot be told
};
CpuCounts cpu_counts();

// Processor load in percent over all processors. interval_s > 0 samples for
// that long (blocking); 0 compares with the previous call (0.0 on the first).
// Empty when /proc/stat cannot be read.
std::optional<double> cpu_percent(double interval_s = 0.0);

struct MemoryInfo {
    std::uint64_t total = 0;      // bytes
    std::uint64_t available = 0;  // bytes that can be had without swapping
};
std::optional<MemoryInfo> memory_info();

}  // namespace ovx::platform

#pragma once
// Processor and memory facts of this machine.

#include <sys/types.h>

#include <chrono>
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

// Processor time of the whole machine in clock ticks, summed over all
// processors: busy (everything but idle and waiting for the disk) and total.
struct MachineTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};
std::optional<MachineTicks> machine_ticks();

// Processor time in clock ticks of a process and of everything it started:
// its own, what its reaped children used, and that of every descendant still
// there (one that has ended but is not yet reaped included). Empty when the
// process's own record cannot be read.
std::optional<std::uint64_t> tree_ticks(pid_t pid);

// The share of the machine's processor time, in percent, that everything but
// one process tree used between two readings: the machine's busy time less
// the tree's, over the machine's total. 0..100.
double others_percent(const MachineTicks& a, const MachineTicks& b, std::uint64_t tree_a, std::uint64_t tree_b);

// Reads the load of everything but this program and its children since its
// previous reading (0.0 on the first). A reading sooner than `min_window`
// after the last measured one repeats that value: over a few milliseconds the
// tick counts say nothing.
class OthersLoad {
public:
    explicit OthersLoad(std::chrono::milliseconds min_window = std::chrono::milliseconds(100));
    std::optional<double> read();

private:
    std::chrono::milliseconds min_window_;
    std::optional<MachineTicks> machine_;
    std::uint64_t tree_ = 0;
    std::chrono::steady_clock::time_point at_{};
    double last_ = 0.0;
};

// Processor time this process has used so far, all its threads together
// (ended ones included), in seconds; 0 when it cannot be read.
double process_cpu_seconds();

struct MemoryInfo {
    std::uint64_t total = 0;      // bytes
    std::uint64_t available = 0;  // bytes that can be had without swapping
};
std::optional<MemoryInfo> memory_info();

}  // namespace ovx::platform

#pragma once
// File stamps (size and modification time) with a short process-wide memo, so
// one analysis pass that meets a clip several times asks the file system once.

#include <QString>

#include <functional>
#include <optional>

namespace ovx::core {

struct FileStat {
    long long size = 0;      // bytes
    long long mtime_s = 0;   // whole seconds, truncated toward zero
    long long mtime_ns = 0;  // nanoseconds since the epoch
    bool operator==(const FileStat&) const = default;
};

// The stamp of `path` (symbolic links followed), or empty when the file cannot
// be examined. An answer younger than 1.5 s is given again from the memo,
// an empty one included. Never throws; safe on any thread.
std::optional<FileStat> fast_stat(const QString& path);

namespace detail {

inline constexpr double STAT_TTL = 1.5;
inline constexpr std::size_t STAT_MEMO_MAX = 20000;
inline constexpr std::size_t STAT_MEMO_TRIM = 5000;

// Test seams: the wall clock the memo reads (seconds since the epoch; empty
// restores the real clock), how many file-system queries it made, its size,
// and a full reset.
void set_stat_clock(std::function<double()> clock);
long long stat_query_count();
std::size_t stat_memo_size();
void clear_stat_memo();

}  // namespace detail

}  // namespace ovx::core

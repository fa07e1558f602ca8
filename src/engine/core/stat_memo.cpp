/*
 * Answers file stamps from a memo shared by the process. fast_stat looks under the lock, releases
 * it for the file-system query, then locks again to store the answer. Threads missing the same
 * path together may therefore each query it. The map and the insertion list must hold the same
 * keys, so they are trimmed and cleared together.
 */
#include "engine/core/stat_memo.h"

#include "common/threads.h"
#include "platform/file_stamp.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <unordered_map>

namespace ovx::core {

namespace {

struct MemoEntry {
    double at = 0.0;
    std::optional<FileStat> stamp;
};

// Keys in first-insertion order, so a trim drops the oldest; each map
// operation is done under the lock, never the file-system query.
struct StatMemo {
    std::mutex mu;
    std::list<QString> order;
    std::unordered_map<QString, MemoEntry> map;
    std::function<double()> clock;
    std::atomic<long long> queries{0};
};

StatMemo& memo()
{
    static StatMemo m;
    return m;
}

double wall_now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::optional<FileStat> query(const QString& path)
{
    const auto stamp = platform::file_stamp(path);
    if (!stamp)
        return std::nullopt;
    FileStat s;
    s.size = stamp->size;
    s.mtime_ns = stamp->mtime_ns;
    // Whole seconds of the fractional time, truncated toward zero.
    s.mtime_s = stamp->mtime_ns / 1000000000LL;
    return s;
}

}  // namespace

std::optional<FileStat> fast_stat(const QString& path)
{
    StatMemo& m = memo();
    double now;
    {
        std::lock_guard lock(m.mu);
        // Read before the query, so an entry's age includes the time its query took.
        now = m.clock ? m.clock() : wall_now();
        const auto it = m.map.find(path);
        if (it != m.map.end() && now - it->second.at < detail::STAT_TTL)
            return it->second.stamp;
    }
    std::optional<FileStat> result;
    try {
        ++m.queries;
        result = query(path);
    } catch (...) {
        // A query that throws is kept as an empty answer, like a file that cannot be examined.
        result = std::nullopt;
    }
    // Out of memory while storing: the answer stands without a memo.
    quietly([&] {
        std::lock_guard lock(m.mu);
        // At 20001 entries the oldest 5000 go, leaving 15001 before the new one is added.
        if (m.map.size() > detail::STAT_MEMO_MAX) {
            for (std::size_t i = 0; i < detail::STAT_MEMO_TRIM && !m.order.empty(); ++i) {
                m.map.erase(m.order.front());
                m.order.pop_front();
            }
        }
        const auto it = m.map.find(path);
        if (it != m.map.end()) {
            // A refreshed key keeps its place in the list; adding it again would leave a duplicate
            // there.
            it->second.at = now;
            it->second.stamp = result;
        } else {
            m.order.push_back(path);
            m.map.emplace(path, MemoEntry{now, result});
        }
    });
    return result;
}

namespace detail {

void set_stat_clock(std::function<double()> clock)
{
    std::lock_guard lock(memo().mu);
    memo().clock = std::move(clock);
}

long long stat_query_count()
{
    return memo().queries.load();
}

std::size_t stat_memo_size()
{
    std::lock_guard lock(memo().mu);
    return memo().map.size();
}

void clear_stat_memo()
{
    std::lock_guard lock(memo().mu);
    memo().map.clear();
    memo().order.clear();
}

}  // namespace detail

}  // namespace ovx::core

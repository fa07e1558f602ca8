#pragma once
// The in-memory caches of the clip probes: bounded maps kept in the order in
// which keys were first stored, which drop their earliest quarter when full.
// Each call takes the cache's own lock for that one operation only; nothing
// here is ever held across a child process run.

#include "platform/file_stamp.h"

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace ovx::dedup {

// A clip's version (platform/file_stamp.h): what the cache keys carry.
using platform::FileStamp;
using platform::file_stamp;

// Cache key: a path text, a flag and the file's stamp.
struct FileKey {
    QString path;
    bool deep = false;
    qint64 mtime_ns = 0;
    qint64 size = 0;

    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    size_t operator()(const FileKey& k) const noexcept
    {
        size_t h = qHash(k.path);
        h = h * 1000003u ^ std::hash<qint64>()(k.mtime_ns);
        h = h * 1000003u ^ std::hash<qint64>()(k.size);
        return h * 2u + (k.deep ? 1u : 0u);
    }
};

// A bounded map in insertion order. `max` entries at most before a store: a
// store into a map holding `max` or more entries first removes the
// max(1, max / 4) keys stored earliest. Storing a key already present keeps its
// place and takes the new value. Values go in and come out as copies.
template <class V>
class InsertionCache {
public:
    explicit InsertionCache(size_t max) : max_(max) {}

    std::optional<V> get(const FileKey& k) const
    {
        std::lock_guard lk(mu_);
        auto it = index_.find(k);
        if (it == index_.end())
            return std::nullopt;
        return it->second->second;
    }

    // Runs `on_hit` under the lock when the key is present (hit counters).
    template <class F>
    std::optional<V> get(const FileKey& k, F&& on_hit) const
    {
        std::lock_guard lk(mu_);
        auto it = index_.find(k);
        if (it == index_.end())
            return std::nullopt;
        on_hit();
        return it->second->second;
    }

    void put(const FileKey& k, const V& v)
    {
        std::lock_guard lk(mu_);
        put_locked(k, v);
    }

    template <class F>
    void put(const FileKey& k, const V& v, F&& on_store)
    {
        std::lock_guard lk(mu_);
        on_store();
        put_locked(k, v);
    }

    size_t size() const
    {
        std::lock_guard lk(mu_);
        return order_.size();
    }

    void clear()
    {
        clear([] {});
    }

    // Empties the cache and runs f under the same lock (counters reset).
    template <class F>
    void clear(F&& f)
    {
        std::lock_guard lk(mu_);
        order_.clear();
        index_.clear();
        f();
    }

    // Runs f under the cache's lock (statistics read together with the size).
    template <class F>
    auto locked(F&& f) const
    {
        std::lock_guard lk(mu_);
        return f(order_.size());
    }

    size_t max() const { return max_; }
    size_t evict_count() const { return max_ / 4 > 0 ? max_ / 4 : 1; }

private:
    void put_locked(const FileKey& k, const V& v)
    {
        if (order_.size() >= max_) {
            size_t n = evict_count();
            while (n-- > 0 && !order_.empty()) {
                index_.erase(order_.front().first);
                order_.pop_front();
            }
        }
        auto it = index_.find(k);
        if (it != index_.end()) {
            it->second->second = v;
            return;
        }
        order_.emplace_back(k, v);
        index_.emplace(k, std::prev(order_.end()));
    }

    const size_t max_;
    mutable std::mutex mu_;
    std::list<std::pair<FileKey, V>> order_;
    std::unordered_map<FileKey, typename std::list<std::pair<FileKey, V>>::iterator, FileKeyHash> index_;
};

}  // namespace ovx::dedup

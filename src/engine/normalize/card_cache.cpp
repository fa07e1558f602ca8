#include "engine/normalize/card_cache.h"

#include "common/threads.h"
#include "common/values.h"

#include <atomic>
#include <vector>

namespace ovx::normalize {

namespace {

std::atomic<std::shared_ptr<const CardCacheMap>>& current()
{
    static std::atomic<std::shared_ptr<const CardCacheMap>> m{std::make_shared<const CardCacheMap>()};
    return m;
}

void absorb(CardCacheMap& out, const Json& cache)
{
    if (!cache.is_object() || member(cache, "_v") != Json(CARD_SIG_VERSION))
        return;
    const Json& items = member(cache, "items");
    if (is_empty(items))
        return;
    if (!items.is_object())
        throw ValueError("a card cache's items are not a map");
    const Json& extra = member(cache, "extra");
    for (auto it = items.begin(); it != items.end(); ++it) {
        // A pair that cannot be read is skipped alone.
        quietly([&] {
            const std::string& k = it.key();
            const std::size_t bar = k.rfind('|');
            if (bar == std::string::npos)
                return;
            static const Json none;
            const Json& e = is_empty(extra) ? none : extra.at(k);
            const Json& sig = it.value();
            if (!e.is_array() || e.size() < 3 || !sig.is_array() || sig.size() < 13)
                return;
            const std::optional<long long> sz = int_of(Json(k.substr(bar + 1)));
            if (!sz)
                return;
            CardCacheEntry entry;
            entry.sz = *sz;
            entry.mt = is_empty(e[2]) ? 0 : require_int(e[2], "mtime");
            entry.sig = sig;
            entry.extra = e;
            out.insert_or_assign(qs(k.substr(0, bar)) + QLatin1Char('|') + QString::number(*sz), std::move(entry));
        });
    }
}

long long install(CardCacheMap&& m)
{
    auto made = std::make_shared<const CardCacheMap>(std::move(m));
    const auto n = static_cast<long long>(made->size());
    current().store(std::move(made));
    return n;
}

}  // namespace

long long set_card_caches(std::span<const Json* const> caches)
{
    CardCacheMap m;
    for (const Json* c : caches)
        if (c)
            absorb(m, *c);
    return install(std::move(m));
}

long long set_card_caches(const Json& caches)
{
    std::vector<const Json*> list;
    if (caches.is_array())
        for (const Json& c : caches)
            list.push_back(&c);
    return set_card_caches(std::span<const Json* const>(list));
}

std::shared_ptr<const CardCacheMap> card_caches()
{
    return current().load();
}

std::optional<CardCacheEntry> card_cache_entry(const QString& key)
{
    const auto m = card_caches();
    const auto it = m->find(key);
    if (it == m->end())
        return std::nullopt;
    return it->second;
}

}  // namespace ovx::normalize

/*
 * Builds the key under which a clip's cache entries are kept, from its name and byte size, and
 * checks how deep a stored value nests before handing back a copy.
 */
#include "engine/dedup_engine/analysis/sig_cache.h"

#include "common/formatting.h"
#include "common/values.h"
#include "engine/core/stat_memo.h"

namespace ovx::dedup {

std::optional<QString> _sig_cache_key(const QString& path, const QString& rel)
{
    try {
        const auto st = core::fast_stat(path);
        if (!st)
            return std::nullopt;
        const QString name = rel.isEmpty() ? base_name(path) : rel;
        return name + QLatin1Char('|') + QString::number(st->size);
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

void check_depth(const Json& v, int depth)
{
    if (!v.is_array())
        return;
    // The outermost list has depth 0, so 16 nested lists pass and a 17th throws, which also bounds
    // this recursion.
    if (depth >= detail::THAW_MAX_DEPTH)
        throw ValueError("stored value nested too deeply");
    for (const Json& e : v)
        check_depth(e, depth + 1);
}

}  // namespace

Json _thaw(const Json& v)
{
    check_depth(v, 0);
    return v;
}

}  // namespace ovx::dedup

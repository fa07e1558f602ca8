#pragma once
// Stand-in for the clip use-count store's services until that store lands on
// this branch; removed when it does.

#include "engine/mix_engine/mix_values.h"

#include <QStringList>

namespace ovx::mix {

inline long long _used_n(const Json& v)
{
    if (v.is_object())
        return int_or_falsy(member(v, "n"), 0, "n");
    return int_or_falsy(v, 0, "n");
}

inline Json load_used()
{
    return Json::object();
}

inline long long track_usable_count(const QStringList& clips, long long use_count, const Json& used)
{
    if (use_count <= 0)
        return clips.size();
    long long n = 0;
    for (const QString& c : clips) {
        const Json& v = member(used, c.toStdString().c_str());
        if (_used_n(v) < use_count)
            ++n;
    }
    return n;
}

inline void _used_flush() {}

}  // namespace ovx::mix

#include "engine/mix_engine/worker/worker_args.h"

#include "common/text_forms.h"
#include "engine/mix_engine/mix_values.h"

#include <algorithm>

namespace ovx::mix {

long long worker_parallel(const Json& parallel, platform::CpuCounts cpus)
{
    const long long requested = whole_or(parallel, DEFAULT_JOBS, "parallel");
    const int basis = cpus.physical > 0 ? cpus.physical : cpus.logical > 0 ? cpus.logical : 4;
    const long long cap = std::max(1, basis - 1);
    return std::max(1LL, std::min(requested, cap));
}

QString worker_text_id(const Json& v)
{
    return text_or_empty(v);
}

QSet<QString> worker_excluded(const QStringList& given)
{
    QSet<QString> out;
    for (const QString& e : given) {
        const QString s = textform::strip(e);
        if (!s.isEmpty())
            out.insert(s);
    }
    return out;
}

Json worker_param_cache(const Json& v)
{
    return v.is_object() ? v : Json();
}

Json worker_out_bitrate(const Json& v)
{
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()))
        return "small";
    return v;
}

}  // namespace ovx::mix

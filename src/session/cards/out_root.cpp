// A card's output root.
#include "session/cards/out_root.h"

#include "common/pytext.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"

namespace ovx {

namespace {

QString trimmed_text(const Json& v)
{
    return py::strip(mix::text_of(v));
}

}  // namespace

QString resolve_out_root_from(const Json& data, const OutRootWindow* app, const QString& grp)
{
    if (!data.is_object())
        return {};
    if (app && mix::text_of(member(data, "dedup_mode")) == QLatin1String("final"))
        return py::strip(app->final_out_root);
    const Json& by_group = member(data, "out_dir_by_group");
    if (by_group.is_object()) {
        const auto it = by_group.find(u8(grp));
        if (it != by_group.end()) {
            const QString r = trimmed_text(*it);
            if (!r.isEmpty())
                return r;
        }
    }
    const QString own = trimmed_text(member(data, "out_dir"));
    if (!own.isEmpty())
        return own;
    if (app) {
        QString r;
        quietly([&] {
            if (!grp.isEmpty())
                r = app->group_dir ? py::strip(app->group_dir(grp, QStringLiteral("mix"))) : QString();
            else
                r = py::strip(app->output_root);
        });
        if (!r.isEmpty())
            return r;
    }
    return {};
}

}  // namespace ovx

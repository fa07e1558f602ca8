// A card's output root.
#include "session/cards/out_root.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/model/card.h"

namespace ovx {

namespace {

QString trimmed_text(const Json& v)
{
    return textform::strip(value_text(v));
}

}  // namespace

QString resolve_out_root_from(const Json& data, const OutRootWindow* app, const QString& grp)
{
    if (!data.is_object())
        return {};
    const model::CardView card(data);
    if (app && value_text(card.dedup_mode_value()) == QLatin1String("final"))
        return textform::strip(app->final_out_root);
    const Json& by_group = card.out_dir_by_group_value();
    if (by_group.is_object()) {
        const auto it = by_group.find(u8(grp));
        if (it != by_group.end()) {
            // A folder that is blank after trimming counts as unset, so a group entry of "  "
            // falls through to the card's own out_dir instead of ending the search.
            const QString r = trimmed_text(*it);
            if (!r.isEmpty())
                return r;
        }
    }
    const QString own = trimmed_text(card.out_dir_value());
    if (!own.isEmpty())
        return own;
    if (app) {
        QString r;
        quietly([&] {
            // A named group does not fall back to output_root: when its mix folder is empty, r
            // stays empty and so does the result. group_dir is tested first because calling an
            // empty std::function throws.
            if (!grp.isEmpty())
                r = app->group_dir ? textform::strip(app->group_dir(grp, QStringLiteral("mix"))) : QString();
            else
                r = textform::strip(app->output_root);
        });
        if (!r.isEmpty())
            return r;
    }
    return {};
}

QString run_batch_dir(const Json& data, const QString& root)
{
    const model::CardView view(data);
    // The suffix is trimmed here, while the product is handed on as stored, so blanks around a
    // product name reach _batch_dir_of.
    return _batch_dir_of(root, value_text_or_empty(view.product_value()),
                         textform::strip(value_text_or_empty(view.folder_suffix_value())));
}

}  // namespace ovx

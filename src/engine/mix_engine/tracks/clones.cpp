/*
 * Looks for a clone's source in three passes, from strongest evidence to weakest: folder, clip
 * names, name. The first pass with any match settles the verdict, even when that verdict is
 * ambiguous, so a weaker pass never overrules a stronger one. The Json overload turns its lists
 * into record pointers and hands them to the pointer overload, which does the search. Nothing here
 * changes a track; the caller gets a pointer to the found record and has to store the outcome
 * itself.
 */
#include "engine/mix_engine/tracks/clones.h"

#include "common/text_forms.h"
#include "engine/model/track.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"

namespace ovx::mix {

namespace {

// The loop must bind by reference: the pointers lead into `list` itself and become the result's
// `hit`, so a copied element would leave them dangling.
std::vector<const Json*> maps_of(const Json& list)
{
    std::vector<const Json*> out;
    if (list.is_array())
        for (const Json& e : list)
            if (e.is_object())
                out.push_back(&e);
    return out;
}

// Drops null pointers too, which lets the passes dereference every record unchecked.
std::vector<const Json*> only_maps(const std::vector<const Json*>& list)
{
    std::vector<const Json*> out;
    for (const Json* e : list)
        if (e && e->is_object())
            out.push_back(e);
    return out;
}

// An empty `want` is held by every track, so the caller must rule that out first.
bool holds_all(const QSet<QString>& have, const QSet<QString>& want)
{
    for (const QString& w : want)
        if (!have.contains(w))
            return false;
    return true;
}

}  // namespace

CloneSource resolve_clone_source(const Json& clone, const std::vector<const Json*>& candidates_in,
                                 const std::vector<const Json*>* path_pool)
{
    const std::vector<const Json*> candidates = only_maps(candidates_in);
    const std::vector<const Json*> pool = path_pool ? only_maps(*path_pool) : candidates;

    const QString co = textform::strip(text_of(member(clone, "clone_of")));
    QString folder_field = text_of(member(clone, "clone_path"));
    if (folder_field.isEmpty())
        folder_field = text_of(member(clone, "path"));
    folder_field = textform::strip(folder_field);

    // Folder pass, over the pool.
    const QString want = track_source_dir(clone);
    if (!want.isEmpty()) {
        const QString w = _norm_path(want);
        std::vector<const Json*> same;
        for (const Json* r : pool) {
            const QString d = track_source_dir(*r);
            if (!d.isEmpty() && _norm_path(d) == w)
                same.push_back(r);
        }
        // A lone folder match wins without a look at its name, so a source renamed since is still
        // found.
        if (same.size() == 1)
            return {same.front(), CLONE_BY_PATH};
        if (same.size() > 1) {
            // Tracks sharing the folder are told apart by name: of "A" and "B", a clone of "A"
            // gets the first; with two named "A" the search ends here.
            std::vector<const Json*> named;
            for (const Json* r : same)
                if (text_of(member(*r, "name")) == co)
                    named.push_back(r);
            if (named.size() == 1)
                return {named.front(), CLONE_BY_PATH};
            return {nullptr, CLONE_AMBIGUOUS_PATH};
        }
    }

    // Clip pass, over the candidates: every clip name of the clone must be there.
    const QSet<QString> names = track_clip_names(clone);
    if (!names.isEmpty()) {
        // Extra clips do no harm: for a clone with a and b, a track with a, b and c qualifies, one
        // with only a does not.
        std::vector<const Json*> holders;
        for (const Json* r : candidates)
            if (holds_all(track_clip_names(*r), names))
                holders.push_back(r);
        if (holders.size() == 1)
            return {holders.front(), CLONE_BY_CLIPS};
        if (holders.size() > 1)
            return {nullptr, CLONE_AMBIGUOUS_CLIPS};
    }

    // A clone with a folder or clips that matched nothing stops here, since a track that merely
    // shares the name may hold other clips.
    if (!folder_field.isEmpty() || !names.isEmpty())
        return {nullptr, CLONE_UNMATCHED};

    // Name pass: the last resort of a clone that carries no folder and no clip.
    if (!co.isEmpty()) {
        std::vector<const Json*> named;
        for (const Json* r : candidates)
            if (text_of(member(*r, "name")) == co)
                named.push_back(r);
        if (named.size() == 1)
            return {named.front(), CLONE_BY_NAME};
        if (named.size() > 1)
            return {nullptr, CLONE_AMBIGUOUS_NAME};
    }
    return {nullptr, CLONE_UNKNOWN};
}

CloneSource resolve_clone_source(const Json& clone, const Json& candidates, const Json* path_pool)
{
    const std::vector<const Json*> cands = maps_of(candidates);
    if (!path_pool || path_pool->is_null())
        return resolve_clone_source(clone, cands, nullptr);
    // A pool that is present but no list becomes an empty pool, not the candidates.
    const std::vector<const Json*> pool = maps_of(*path_pool);
    return resolve_clone_source(clone, cands, &pool);
}

QStringList pending_clone_sources(const Json& tracks)
{
    QStringList out;
    if (!tracks.is_array())
        return out;
    for (const Json& t : tracks) {
        if (!t.is_object())
            continue;
        const model::TrackView v(t);
        if (v.is_clone() && v.clone_src_pending() && v.enabled())
            out << v.name();
    }
    return out;
}

}  // namespace ovx::mix

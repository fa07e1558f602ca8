/*
 * Rebuilds a card's track list in three passes. Originals go first, each claiming at most one
 * scanned record and being merged onto it; clones are then resolved against the merged originals
 * and the records still unclaimed; the output is written last. The vectors prev, merged and
 * sources share one row index. Clone sources are pointers into merged and scan.records, so neither
 * vector may grow or be reordered once resolving has begun.
 */
#include "engine/mix_engine/tracks/merge.h"

#include "engine/mix_engine/tracks/clones.h"
#include "engine/mix_engine/tracks/picked.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"

#include <QSet>

#include <functional>
#include <set>

namespace ovx::mix {

namespace {

// The scanned records and which of them a previous track has claimed.
struct ScanPool {
    std::vector<Json> records;  // copies of the scan's map entries, in scan order
    // Indexes into records. None is removed again, so a folder claimed by one row is out of reach
    // for later ones.
    std::set<size_t> consumed;

    // The first unclaimed record that passes `test` is claimed; -1 when none.
    // A test that throws on a record counts as not passing.
    long claim(const std::function<bool(const Json&)>& test)
    {
        for (size_t i = 0; i < records.size(); ++i) {
            if (consumed.count(i))
                continue;
            bool ok = false;
            try {
                ok = test(records[i]);
            } catch (const std::exception&) {
                ok = false;  // an odd record never matches
            }
            if (ok) {
                consumed.insert(i);
                return long(i);
            }
        }
        return -1;
    }
};

bool contains_all(const QSet<QString>& have, const QSet<QString>& want)
{
    for (const QString& w : want)
        if (!have.contains(w))
            return false;
    return true;
}

long match_original(const Json& o, ScanPool& scan)
{
    const QString d = track_source_dir(o);
    if (!d.isEmpty()) {
        const QString key = _norm_path(d);
        const long i = scan.claim([&](const Json& s) {
            // An empty folder text would normalise to the current folder and could match by
            // accident, so it is ruled out first.
            const QString sd = track_source_dir(s);
            return !sd.isEmpty() && _norm_path(sd) == key;
        });
        if (i >= 0)
            return i;
    }
    if (const auto it = o.find("name"); it != o.end() && !it->is_null()) {
        const QString name = text_of(*it);
        const long i = scan.claim([&](const Json& s) { return text_of(member(s, "name")) == name; });
        if (i >= 0)
            return i;
    }
    const QSet<QString> names = track_clip_names(o);
    if (!names.isEmpty()) {
        // A record must hold all the names and be the only unclaimed one that does. With a.mp4 and
        // b.mp4 wanted, two folders holding both give no match, and neither does a folder that has
        // lost b.mp4.
        std::vector<size_t> holders;
        for (size_t i = 0; i < scan.records.size(); ++i)
            if (!scan.consumed.count(i) && contains_all(track_clip_names(scan.records[i]), names))
                holders.push_back(i);
        if (holders.size() == 1) {
            scan.consumed.insert(holders.front());
            return long(holders.front());
        }
    }
    return -1;
}

// Reads target's clips, so the new ones must be in place before this runs. Each key is either set
// or erased, because target may be a copy that still carries old values.
void apply_pick(Json& target, const Json& old_track)
{
    PickCarry carry = carry_picked(old_track, member(target, "clips"));
    if (carry.picked.is_array())
        target["picked"] = std::move(carry.picked);
    else
        target.erase("picked");
    if (carry.needs_review)
        target["pick_needs_review"] = true;
    else
        target.erase("pick_needs_review");
}

// Built on the scanned record: from the old track only the keys of track_user_defaults, a
// non-empty tid and the pick come across.
Json merged_original(const Json& o, const Json& s)
{
    Json m = s;
    for (const auto& [key, fallback] : track_user_defaults()) {
        const auto it = o.find(key);
        m[key] = it != o.end() ? *it : fallback;
    }
    if (const auto tid = o.find("tid"); tid != o.end() && json_truthy(*tid))
        m["tid"] = *tid;
    apply_pick(m, o);
    return m;
}

Json clips_copy(const Json& list)
{
    return list.is_array() ? list : Json::array();
}

// Built on the clone, the reverse of merged_original, so its own settings survive. An empty name,
// folder or path in hit leaves the clone's earlier value in place.
Json followed_clone(const Json& c, const Json& hit)
{
    Json k = c;
    Json clips = clips_copy(member(hit, "clips"));
    k["count"] = clips.size();
    k["clips"] = std::move(clips);
    const QString src_name = text_of(member(hit, "name"));
    k["clone_of"] = u8(src_name.isEmpty() ? text_of(member(c, "clone_of")) : src_name);
    k.erase("clone_src_pending");
    if (const QString dir = track_source_dir(hit); !dir.isEmpty())
        k["clone_path"] = u8(dir);
    if (const QString path = text_of(member(hit, "path")); !path.isEmpty())
        k["path"] = member(hit, "path");
    apply_pick(k, c);
    return k;
}

// The pick is left alone, since the clips it refers to stay the same; a clips value that is not a
// list becomes an empty one with count 0.
Json pending_clone(const Json& c, const QString& how)
{
    Json k = c;
    Json clips = clips_copy(member(c, "clips"));
    k["count"] = clips.size();
    k["clips"] = std::move(clips);
    k["clone_src_pending"] = true;
    k["clone_src_evidence"] = u8(how);
    return k;
}

}  // namespace

Json merge_scanned_tracks(const Json& previous, const Json& scanned)
{
    std::vector<const Json*> prev;
    if (previous.is_array())
        for (const Json& p : previous)
            if (p.is_object())
                prev.push_back(&p);
    ScanPool scan;
    if (scanned.is_array())
        for (const Json& s : scanned)
            if (s.is_object())
                scan.records.push_back(s);

    // Original tracks claim their folders first, in row order.
    std::vector<std::optional<Json>> merged(prev.size());
    std::vector<const Json*> pool;  // merged records of the matched originals
    for (size_t i = 0; i < prev.size(); ++i) {
        if (is_clone(*prev[i]))
            continue;
        const long hit = match_original(*prev[i], scan);
        if (hit >= 0)
            merged[i] = merged_original(*prev[i], scan.records[size_t(hit)]);
    }
    for (const auto& m : merged)
        if (m)
            pool.push_back(&*m);

    // Then every clone finds its source among them, or in a spare folder.
    QSet<QString> pool_folders;
    for (const Json* m : pool)
        if (const QString d = track_source_dir(*m); !d.isEmpty())
            pool_folders.insert(_norm_path(d));
    std::vector<CloneSource> sources(prev.size());
    for (size_t i = 0; i < prev.size(); ++i) {
        if (!is_clone(*prev[i]))
            continue;
        // Rebuilt for each clone, because a spare record taken by one clone is no longer offered
        // to the next.
        std::vector<const Json*> path_pool = pool;
        std::vector<size_t> spare_index;
        for (size_t s = 0; s < scan.records.size(); ++s) {
            if (scan.consumed.count(s))
                continue;
            if (pool_folders.contains(_norm_path(track_source_dir(scan.records[s]))))
                continue;
            path_pool.push_back(&scan.records[s]);
            spare_index.push_back(s);
        }
        sources[i] = resolve_clone_source(*prev[i], pool, &path_pool);
        // The hit is recognised by its address: one inside merged equals no spare record, while a
        // spare one is consumed so that it does not come out again as a new track.
        for (size_t s : spare_index)
            if (sources[i].hit == &scan.records[s])
                scan.consumed.insert(s);
    }

    // Previous rows A, clone of A, B and scanned folders B, C, A give A, the clone, B, then C:
    // scan order ranks only the newcomers.
    Json out = Json::array();
    for (size_t i = 0; i < prev.size(); ++i) {
        if (!is_clone(*prev[i])) {
            if (merged[i])
                out.push_back(*merged[i]);
        } else if (sources[i].hit) {
            out.push_back(followed_clone(*prev[i], *sources[i].hit));
        } else {
            out.push_back(pending_clone(*prev[i], sources[i].how));
        }
    }
    for (size_t s = 0; s < scan.records.size(); ++s)
        if (!scan.consumed.count(s))
            out.push_back(scan.records[s]);
    return out;
}

}  // namespace ovx::mix

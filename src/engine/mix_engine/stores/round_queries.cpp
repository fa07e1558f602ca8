#include "engine/mix_engine/stores/round_queries.h"

#include "engine/model/round_state.h"

#include <QHash>

namespace ovx::mix {

namespace {

// _norm_dir of many records' folders, each distinct text once.
class DirMemo {
public:
    const QString& operator()(const QString& d)
    {
        auto it = memo_.constFind(d);
        if (it == memo_.constEnd())
            it = memo_.insert(d, _norm_dir(d));
        return *it;
    }

private:
    QHash<QString, QString> memo_;
};

}  // namespace

ComboSet round_used_combos(const std::vector<ComboRecord>& records, const Json& state, const QString& space_key,
                           const QString& adopt_key)
{
    const model::RoundStateView st(state);
    const long long cur = st.round();
    const long long legacy = st.legacy_round();
    DirMemo norm;
    QSet<QString> seeds;
    for (const QString& s : st.seed_dirs())
        seeds.insert(norm(s));
    // The adopted space's records count while the round taken over lasts.
    const QString adopt = st.adopted_from();
    QString adopt_live;
    if (!adopt.isEmpty() && !adopt_key.isEmpty() && adopt == adopt_key && cur == st.adopted_round())
        adopt_live = adopt;

    ComboSet used;
    for (const ComboRecord& rec : records) {
        if (!rec.k.isEmpty() && !space_key.isEmpty() && rec.k != space_key && rec.k != adopt_live)
            continue;
        if (rec.r && *rec.r == cur) {
            used.insert(rec.c);
            continue;
        }
        const QString& d = norm(rec.d);
        if (!d.isEmpty() && seeds.contains(d)) {
            used.insert(rec.c);
            continue;
        }
        if (!rec.r && rec.d.isEmpty() && rec.k.isEmpty() && cur == legacy)
            used.insert(rec.c);
    }
    return used;
}

ComboSet dir_recorded_combos(const std::vector<ComboRecord>& records, const QString& current_dir)
{
    const QString d = _norm_dir(current_dir);
    ComboSet out;
    if (d.isEmpty())
        return out;
    DirMemo norm;
    for (const ComboRecord& rec : records)
        if (!rec.d.isEmpty() && norm(rec.d) == d)
            out.insert(rec.c);
    return out;
}

bool has_unproduced_combos(const Json& tracks, const ComboSet* used_combos,
                           const std::optional<std::vector<long long>>& per_track_spec,
                           const std::optional<std::vector<bool>>& enabled,
                           const std::optional<std::vector<int>>& lead_tracks,
                           const std::optional<MutexGroups>& mutex_groups, const std::optional<QStringList>& fill_clips)
{
    try {
        const std::size_t n = tracks.is_array() ? tracks.size() : 0;
        GenerateOptions o;
        o.per_track_spec = per_track_spec && !per_track_spec->empty() ? *per_track_spec : std::vector<long long>(n, 1);
        o.enabled = enabled && !enabled->empty() ? *enabled : std::vector<bool>(n, true);
        o.strategy = QStringLiteral("short");
        o.use_counts = std::vector<long long>(n, 0);  // the space, not today's caps
        const Json no_uses = Json::object();
        o.used_count = &no_uses;
        o.fill_clips = fill_clips ? *fill_clips : QStringList();
        o.even_spread = true;
        o.used_combos = used_combos;  // only read: the generator keeps its own copy
        o.lead_tracks = lead_tracks;
        LeadState fresh;
        o.lead_state = &fresh;
        o.mutex_groups = mutex_groups;
        return !generate_combos(tracks, 1, o).combos.empty();
    } catch (const std::exception&) {
        return true;  // a worker that cannot tell does not advance the round
    }
}

}  // namespace ovx::mix

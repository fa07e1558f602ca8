/*
 * Sorts history records by the space's current round and by output folder, and asks the generator
 * whether anything is left to make. RoundRule takes the round, seed folders and adoption out of
 * the state once and then judges record after record; DirMemo spares it normalising the same
 * folder text again. round_used_combos and dir_recorded_combos each answer one question from a
 * list of records, while round_sets answers both in one walk of the history. has_unproduced_combos
 * takes sets of made combinations and tries to generate one more.
 */
#include "engine/mix_engine/stores/round_queries.h"

#include "engine/model/round_state.h"

#include <QHash>

namespace ovx::mix {

namespace {

// _norm_dir of many records' folders, each distinct text once.
class DirMemo {
public:
    // The reference points into the hash and may dangle after the next insert, so use it at once
    // or copy it.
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

// Whether a record belongs to the space's current round.
class RoundRule {
public:
    RoundRule(const Json& state, const QString& space_key, const QString& adopt_key, DirMemo& norm)
        : space_key_(space_key), norm_(norm)
    {
        const model::RoundStateView st(state);
        cur_ = st.round();
        legacy_ = st.legacy_round();
        for (const QString& s : st.seed_dirs())
            seeds_.insert(norm(s));
        // The adopted space's records count while the round taken over lasts.
        const QString adopt = st.adopted_from();
        // Adoption holds only while the round number is still the one taken over: adopted in round
        // 3, the old key counts in round 3 and no longer once the space is in round 4.
        if (!adopt.isEmpty() && !adopt_key.isEmpty() && adopt == adopt_key && cur_ == st.adopted_round())
            adopt_live_ = adopt;
    }
    bool holds(const ComboRecord& rec) const
    {
        // A record with a foreign key is out before its round or folder is looked at. adopt_live_
        // is empty when no adoption is live, and cannot match here because rec.k is not empty.
        // Without a key on either side this test is passed.
        if (!rec.k.isEmpty() && !space_key_.isEmpty() && rec.k != space_key_ && rec.k != adopt_live_)
            return false;
        if (rec.r && *rec.r == cur_)
            return true;
        const QString& d = norm_(rec.d);
        // The round number does not matter here: a record of round 2 in a seed folder still blocks
        // its combination in round 5. The empty check keeps an empty seed entry from matching
        // records that normalise to no folder.
        if (!d.isEmpty() && seeds_.contains(d))
            return true;
        // Only a record with neither round, folder nor key is taken for an old one.
        return !rec.r && rec.d.isEmpty() && rec.k.isEmpty() && cur_ == legacy_;
    }

private:
    QString space_key_;
    DirMemo& norm_;
    long long cur_ = 1, legacy_ = 1;
    QSet<QString> seeds_;
    QString adopt_live_;
};

}  // namespace

ComboSet round_used_combos(const std::vector<ComboRecord>& records, const Json& state, const QString& space_key,
                           const QString& adopt_key)
{
    // The rule keeps a reference to the memo, so the memo is declared first and outlives it.
    DirMemo norm;
    const RoundRule rule(state, space_key, adopt_key, norm);
    ComboSet used;
    for (const ComboRecord& rec : records)
        if (rule.holds(rec))
            used.insert(rec.c);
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

RoundSets round_sets(const ComboHistory& history, const Json& state, const QString& space_key,
                     const QString& adopt_key, const QString& current_dir)
{
    RoundSets out;
    DirMemo norm;
    const RoundRule rule(state, space_key, adopt_key, norm);
    const QString dir = _norm_dir(current_dir);
    // The walk gets a pointer to this count, and the first record's call reads it; that is why the
    // reserve happens inside the callback and not before the walk.
    std::size_t hint = 0;
    bool reserved = false;
    // Records of one folder come one after the other: its text is shared, so
    // the last one normalised is tried first without hashing it.
    QString last_d, last_norm;
    bool have_last = false;
    const auto take = [&](const ComboRecord& rec) {
        if (!reserved) {
            out.round_used.reserve(qsizetype(hint));  // a set that grows hashes every combination again
            reserved = true;
        }
        const bool in_round = rule.holds(rec);
        if (in_round)
            out.round_used.insert(rec.c);
        // Sharing a buffer at equal length means equal text. Equal text in separate buffers only
        // takes the longer way through the memo, with the same result.
        if (!have_last || !(rec.d.isSharedWith(last_d) && rec.d.size() == last_d.size())) {
            // Holding a copy also keeps the buffer alive, so its address cannot return with other
            // text while it is compared.
            last_d = rec.d;
            last_norm = norm(rec.d);
            have_last = true;
        }
        if (dir.isEmpty() || last_norm != dir)
            return;
        out.dir_named = true;
        // Such a record can mark the folder as named but adds no combination, just as
        // dir_recorded_combos skips it.
        if (rec.d.isEmpty())
            return;
        // The list may repeat a combination that several records name; the sets cannot.
        if (in_round)
            out.dir_in_round.push_back(rec.c);
        else
            out.dir_beyond_round.insert(rec.c);
    };
    history.for_each_record(take, &hint);
    return out;
}

bool has_unproduced_combos(const Json& tracks, const std::vector<const ComboSet*>& made,
                           const std::optional<std::vector<long long>>& per_track_spec,
                           const std::optional<std::vector<bool>>& enabled,
                           const std::optional<std::vector<int>>& lead_tracks,
                           const std::optional<MutexGroups>& mutex_groups, const std::optional<QStringList>& fill_clips,
                           const TakenNames& taken)
{
    try {
        const std::size_t n = tracks.is_array() ? tracks.size() : 0;
        GenerateOptions o;
        // An absent or empty setting gets one neutral entry per track: three tracks give a spec of
        // 1, 1, 1, all enabled, with zero uses.
        o.per_track_spec = per_track_spec && !per_track_spec->empty() ? *per_track_spec : std::vector<long long>(n, 1);
        o.enabled = enabled && !enabled->empty() ? *enabled : std::vector<bool>(n, true);
        o.strategy = QStringLiteral("short");
        o.use_counts = std::vector<long long>(n, 0);  // the space, not today's caps
        const Json no_uses = Json::object();
        o.used_count = &no_uses;
        o.fill_clips = fill_clips ? *fill_clips : QStringList();
        o.even_spread = true;
        o.made_in_place = made;
        o.lead_tracks = lead_tracks;
        // The options hold the addresses of this and of no_uses, so both must live until
        // generate_combos returns. A fresh lead state keeps the question from moving a real run's
        // state.
        LeadState fresh;
        o.lead_state = &fresh;
        o.mutex_groups = mutex_groups;
        // Name checking needs both halves; with one missing, names play no part.
        if (taken.name_fn && taken.names) {
            o.name_fn = taken.name_fn;
            o.used_names = taken.names;
        }
        // One combination is enough for the answer, so just one is asked for.
        return !generate_combos(tracks, 1, o).combos.empty();
    } catch (const std::exception&) {
        return true;  // a worker that cannot tell does not advance the round
    }
}

}  // namespace ovx::mix

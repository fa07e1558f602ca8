#pragma once
// The generator of one call and its builder: one object whose members both
// files share. Clips are held as small integer ids (one per distinct path), so
// a use count or a "already in this combination" test is an array look-up.

#include "engine/mix_engine/generator/combo_generator.h"
#include "engine/core/random.h"

#include <climits>
#include <cstdint>
#include <unordered_set>

namespace ovx::mix::detail {

inline constexpr long long kBadCount = LLONG_MIN;  // a stored count that is no number

struct IdsHash {
    std::size_t operator()(const std::vector<int>& v) const noexcept
    {
        std::uint64_t h = 1469598103934665603ull ^ v.size();
        for (int x : v) {
            h ^= std::uint64_t(std::uint32_t(x));
            h *= 1099511628211ull;
            h ^= h >> 29;
        }
        return std::size_t(h);
    }
};
using IdCombo = std::vector<int>;
using IdComboSet = std::unordered_set<IdCombo, IdsHash>;

// The lead chosen for the next build, and how.
struct LeadChoice {
    int track = -1;  // -1: none
    bool by_quota = false;
    bool any_enabled = false;  // some lead track is enabled (the turn counter moves)
};

class Generator {
public:
    Generator(const Json& tracks, long long count, const GenerateOptions& opt);
    GenerateResult run();

private:
    // ---- set-up and use views ----
    void read_counts(const Json* map, std::vector<long long>& into);
    long long uget(int i, int c) const;
    void ubump(int i, int c);
    void uunbump(int i, int c);
    long long take_of(int i) const { return i >= 0 && std::size_t(i) < spec_.size() ? spec_[i] : 1; }
    long long cap_of(int i) const { return i >= 0 && std::size_t(i) < use_counts_.size() ? use_counts_[i] : 0; }
    bool usable(int t, int c) const;

    Combo to_combo(const IdCombo& ids) const;
    // Made already: drawn in this call, among the used combinations, or in a
    // set looked up in place.
    bool made(const IdCombo& combo) const;
    // The combination of a made set in clip ids; false when it names a clip
    // this card does not have (it can never be drawn).
    bool to_ids(const Combo& combo, IdCombo& out) const;
    bool name_taken(const IdCombo& combo) const;
    void name_remember(const IdCombo& combo);
    void accept(const IdCombo& combo, const std::vector<std::pair<int, IdCombo>>& plan);

    // ---- even spread ----
    std::vector<int> fill_pool(int i);
    IdCombo deal(const std::vector<int>& pool, std::size_t& head, int i, std::size_t k) const;
    bool even_stage();

    // ---- attempt loop (builder in combo_builder.cpp) ----
    void prepare_groups();
    void next_epoch();
    bool in_combo(int c) const { return mark_[c] == epoch_; }
    void put(int c) { mark_[c] = epoch_; }
    void avail(int t, std::vector<int>& out) const;
    void avail_sorted(int t, std::vector<int>& out) const;
    bool has_avail(int t) const;
    void sample(std::vector<int>& pool, std::size_t k);
    void consume(int i, const std::vector<int>& picked);
    void consume_any(const std::vector<int>& picked);
    void rollback_attempt();
    void clear_attempt();
    void fill_gap(IdCombo& combo, long long want, const std::vector<int>* fill_pool);
    void all_remaining(std::vector<int>& out) const;
    LeadChoice choose_lead() const;
    int choose_member(const std::vector<int>& members) const;
    IdCombo build_one();
    void clear_pending();
    void commit(const IdCombo& combo);
    void attempt_loop();

    // A dead space: every combination the builder can still make is among the
    // made ones, so no attempt can succeed. Recognised only where the space can
    // be counted exactly (tracks without shared clips, no fill clips).
    bool dead_space(bool even_stage);

    const GenerateOptions& opt_;
    core::Rng& rng_;

    int n_ = 0;
    std::vector<long long> spec_;
    std::vector<char> enabled_;
    std::vector<long long> use_counts_;
    std::vector<std::vector<int>> clips_;         // ids per track, own order
    std::vector<std::vector<int>> sorted_clips_;  // ids per track, by path in code point order
    std::vector<QString> paths_;                  // id -> path
    QHash<QString, int> ids_;                     // path -> id
    std::vector<int> first_track_;                // id -> smallest track listing it, -1 none
    std::vector<int> owner_;                      // id -> the one enabled track listing it, else -1
    bool disjoint_ = true;                        // enabled tracks share no clip and list none twice
    std::vector<int> fill_;                       // fill clip ids in order

    bool per_track_ = false;
    std::vector<std::vector<long long>> running_;  // per-track views
    std::vector<long long> flat_;                  // the flat view (and track -1)

    long long limit_ = 0;
    IdComboSet seen_;
    std::vector<const ComboSet*> in_place_;  // made sets only looked up
    std::vector<IdCombo> combos_;
    long long attempts_ = 0;
    QSet<QString> name_used_;
    ComboPlans plans_;

    // attempt state
    std::vector<std::vector<int>> attempt_plan_;  // per track
    std::vector<int> plan_touched_;
    std::vector<std::pair<int, int>> attempt_bumps_;
    LeadState own_state_;
    LeadState* ls_ = nullptr;
    std::optional<int> pending_lead_;
    std::optional<int> pending_used_;
    std::optional<std::pair<int, long long>> pending_clip_turn_;
    std::vector<std::pair<long long, int>> pending_group_;  // group id -> chosen member

    // groups and leads
    std::vector<std::pair<long long, std::vector<int>>> groups_;  // usable groups, by smallest member
    std::vector<char> in_group_;
    std::vector<char> leadset_;
    std::vector<int> lead_tracks_;

    // builder scratch
    std::vector<std::uint32_t> mark_;
    std::uint32_t epoch_ = 0;
    std::vector<int> scratch_;
    std::vector<int> scratch2_;
};

}  // namespace ovx::mix::detail

#pragma once
// The card analysis as phases over one shared state. analyze_card_params
// (analysis.cpp) runs them in order; each reads what the ones before it left:
//   gather          the tracks' clips, which of them vote, their cache names
//   prepare_cache   the card's signature cache brought to this version's shape
//   look_up_cache   stored signatures and facts the clips' stamps still vouch for
//   probe_missing   every other clip probed, in parallel, with progress
//   write_back_cache  signatures and facts stored, stale entries pruned
//   decide          the standard, the per-clip verdicts and the result
// Internal to the analysis room.

#include "common/json.h"
#include "engine/dedup_engine/analysis/analysis.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovx::dedup::analysis_detail {

// Per-clip values besides the signature; each may be unknown.
struct Facts {
    std::optional<long long> br;
    std::optional<bool> key;
    std::optional<double> avg;
    std::optional<double> dur;
    // Why the clip is never joined by copy as it is, whatever its coding (a
    // picture, a trimmed edit list): normalize::copy_bar_words; "" for no bar.
    std::optional<QString> bar;
    // The file holds less than it states (ProbeView::holds_less): a copy cut
    // short, which no run takes.
    std::optional<bool> cut;
};

// Key -> position index over an insertion-ordered Json map, for look-ups and
// writes without a linear search per clip.
class ObjIndex {
public:
    using Container = Json::object_t::Container;
    explicit ObjIndex(Json& obj);
    const Json* find(const std::string& k) const;
    void set(const std::string& k, Json v);

private:
    Container& vec_;
    std::unordered_map<std::string, std::size_t> pos_;
};

struct AnalysisState {
    AnalysisState(const Json& tracks, Json cache, const AnalyzeOptions& opt)
        : tracks(tracks), opt(opt), cache(std::move(cache))
    {
    }
    // Holds references into `cache`: never copied or moved.
    AnalysisState(const AnalysisState&) = delete;
    AnalysisState& operator=(const AnalysisState&) = delete;

    const Json& tracks;
    const AnalyzeOptions& opt;

    // ---- gather
    QStringList all_clips;                                   // every track's clips
    QStringList vote;                                        // the enabled tracks' clips: these decide
    std::vector<std::pair<QString, QStringList>> per_track;  // enabled tracks: name, clips
    std::unordered_map<QString, QString> rel;                // clip -> "folder/file" of its cache key
    int total = 0;                                           // vote.size()

    // ---- the card's signature cache (the analysis's own copy)
    Json cache;
    bool usable = false;  // the given cache was a map
    Json* items = nullptr;
    Json* extra = nullptr;
    Json dummy_items = Json::object();
    Json dummy_extra = Json::object();
    std::optional<ObjIndex> items_ix, extra_ix;

    // ---- signatures (null after a failed probe) and facts. sig_order holds
    // every clip once in the card's own track and clip order, whether the cache
    // or a probe answered it: the standard and the copy group are chosen first
    // come among equals, so that order must not depend on what the cache held.
    QStringList sig_order;
    std::unordered_map<QString, Json> sigs;
    std::unordered_map<QString, Facts> facts;
    QStringList miss;  // clips the cache could not vouch for

    std::optional<QString> key_of(const QString& clip) const;
    void put_sig(const QString& clip, Json sig);
    const Json& sig_of(const QString& clip) const;
    Facts facts_of(const QString& clip) const;
};

// (whole seconds of mtime, size) of a clip; (0, 0) when it cannot be examined.
std::pair<long long, long long> stamp_of(const QString& clip);

void gather(AnalysisState& st);             // analysis.cpp
void prepare_cache(AnalysisState& st);      // analysis_cache.cpp
void look_up_cache(AnalysisState& st);      // analysis_cache.cpp
void probe_missing(AnalysisState& st);      // analysis.cpp
void write_back_cache(AnalysisState& st);   // analysis_cache.cpp
Json decide(const AnalysisState& st);       // analysis_verdict.cpp: the CardAnalysis

}  // namespace ovx::dedup::analysis_detail

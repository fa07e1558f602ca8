#pragma once
// The use-count store's in-memory state. Each track's counts (and the legacy
// part) are one insertion-ordered map behind a shared pointer: a writer's copy
// of the whole state shares them, and the live state copies a map only when it
// changes one that a writer still holds. So the copy taken under the store lock
// costs a few pointers per track, whatever the number of records.
//
// Every pointer of this state is copied, changed and released only under the
// store lock.

#include "common/json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovx::mix::used {

struct Rec {
    long long n = 0;
    double t = 0.0;
};

// clip path -> Rec, kept in order of first insertion; a removed key that comes
// back goes to the end.
class Flat {
public:
    const Rec* find(const std::string& key) const;
    // A new key goes to the end; an existing one keeps its place.
    void put(const std::string& key, Rec rec);
    bool erase(const std::string& key);
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

    // The entries in order.
    std::vector<std::pair<const std::string*, const Rec*>> ordered() const;
    // The entries whose key is in `want`, in order.
    std::vector<std::pair<const std::string*, const Rec*>> ordered_in(
        const std::unordered_map<std::string, bool>& want) const;
    // Every key, in no particular order.
    template <class F>
    void each_key(F&& f) const
    {
        for (const auto& [k, s] : map_)
            f(k);
    }

private:
    struct Slot {
        Rec rec;
        std::uint64_t seq = 0;
    };
    std::unordered_map<std::string, Slot> map_;
    std::uint64_t next_ = 0;
};

using FlatPtr = std::shared_ptr<Flat>;

// The map behind `p`, made private to the live state first when shared.
Flat& writable(FlatPtr& p);
// Counts of src added into dst (summed; the later time).
void merge_into(Flat& dst, const Flat& src);

struct Track {
    std::string tid;
    FlatPtr flat;
};
struct Card {
    std::string uid;
    std::vector<Track> tracks;
    Track* find(const std::string& tid);
    const Track* find(const std::string& tid) const;
    // The track's map, created empty when missing.
    FlatPtr& track(const std::string& tid);
};
// card uid -> tid -> flat map, in insertion order (a handful of cards and tracks).
struct Scopes {
    std::vector<Card> cards;
    Card* find(const std::string& uid);
    const Card* find(const std::string& uid) const;
    Card& card(const std::string& uid);
    // Removes the card; its tracks (none when it had no entry).
    std::vector<Track> take(const std::string& uid);
    // Sets the card's tracks: an existing card keeps its place.
    void set(const std::string& uid, std::vector<Track> tracks);
    bool empty() const { return cards.empty(); }
};
// Adds src's counts into dst; a track dst lacks shares src's map.
void merge_scopes(Scopes& dst, const Scopes& src);

struct State {
    std::string date;
    Scopes scopes;
    FlatPtr legacy = std::make_shared<Flat>();
};

struct Snapshot {
    std::string kind;  // "all" or "clean"
    Scopes scopes;
    FlatPtr legacy = std::make_shared<Flat>();
};

// Lays the changes that turned `from` into `to` over `into`: counts added or
// taken since `from` are added to (or taken from) into's counts, the later time
// kept; records, tracks and cards that `to` no longer holds leave `into`. Maps
// that `from` and `to` share are unchanged and skipped.
void apply_changes(State& into, const State& from, const State& to);

// ---- Json forms ----

// A stored count or time: false-like values are 0, the rest must convert
// (ValueError otherwise).
long long count_of(const Json& v);
double time_of(const Json& v);

// Conversions of stored maps. `dropped` null: a record whose count or time
// does not convert throws ValueError (a card or track that is no map is left
// out). Otherwise the record, card or track is left out and counted there.
Flat flat_from_json(const Json& d, bool skip_date, long long* dropped);
Scopes scopes_from_json(const Json& d, long long* dropped);

Json rec_json(const Rec& r);
Json flat_json(const Flat& f);
// drop_empty: tracks without records and cards without tracks are left out
// (the stored form); otherwise the maps come out as held.
Json scopes_json(const Scopes& s, bool drop_empty);
Json tracks_json(const std::vector<Track>& tracks);

// Appends a member whose key the object does not hold yet (no search).
void append_member(Json& obj, const std::string& key, Json value);

// Every map pointer of these values, for releasing them under the lock.
void collect(std::vector<FlatPtr>& out, Scopes&& s);
// Drops the pointers: those shared with the live state just lose a count,
// the others move to `grave`, to be freed after the lock is released.
void release_into(std::vector<FlatPtr>& grave, std::vector<FlatPtr>&& ptrs);

}  // namespace ovx::mix::used

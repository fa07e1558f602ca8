#pragma once
// The clip signatures the cards already hold, for the normalisation's clip
// inspection: a clip some card has analysed is answered from memory instead of
// a child process. The card store replaces the whole map from all cards after
// loading them and whenever their caches change; the card panel merges one
// card's cache in. Each new map is built whole and installed by one pointer
// swap, so readers on any thread take the current map once and read only it
// (it is never changed once installed).

#include "engine/normalize/standard.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

namespace ovx::normalize {

// The signature-cache version the cards' caches must carry ("_v") to be taken:
// the card analysis's own (checked against it where both are seen).
inline constexpr int CARD_SIG_VERSION = 6;
// The positions of the signatures taken (the card analysis's own): one
// stored before the clip's turn was part of it may be of a turned clip, and
// is left for the clip's own probe rather than taken as unturned.
inline constexpr int CARD_SIG_LEN = 16;

// One clip known from a card: its size, its modification time as the analysis
// recorded it (whole seconds), and the clip record built from its signature.
struct CardCacheEntry {
    long long sz = 0;
    long long mt = 0;
    ClipInfo info;
};

// "<folder>/<file>|<size>" -> entry. The card store hands over the signatures
// of every card at once (100,000 clips are common), so a record is kept
// compact and the texts that repeat (codec names, profiles, ...) are kept
// once; the ClipInfo is made when a clip is looked up.
class CardCacheMap {
public:
    struct Record;
    struct Pool;

    CardCacheMap();
    CardCacheMap(const CardCacheMap&);
    CardCacheMap& operator=(const CardCacheMap&) = delete;
    ~CardCacheMap();

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::optional<CardCacheEntry> find(const QString& key) const;

    // Adds the entries of one SignatureCache (see set_card_caches).
    void absorb(const Json& cache);
    void reserve(std::size_t n);

private:
    std::unique_ptr<Pool> pool_;
    std::unique_ptr<std::unordered_map<std::string, Record>> map_;
};

// Replaces the map with one built from `caches` (SignatureCache maps; null
// reads as none) alone and returns its number of entries. A cache that is no
// map or of another version adds nothing; a pair whose key has no "|" or a size
// part that is no whole number, whose extra record has fewer than three
// elements or whose signature gives no record is skipped alone. Throws
// ValueError, leaving the map as it was, when a cache's "items" is neither
// empty nor a map. Later caches replace earlier entries of the same key.
long long set_card_caches(const Json& caches);
long long set_card_caches(std::span<const Json* const> caches);

// The current map with the entries built from one card's cache added (an
// entry of the same key replaced); a `cache` that is no map changes nothing.
// Returns the number of entries afterwards. Throws as set_card_caches.
long long merge_card_cache(const Json& cache);

// The current map (never null).
std::shared_ptr<const CardCacheMap> card_caches();
std::optional<CardCacheEntry> card_cache_entry(const QString& key);

// The clip record of a stored signature (13 to 15 positions) and its extra
// record (bit rate, first frame is key, mtime, size, average rate, duration).
// A signature carries no duration: dur 0.0, frames 0, bpp 0.0; dur_gap is 0.0
// or 1.0 from its duration verdict. Null when the signature is shorter than 13
// positions or a value does not convert.
std::optional<ClipInfo> _info_from_sig(const Json& sig, const Json& extra);

// "<name of the folder holding p>/<file name>" of the absolute, cleaned path;
// "" when it cannot be formed.
QString _rel_of(const QString& p);

// A copy of the record a card holds for the clip at p (looked up by its
// folder name, file name and present size; the modification time is not
// compared), or none. An empty map answers none without touching the file.
std::optional<ClipInfo> _from_card_cache(const QString& p);

}  // namespace ovx::normalize

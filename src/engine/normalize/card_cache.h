#pragma once
// The clip signatures the cards already hold, for the normalisation's clip
// inspection: a clip some card has analysed is answered from memory instead of
// a child process. The card store replaces the whole map from all cards after
// loading them and whenever their caches change; readers on any thread take
// the current map once and read only it (it is never changed once installed).

#include "common/json.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

namespace ovx::normalize {

// The signature-cache version the cards' caches must carry ("_v") to be taken:
// the card analysis's own (checked against it where both are seen).
inline constexpr int CARD_SIG_VERSION = 6;

// One clip known from a card: its size, its modification time as the analysis
// recorded it, and the stored signature and extra record.
struct CardCacheEntry {
    long long sz = 0;
    long long mt = 0;
    Json sig;
    Json extra;
};

// "<folder>/<file>|<size>" -> entry.
using CardCacheMap = std::unordered_map<QString, CardCacheEntry>;

// Replaces the map with one built from `caches` (SignatureCache maps; null
// reads as none) alone and returns its number of entries. A cache that is no
// map or of another version adds nothing; a pair whose key has no "|" or whose
// extra record has fewer than three elements or whose signature has fewer than
// 13 positions is skipped alone. Throws ValueError, leaving the map as it was,
// when a cache's "items" is neither empty nor a map.
long long set_card_caches(const Json& caches);
long long set_card_caches(std::span<const Json* const> caches);

// The current map (never null).
std::shared_ptr<const CardCacheMap> card_caches();
std::optional<CardCacheEntry> card_cache_entry(const QString& key);

}  // namespace ovx::normalize

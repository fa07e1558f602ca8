#pragma once
// The round state of one card space (RoundState), one entry of the rounds
// file's "spaces". Storage stays Json (the file keeps its key order and any
// member it does not know); RoundStateView reads the keys with their defaults,
// held here and nowhere else. A round number that is present but no whole
// number (a hand-edited file) throws ValueError: a batch must not guess its round.

#include "common/values.h"

#include <QString>
#include <QStringList>

namespace ovx::model {

namespace round_key {
// In the order a new state is written.
inline constexpr const char* ROUND = "round";
inline constexpr const char* LEGACY_ROUND = "legacy_round";
inline constexpr const char* LAST_DIR = "last_dir";
inline constexpr const char* SEED_DIRS = "seed_dirs";
// Only in a state adopted from a card's former space.
inline constexpr const char* ADOPTED_FROM = "adopted_from";
inline constexpr const char* ADOPTED_ROUND = "adopted_round";
inline constexpr const char* ADOPTED_AT = "adopted_at";
}  // namespace round_key

namespace round_default {
inline constexpr long long ROUND = 1;           // a space starts at round 1
inline constexpr long long LEGACY_ROUND = 0;    // none: unkeyed old records never count
inline constexpr long long ADOPTED_ROUND = -1;  // none: no adopted records count
}  // namespace round_default

// Reads one state (or null: a space that has none yet); holds a reference.
class RoundStateView {
public:
    explicit RoundStateView(const Json& rec) : rec_(rec) {}

    long long round() const;
    // The legacy round; `fallback` when false-like (a new state takes its round).
    long long legacy_round(long long fallback = round_default::LEGACY_ROUND) const;
    long long adopted_round() const;
    QString last_dir() const;
    QString adopted_from() const;
    // The texts of the seed folder list (empty when it is no list).
    QStringList seed_dirs() const;

private:
    long long whole(const char* key, long long fallback) const;
    QString text(const char* key) const;

    const Json& rec_;
};

}  // namespace ovx::model

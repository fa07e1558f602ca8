#pragma once
// The track record (TrackRecord): one entry of a card's "tracks" list, one
// sub-folder of the card's product folder. Scan fields are rebuilt on every
// scan; user fields belong to the operator and survive rescans; clone fields
// are present only on clones. Every key but the scan fields may be absent:
// TrackView reads each with its default, held here and nowhere else.

#include "common/values.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ovx::model {

namespace track_key {
// Scan fields, in the order a fresh scan writes them.
inline constexpr const char* NAME = "name";
inline constexpr const char* PATH = "path";
inline constexpr const char* CLIPS = "clips";
inline constexpr const char* COUNT = "count";
inline constexpr const char* EXCLUDED_COUNT = "excluded_count";
// User fields.
inline constexpr const char* TID = "tid";
inline constexpr const char* ENABLED = "enabled";
inline constexpr const char* TAKE = "take";
inline constexpr const char* USE = "use";
inline constexpr const char* LEAD = "lead";
inline constexpr const char* GROUP = "group";
inline constexpr const char* PICKED = "picked";
inline constexpr const char* PICK_NEEDS_REVIEW = "pick_needs_review";
// Clone fields.
inline constexpr const char* CLONE_OF = "clone_of";
inline constexpr const char* CLONE_PATH = "clone_path";
inline constexpr const char* CLONE_SRC_PENDING = "clone_src_pending";
inline constexpr const char* CLONE_SRC_EVIDENCE = "clone_src_evidence";
}  // namespace track_key

namespace track_default {
inline constexpr bool ENABLED = true;
inline constexpr long long TAKE = 1;   // clips per output
inline constexpr long long USE = 0;    // uses per clip per day; 0: no limit
inline constexpr bool LEAD = false;
inline constexpr long long GROUP = 0;  // 0 (or below): no group
}  // namespace track_default

// Reads one track record; holds a reference, so it must not outlive it.
// Never throws: a value of the wrong kind reads as the key's default.
class TrackView {
public:
    explicit TrackView(const Json& rec) : rec_(rec) {}

    // The name's text form; empty when false-like (missing, null, "").
    QString name() const;
    QString path() const;
    // The clip paths: the non-empty texts of the list, in order.
    QStringList clips() const;
    long long count() const;
    long long excluded_count() const;

    // The identity; empty when absent, null or empty.
    QString tid() const;
    bool enabled() const;
    long long take() const;
    long long use() const;
    bool lead() const;
    long long group() const;
    // In a group: a positive group number.
    bool in_group() const { return group() > 0; }
    // The operator's pick: the texts of the list when "picked" is a list (an
    // empty list restricts the track to no clip); empty when absent or no list
    // (all clips take part).
    std::optional<QStringList> picked() const;
    bool pick_needs_review() const;

    // The source track's name; empty (an original track) when false-like.
    QString clone_of() const;
    bool is_clone() const { return !clone_of().isEmpty(); }
    QString clone_path() const;
    bool clone_src_pending() const;
    QString clone_src_evidence() const;

    const Json& record() const { return rec_; }

private:
    QString text(const char* key) const;
    long long whole(const char* key, long long fallback) const;

    const Json& rec_;
};

}  // namespace ovx::model

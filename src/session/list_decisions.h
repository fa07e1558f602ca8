#pragma once
// Decisions of the side card list that need no widget, so tests take them
// from tables: the card groups kept in the settings (and their older single
// list), the lists the group writers store, a card's groups after a rename,
// which entries the list shows and what the counts line says, card
// identities, copy numbers and copies, the record of a card made from a
// folder, overlapping source folders, the place a moved card lands, and the
// trail of callers that some log lines name.

#include "common/json.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <source_location>
#include <vector>

namespace ovx {

// ---- card groups ---------------------------------------------------------

// A member of a group entry as text: "" when missing or false-like (null,
// false, 0, "", empty list or map), else its text form (5 gives "5").
QString member_text(const Json& entry, const char* key);

// The live group list of one block ("mix" or "final") in the settings map,
// after bringing `card_groups` to its map form: an older plain list becomes
// {"mix": converted entries, "final": []} (*converted set, the caller writes
// the settings file); any other value becomes an empty map; a missing or
// non-list member of the block becomes an empty list.
Json& groups_store(Json& settings, const QString& block, bool* converted = nullptr);
// The same on the `card_groups` member itself (the window's record hands it
// out for editing in place).
Json& groups_store_in(Json& card_groups, const QString& block, bool* converted = nullptr);

// Names of a group list, in order: trimmed texts and the trimmed text of each
// map's `name`; blanks and other kinds skipped, repeats kept.
QStringList group_list_names(const Json& list);
// Output folder of the first map entry whose `name` text equals `name`
// exactly; "" when there is none.
QString group_dir_in(const Json& list, const QString& name);

// The list the group writer stores for `groups` (names and/or entries): an
// entry keeps its trimmed name and its `out` as given; a name takes the folder
// the current list holds for exactly that name; blanks and other kinds are
// dropped.
Json saved_groups_list(const Json& current, const Json& groups);
// The current list with `path` as the folder of every entry named exactly
// `name` (texts become entries); other kinds dropped.
Json group_dir_list(const Json& current, const QString& name, const QString& path);

// A card's `groups` as texts (other kinds in their text form); empty for a
// missing or false-like value.
QStringList card_group_list(const Json& card);
// A card's groups after renaming `old` to `now`: every `old` replaced, then
// repeats dropped, the first of each staying in place. None when the card does
// not hold `old`.
std::optional<QStringList> renamed_groups(const QStringList& groups, const QString& old, const QString& now);
// Moves the card's output folder of group `old` (its `out_dir_by_group`) to
// the name `now`, in place, when `now` has none yet; true when it moved.
bool move_group_out_dir(Json& card, const QString& old, const QString& now);
// A card's groups without any occurrence of `group`, in order.
QStringList groups_without(const QStringList& groups, const QString& group);

// Label of a group button: the name up to 6 characters, else its first 6 and "…".
QString group_button_label(const QString& name);

// The question of deleting a group with `only` cards in it alone and `multi`
// cards also in other groups.
QString delete_group_question(const QString& group, int only, int multi);

// ---- the list filter and the counts line ----------------------------------

// What the filter and the counts line know of one entry.
struct EntryFacts {
    bool has_record = false;  // a live editor's record or a pending one
    QString mode;             // its dedup_mode ("direct" when missing)
    QStringList groups;       // its groups that exist in the shown block
    bool running = false;     // the entry's running look
    bool countable = false;   // switched on: its status counts in the line
    QString status;           // the status text to classify
};

enum class Show { show, hide, leave };

struct FilterResult {
    std::vector<Show> show;           // per entry
    QList<int> grouped;               // the group view, in list order
    QList<int> visible;               // entries shown, in list order
    QMap<QString, int> counts;        // mode button key -> count
};

// Whether an entry with `membership` belongs to the view of `group` ("" is
// the view of the cards in no group).
bool in_group_view(const QStringList& membership, const QString& group);
// One pass of the filter over the entries, for the mode filter, the group,
// the block shown and the mode buttons' keys.
FilterResult filter_entries(const std::vector<EntryFacts>& entries, const QString& mode_filter, const QString& group,
                            bool final_block, const QStringList& mode_keys);
// Caption of a mode button: its label, and " " and the count when not 0.
QString mode_button_caption(const QString& label, int count);

enum class StatusKind { done, running, failed, waiting };
StatusKind classify_status(const QString& text);

struct CardStats {
    int done = 0, running = 0, failed = 0, waiting = 0;
    bool operator==(const CardStats&) const = default;
};
// The counts line over the group view `grouped` for the block shown.
CardStats card_stats(const std::vector<EntryFacts>& entries, const QList<int>& grouped, bool final_block);
QString stats_text(const CardStats& s);

// ---- cards ----------------------------------------------------------------

// Gives a card without `uid`, and each track map without `tid`, a new
// identity from `uid`; an identity whose text form is empty counts as
// missing. True when it gave one.
bool ensure_card_ids(Json& card, const std::function<QString()>& uid);

// The last component of a folder path ("" for "/").
QString folder_name(const QString& dir);
// The record of a new card made from `dir` and its scanned `tracks`.
Json card_from_folder(const QString& dir, const Json& tracks, const QString& current_mode, const QString& out_root);
// "name(count)" of every track, joined by " / ".
QString track_summary(const Json& tracks);

// Whether two source folders are one, or one lies inside the other (whole
// path components of their comparison forms; "/" holds every folder).
bool folders_overlap(const QString& a, const QString& b);
// Comparison forms of the folders of a card's clips (a bare file name has
// none).
QSet<QString> clip_folders(const Json& card);

// The next copy number of `product` among `records` (trimmed products equal):
// one more than the largest copy_index, a missing, null or 0 one counting as
// 1, one that is no whole number passed over.
long long next_copy_index(const std::vector<const Json*>& records, const QString& product);
// A copy of `src`: new identities, `copy_index`, and the chosen group alone
// (no group: an empty list).
Json copy_record(const Json& src, const std::function<QString()>& uid, long long copy_index, const QString& group);
// "#4 #5 #6".
QString copy_numbers_text(const QList<long long>& numbers);

// Where an entry at `from` of `n` lands when asked for `to_index` (clamped
// into the list); none when it stays.
std::optional<int> move_target(int from, int n, long long to_index);

// ---- call trails ------------------------------------------------------------

// The callers that led to an operation, nearest first, for log lines. A
// default argument `CallTrail from = {}` records the calling line; a caller
// that was called itself passes `from.via()` to add its own place.
class CallTrail {
public:
    CallTrail(std::source_location at = std::source_location::current());
    // This trail with the place of the call made through it added in front.
    CallTrail via(std::source_location at = std::source_location::current()) const;
    // The first `max` places joined by " <- ".
    QString text(int max) const;
    const QStringList& frames() const { return frames_; }

private:
    explicit CallTrail(QStringList frames) : frames_(std::move(frames)) {}
    QStringList frames_;
};
// One place: "Class::function (file:line)".
QString describe_place(const std::source_location& at);

}  // namespace ovx

#pragma once
// The card editor's decisions that need no widget, as functions of the card's
// records: group colours, usable clips of a track, review notes after a
// rescan, the carry-over of track settings onto a new folder, row moves and
// group gathering, the track list's height, the exclusions box, clone tracks,
// per-mode takes and the sample output name.

#include "common/json.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ovx {

// ---- group colours -----------------------------------------------------------

// Group number 1..6 -> (bar colour, number colour); higher groups reuse them.
const QMap<int, std::pair<QString, QString>>& GROUP_COLORS();
struct GroupColor {
    std::optional<QString> bar;
    std::optional<QString> num;
};
// The colours of group `g` (any value read as a whole number); none for a
// value with no whole-number form and for groups of 0 or below.
GroupColor group_color(const Json& g);
GroupColor group_color(long long g);

// ---- tracks ----------------------------------------------------------------

// Clips of a track that take part: the length of its `picked` list when that
// is a list, else of its non-empty `clips`, else its `count`; 0 on anything
// unreadable.
long long track_avail(const Json& t);

// How many tracks carry `clone_src_pending` and how many `pick_needs_review`.
std::pair<int, int> _review_counts(const Json& tracks);
// "" or the note appended to a status line: "\u3000· " and the parts joined by "；".
QString _review_note(const Json& tracks);
// "#c07414" when a track needs review, else "#8fd08f".
QString _review_color(const Json& tracks);

// Carries take, use, group, lead, enabled, a non-empty tid and the pick of the
// old non-clone tracks onto the new tracks of the same name (a later old track
// of a name wins). Changes `new_tracks` in place and returns it.
Json& _carry_original_settings(const Json& old_tracks, Json& new_tracks);

// ---- row order -------------------------------------------------------------

// The group number of a track for moves: its `group` as a whole number; 0 when
// missing, empty or unreadable.
long long move_group_of(const Json& track);

// A move of row `s` towards row `dst` over tracks whose group numbers are
// `groups`: the new order as indices into the old list, and the index of the
// track to highlight. A grouped track of a group of two or more moves with its
// whole group, one other track up or down; any other track moves alone to
// `dst`. Empty order when `s` lies outside the list.
struct MovePlan {
    std::vector<int> order;
    int highlight = -1;
};
MovePlan plan_move(const std::vector<long long>& groups, int s, int dst);

// Gathering group `gid`: the new order when its tracks do not stand together
// yet (the block goes to the place of its first track); none when nothing
// moves: fewer than two members, already together, gid <= 0, or a group
// number that cannot be read (none in `groups`).
std::optional<std::vector<int>> plan_regroup(const std::vector<std::optional<long long>>& groups, long long gid);

// ---- track list height -------------------------------------------------------

// Height a row counts for: 36 without a size hint or for a hint of 0, never
// less than 28.
int track_row_height(std::optional<int> hint);
// The floor of the list's height: 360, or, with a viewport taller than 240 px,
// the room it leaves beside the rest of the editor (its minimum size hint, or
// size hint when that is 0 or less, less the list's own height; 330 unless
// that lies between 80 and 1400), held between 150 and 360.
int track_base_height(int viewport_h, int min_hint_h, int size_hint_h, int list_h);

// ---- exclusions box ----------------------------------------------------------

struct ExclRow {
    QString name;
    QString reason;
    QString date;
};
// One row per entry of a card's `excluded` list that yields a name and still
// applies (mix::exclusion_applies), in list order.
std::vector<ExclRow> exclusion_rows(const Json& excluded);
// The rows sorted by name in code-point order (stable), one line each:
// "· name", then "\u3000reason" and "\u3000date" where present.
QStringList exclusion_lines(std::vector<ExclRow> rows);
// The box's informative text: the first 30 lines, and "\n…" when there are more.
QString exclusion_informative(const QStringList& lines);

// ---- clone tracks ------------------------------------------------------------

// The physical source of a track among `tracks` (the card's list): the name
// and folder of the non-clone track behind it. For a non-clone track its own
// name and source folder; for a clone whose source cannot be told, its
// `clone_of` and its own folder. Two empty texts for a value that is no map.
std::pair<QString, QString> track_physical_source(const Json& track, const Json& tracks);

// "%s-%d" of `base` with the first number from 2 that no name in `names` has.
QString clone_name(const QString& base, const QStringList& names);
// A clone of `src`: every key copied, then a new tid, the name, own lists of
// clips and picks, clone_of = base, clone_path and path = folder (when not
// empty), use 0 and lead false.
Json make_clone(const Json& src, const QString& base, const QString& folder, const QString& name,
                const QString& tid);
// The track after which a clone of track `src` goes: the last track after the
// source whose physical folder key equals the source's (keys in comparison
// form; empty when unknown), else the source itself.
int clone_anchor(int src, const QString& src_key, const std::vector<QString>& folder_keys);

// The clones of `old_list` carried onto a new folder's tracks: each re-attached
// to the new track that took its old source's place (clips, count, clone_of,
// clone_path, path and pick from it), or kept as it was and marked
// `clone_src_pending` with the reason in `clone_src_evidence`. New maps, in
// the order of `old_list`; the arguments are not changed.
Json merge_clone_tracks(const Json& old_list, const Json& new_tracks);
// The new folder's tracks with the clones in place: each clone right after the
// first track its `clone_of` names, the others at the end.
Json place_clones(const Json& tracks, const Json& clones);

// The track list a change of source folder gives: the scan with the settings
// of the old tracks carried over (the scan as it is when that fails) and the
// old clones carried by `merge` (merge_clone_tracks) and placed. When `merge`
// fails, the old clones keep their rules and tids, marked `clone_src_pending`
// with "unknown", at the end of the list.
using CloneMerge = std::function<Json(const Json& old_list, const Json& new_tracks)>;
Json source_change_tracks(const Json& old_tracks, const Json& scanned, const CloneMerge& merge);

// ---- per-mode takes --------------------------------------------------------

// The takes of a card's tracks, in order, for a mode that has none stored: a
// missing, zero, empty or unreadable take counts as 1.
std::vector<long long> seed_takes(const Json& tracks);
// The take a switch to `mode` gives row `i`: entry i of `saved` (when it is a
// list that long) as a whole number, else the mode's default (3 in "qing",
// else 1).
long long restore_take(const Json& saved, std::size_t i, const QString& mode);

// ---- sample output name ----------------------------------------------------

// The sample output file name for a prefix, a signer and a product (stored
// value; "未命名" when missing or empty) on `day`.
QString name_preview(const QString& prefix, const QString& signer, const Json& product, const QDate& day);

// ---- output bit rate ---------------------------------------------------------

// The bit-rate choices: shown text and stored value, in combo order.
const std::vector<std::pair<QString, QString>>& OUT_BITRATES();
// The choice a stored `out_bitrate` selects: "small" for an absent or
// false-like value, then its text form; 0 when no choice matches.
int out_bitrate_index(const Json& v);

}  // namespace ovx

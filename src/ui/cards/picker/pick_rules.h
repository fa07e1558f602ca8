#pragma once
// What the clip picker shows and stores, as functions of the card's records
// alone: the pick-button caption, the starting ticks, the parameter, duration
// and use cells, the durations kept in the card's parameter cache, the write
// back of a confirmed pick, the thumbnail canvas and the zoom window's sizes.
//
// Clip paths are matched in their comparison form (platform::path_key) and
// always stored exactly as the track's `clips` list gives them.

#include "common/json.h"

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx::picker {

// Thumbnail canvas and row heights of the picker table (pixels).
inline constexpr int _PICK_TW = 48;
inline constexpr int _PICK_TH = 85;
inline constexpr int _PICK_ROW_ON = 97;
inline constexpr int _PICK_ROW_OFF = 30;

// Caption of a track's pick button: "选 全部", "选 %d/%d", "选 %d/%d ⚠",
// "选 0/%d ⚠ 重选"; "选" when the record cannot be read. Changes nothing.
QString _pick_btn_text(const Json& t);

// The track's clips as texts, in order (a missing or non-list `clips`: none).
QStringList track_clips(const Json& t);

// The rows that start ticked: the comparison forms of the non-blank `picked`
// entries, or of every clip when `picked` is not a list (`default_on`).
struct StartTicks {
    QSet<QString> cur;
    bool default_on = true;
};
StartTicks start_ticks(const Json& t, const QStringList& clips);

// Prefix of a clip's name in the card's signature cache: the folder holding
// the first clip, else the track's name, then "/".
QString rel_pref(const Json& t, const QStringList& clips);

// Today's uses by comparison form, from the use store's answer for the card
// (path -> {"n": count, ...}); entries whose count is not a whole number are
// skipped.
QHash<QString, long long> uses_by_key(const Json& used);
// The last scan's verdicts by comparison form, from the editor's scan result
// (its "ok_clips"); empty for no scan or a result of another shape.
QHash<QString, bool> verdicts_by_key(const Json& same_result);

// The clip's key in the card's signature cache (`rel_pref` + file name, "|",
// size); none when the file cannot be examined.
std::optional<QString> _key_of(const QString& p, const QString& rel_pref);

// "1080×1920 · 2500k" from the cache entries under `key`; "" when nothing is
// known or the cache has another shape.
QString _param_txt(const Json& param_cache, const std::optional<QString>& key);

// "%d:%02d" of the clip's cached duration (slot 5 of its "extra" entry, else
// a duration field of a map entry of "items" under the path or file name); ""
// when none is known.
QString _dur_text(const Json& param_cache, const QString& path, const QString& rel);

// Minutes and seconds of a duration, fractions dropped: 59.9 -> "0:59".
QString mmss(double seconds);

// Whether the cache holds a positive duration for `key` (slot 5).
bool duration_known(const Json& param_cache, const std::optional<QString>& key);

// Stores a probed duration in slot 5 of the key's "extra" entry, creating the
// cache, its "extra" map and the entry when needed. False (nothing changed)
// when a positive duration is there already. Throws on a cache of a shape it
// cannot mend (a value that is not a number in slot 5).
bool store_duration(Json& param_cache, const QString& key, double seconds);

// The look of a table cell: text, colour (none: the table's own) and tool tip.
struct CellLook {
    QString text;
    std::optional<QColor> fg;
    QString tip;
};
// Parameter cell of a clip with parameter text `pt` and the last scan's
// verdict (none: no verdict).
CellLook param_cell(const QString& pt, std::optional<bool> verdict);
// "今天用过" cell for a use count.
CellLook use_cell(long long n);

// Confirms a pick on the track record: `ticked` (paths as in `clips`, in
// row order) becomes `picked`, or `picked` goes when every row was ticked;
// `pick_needs_review` goes. Returns whether the track carried that flag.
bool apply_pick(Json& t, const QStringList& ticked, qsizetype clip_count);

// The first track of the card named `tname` (exact); null when none.
Json* find_track(Json& card, const QString& tname);

// The preview picture composed on the 48 x 85 canvas in the theme's frame
// colour, centred; none when the file does not load.
std::optional<QPixmap> _pick_thumb_pix(const QString& jpg);

// Zoom window: 70 % of the screen's available area (at least 360 a side),
// centred on that area, and the box its picture is fitted into.
QSize zoom_size(const QRect& available);
QPoint zoom_pos(const QRect& available, const QSize& window);
QSize zoom_box(const QSize& window_inner);

// Rows the viewport shows, from the rows found at its top and bottom edge (-1
// where no row lies): [first, last], empty (last < first) when there are none.
std::pair<int, int> visible_row_range(int top_row, int bottom_row, int row_count);

}  // namespace ovx::picker

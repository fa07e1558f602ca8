#pragma once
// The normalisation page's texts and decisions that need no widget: the name
// line of a folder row, the status line a scan leaves, the sections and the
// column count of the row grid, the drop message, the batch confirmation and
// summary, the rotation texts, the standard read from and written to the
// settings, and the page's keys of normalize_state.json. The page
// (page/norm_page.h) applies them to its widgets.

#include "common/json.h"
#include "engine/normalize/standard.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ovx::asset_normalize {

// ---- folders and names ----

// How the page compares folders: absolute, cleaned, "/" separators, case kept.
QString page_path_key(const QString& path);
// Which folder a row is: the real folder (links resolved) when it exists,
// else page_path_key. One folder reached under two paths is one row.
QString row_identity(const QString& path);
// The last component of `path` (trailing separators ignored), or the whole
// path when that is empty (the file-system root).
QString display_name(const QString& path);
// True when the clip at `clip_path` lies in the folder `row_path` or below it.
bool row_owns_clip(const QString& row_path, const QString& clip_path);

// The rich-text name line of a folder row: the name in bold, the label (the
// part after a leading copy of the name), the target size and, away from 30,
// the standard's frame rate. Name and label are escaped: they come from the
// operator's folders and cards.
QString row_name_html(const QString& nm, const QString& label, const Json& target);
// The three parts of that line as plain texts: the name, the label as shown
// ("" for none) and the target ("→ 720×1280", "" when it cannot be formed).
struct RowNameParts {
    QString name;
    QString label;
    QString target;
};
RowNameParts row_name_parts(const QString& nm, const QString& label, const Json& target);
// The rich text of the parts (row_name_html).
QString row_name_html(const RowNameParts& parts);
// The tool tip of a row that came with a label.
QString row_source_tip(const QString& path, const QString& label);

// ---- the row grid ----

enum class Section { Left, Manual, Card };
inline constexpr Section SECTIONS[] = {Section::Left, Section::Manual, Section::Card};
Section section_of(bool restored, bool has_target);
const char* section_key(Section s);
QString section_heading(Section s, int count);
QString section_style(Section s);
// Columns for a grid host `host_w` wide (below 200: the page's width instead)
// and rows whose widest natural width is `widest_row` (320 at least): 1..6.
int grid_columns(int host_w, int page_w, int widest_row);

// ---- scans ----

using SizeCounts = QList<QPair<QString, int>>;
// "素材 %s · " for one size, "素材 %s 居多 · " for several (the most frequent,
// ties to the first met), "" for none.
QString size_prefix(const SizeCounts& sizes);

// A status line: its text and its colour ("" for the theme's dim text).
struct RowStatus {
    QString text;
    QString color;
    bool operator==(const RowStatus&) const = default;
};
inline const QString COLOR_OK = QStringLiteral("#2E7D32");
inline const QString COLOR_WORK = QStringLiteral("#C97A2B");
inline const QString COLOR_FAIL = QStringLiteral("#A32D2D");
RowStatus counted_status(int total);
// The line a finished scan leaves; `err` is "", "__stopped__" or the failure.
RowStatus scan_done_status(int total, int bad, const QString& err, bool has_reference, const QString& prefix);
// "font-size: 11px; color: %s; border: none;"
QString status_style(const QString& color);
// Clips that count against a folder, each with why: (file name, reasons).
using OffClips = QList<QPair<QString, QStringList>>;
// The status line's tool tip after a scan that counted clips against the
// folder: each clip with its reasons, then how many more; "" for none.
QString off_tip(const OffClips& off, int more);

// ---- drops ----

QString drop_message(int folders, int rotation_folders, int videos, int others);
bool is_video_path(const QString& path);

// ---- the batch ----

// "%d×%d" of a card target's size, the standard's side where it gives none.
QString card_size_text(const Json& target, const normalize::Standard& st);
// The summary lines of the confirmation (manual folders, card folders with
// their distinct sizes in the order met, or the standard alone).
QStringList confirm_lines(int manual, int card, const QStringList& card_sizes, const normalize::Standard& st);
QString confirm_text(const QStringList& lines);
// One entry of the failure reasons: "<file name, 24>：<reason, 50>".
QString fail_entry(const QString& clip_path, const QString& why);
// The line a batch leaves: "✅ 完成" only when nothing failed ("⚠️ 完成（有失败）"
// else, "⏹ 已中止" for a stopped one), then the counts and the parts.
QString done_summary(int ok, int skip, int fail, bool aborted, double seconds, int badskip,
                     const QString& first_reason, int lowq);
// The bar of a batch at `done` of `total` (total above 0): value and format.
int progress_value(int done, int total);
QString progress_format(int done, int total);

// ---- the rotation panel ----

struct TileStats {
    QString text;
    bool landscape = false;  // amber; else the theme's green
};
TileStats tile_stats(int total, int land, int ok);
QString rot_finish_text(int ok, int skip, int fail, bool aborted, double seconds, int bar_max,
                        const QString& out_root);
// The label of a rotation code for the status line ("" for an unknown code).
QString rot_label(long long code);

// ---- the standard in the settings and on the page ----

// The preset key saved in the settings: "1080" or "720".
QString quality_from_settings(const Json& settings);
// The saved frame rate as an integer; none when it cannot be read (the page
// then leaves its list and the standard alone).
std::optional<long long> fps_from_settings(const Json& settings);
// The saved bitrate; 5000 when it cannot be read.
long long bitrate_from_settings(const Json& settings);
// The preset a card's size selects (first rule that holds: 1080×1920,
// 720×1280, width 0 or less, width 900 or more → "1080"; else "720").
QString quality_for_size(long long w, long long h);

QString size_mark_html(const normalize::Standard& st);
QString sub_html(const normalize::Standard& st);
QString rot_sub_html(const normalize::Standard& st);
QString pill_norm_text(const normalize::Standard& st);
QString pill_rot_text(const normalize::Standard& st);

// ---- normalize_state.json ----

// The page's seven keys as they are written.
struct PageStateOut {
    QStringList left;
    QStringList rot_dirs;
    QStringList rot_files;
    long long rotate = 0;
    QString out;
    Json targets = Json::object();  // path -> NormTarget (non-empty ones)
    Json labels = Json::object();   // path -> label (non-empty ones)
};
// Sets the seven keys in `obj`: keys already there keep their places, new
// ones follow in the order left, rot_dirs, rot_files, rotate, out, targets,
// labels; other keys stay as they are.
void put_page_state(Json& obj, const PageStateOut& s);

struct RestoredRow {
    QString path;
    QString label;
    Json target;  // null for none
};
// What a restore takes from the file. Each part falls back on its own.
struct PageStateIn {
    std::optional<QString> out;      // stripped and not empty
    std::optional<long long> rotate;  // none when it cannot be read
    std::vector<RestoredRow> rows;    // empty when labels or targets are unusable
    QStringList rot_dirs;
    QStringList rot_files;
};
// None when the file's value is not an object.
std::optional<PageStateIn> read_page_state(const Json& file);

}  // namespace ovx::asset_normalize

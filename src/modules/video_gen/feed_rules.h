#pragma once
// The results feed's decisions that need no widget: how many columns and how
// large a cover the feed's width gives, where cards and the "more" button go,
// what a task card shows for a record, the texts of its caption, time and
// prompt line, the ledger line, what an edit puts back into the compose form,
// the preview's texts and the thumbnail's name. The feed's widgets
// (modules/video_gen/page) only carry these out.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace ovx::feed {

// Records shown per page of the feed, and the step of the "more" button.
constexpr int kPageSize = 50;
constexpr int kMaxCols = 6;

// Columns for a feed body `body_width` pixels wide (nullopt: the width could
// not be read). A body narrower than 116 (not laid out yet) counts as 676.
int feed_cols(std::optional<int> body_width);

struct CoverSize {
    int w = 0;
    int h = 0;
    bool operator==(const CoverSize&) const = default;
};
// The cover area every card of a rebuild gets; 186 × 115 when the width
// could not be read.
CoverSize cover_size(std::optional<int> body_width);

// Where a rebuild puts things, for `total` records of the shown kind, the
// page's `limit` and `cols` columns.
struct GridPlan {
    int cols = 1;
    int shown = 0;        // cards
    int row_end = 0;      // rows holding cards; the "more" button's row
    int stretch_row = 1;  // the one row with stretch 1
    int more = 0;         // records not shown: a "more" button when > 0
    std::pair<int, int> cell(int i) const { return {i / cols, i % cols}; }
};
GridPlan grid_plan(int total, int limit, int cols);
// "查看更早（还有 %d 条）"
QString more_text(int hidden);

// ---- task card ----

// The record's status: "pending" only when the key is absent; anything but a
// text reads as its printed form (and so as some other status).
QString card_status(const Json& rec);

enum class CoverArea {
    pending,           // "生成中…"
    failed_refunded,   // "生成失败\n已退款"
    failed_refunding,  // "生成失败\n退款中": due, not sent yet
    failed_unconfirmed,  // "生成失败\n退款待确认": sent, no outcome known (lost reply)
    failed_declined,   // "生成失败\n退款未通过": the service declined it
    download_failed,   // "成片下载失败：…": finished, its download failed (redl: refused, not retried by itself)
    result_unknown,    // "提交结果不明": the submission's answer never came
    picture,           // the cover file
    play,              // "▶ 播放"
    cleaned,           // "文件已清理"
};

struct CardState {
    CoverArea area = CoverArea::pending;
    bool opens_result = false;  // a press on the cover area opens the result
    bool notice = false;        // the "文件已清理" row
    bool redl = false;          // "⬇重下" in that row (the row alone for a refused download)
    bool edit = false;
    bool regen = false;
    bool del = true;
    bool operator==(const CardState&) const = default;
};
// `cover_present`: something exists at the cover path; `result_present`: the
// result path is a regular file.
CardState card_state(const Json& rec, bool cover_present, bool result_present);

// "TT2.5", "TT2", "AI 视频" or "".
QString model_label(const Json& rec);
// "🖼 %s · %d张" for pictures, "🎬 %s · %s秒 · %s" for everything else.
QString card_caption(const Json& rec);
// Month, day, hour and minute of `submitted` (its characters 5 to 15).
QString time_label(const Json& rec);
// The prompt on one line: stripped, line feeds as blanks; "" stays "".
QString prompt_one_line(const Json& rec);
// The prompt as the viewer shows, counts and copies it: stripped, else
// "(无提示词)".
QString prompt_full(const Json& rec);

// The result file of a record: its own folder (result_folder: where it was
// saved, else `out_dir`, the results folder now) joined with `out` (an
// absolute `out` stands for itself; no `out` names the folder itself).
QString result_path(const QString& out_dir, const Json& rec);

// ---- ledger ----

// "积分台账：…" over the ledger's rows. A `charge`/`cost` that is not a number
// and does not read as one throws ValueError.
QString ledger_line(const std::vector<Json>& rows, bool owner);
// The user-mode sum as "%g" prints it: 4.05, 2, 0, 1e+06.
QString general_number(double v);

// ---- edit ----

// The aspect ratios of the compose form, in the order of its choice.
const QStringList& form_ratios();
constexpr int kMinDur = 4;
constexpr int kMaxDur = 15;
constexpr int kMinCount = 1;
constexpr int kMaxCount = 8;

// What an edit puts into the compose form; a part left nullopt keeps the
// form's value.
struct EditPlan {
    QString prompt;
    bool image = false;
    QString sel_model;               // "h3" or the picture model
    std::optional<int> count;        // pictures: 1 to 8
    std::optional<int> dur_index;    // videos: index of cb_dur
    std::optional<int> ratio_index;  // videos: index of cb_ratio
    QStringList images;              // existing files, first 5
};
EditPlan edit_plan(const Json& rec);

// ---- preview ----

// Why the last download of an unfinished record failed ("" when none did),
// and the card's text for it: "成片下载失败：" and at most 60 characters.
QString download_error(const Json& rec);
QString download_failed_text(const Json& rec);
// The watch no longer downloads the unfinished record's result by itself
// (its address was refused, or the disk ran full): ⬇重下 tries again.
bool download_refused(const Json& rec);
// The tool tip of a card whose download failed: why, and what comes next.
QString download_failed_tip(const Json& rec);

// The card of a record of unknown outcome: "提交结果不明" and the advice on its
// cover area, and its tool tip (when it was sent, what it was estimated to
// cost, why its answer did not come, how to dismiss it). One that names its
// task (is_open_task) says instead that the task is known and being followed.
QString unknown_card_text(const Json& rec);
QString unknown_card_tip(const Json& rec);

// The preview's file of a record (in its own folder, as result_path): nullopt
// without `out`.
std::optional<QString> pv_path(const QString& out_dir, const Json& rec);
QString preview_state_text(const Json& rec);
// State text, " · " and `out`.
QString preview_state_line(const Json& rec);
// The picture area's text when there is no file.
QString preview_empty_text(const Json& rec);
// thumbs/<name>.png in the data folder, <name> after the one cover name rule
// (cover_path), "x" for a record without task id.
QString thumb_path(const GenContext& ctx, const QString& task_id);

// ---- texts of the actions ----

// A failed re-download: the expiry text (with 80 characters of `info`) when
// the server said the file is gone (HTTP 403/404/410), else "重新下载失败："
// and the reason.
QString redl_fail_text(const QString& info);
QString redl_done_text(const QString& dest);
QString clear_status_text(int removed);

}  // namespace ovx::feed

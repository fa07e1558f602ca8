#pragma once
// Decisions of the window layout, its global bar and its chips that need no
// widget, so tests take them from tables: what each block shows, which item a
// settings combo starts on, the low-core warning, the encoder chip's look, the
// legacy schedule time, and the group each block comes back to.

#include "common/json.h"
#include "config/encoder_status.h"
#include "session/setting.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace ovx {

// ---- blocks ----------------------------------------------------------------

// The pages of the right-hand stack, by what they are.
enum class ShellPage { cards, video, norm };

// What the window shows for one block of the side bar.
struct BlockView {
    ShellPage page = ShellPage::cards;  // the card work page, the generation or the normalisation page
    bool cards = false;     // the card side (list, groups, add, counts), run buttons, output box and bar rows
    bool mode_row = false;  // the side mode filter buttons
    bool video_side = false;  // the generation page's model column and account card in the side bar
};
// The view of "mix", "final", "video" or "norm"; nothing for any other key.
std::optional<BlockView> block_view(const QString& key);

// The mode filter a block switch leaves behind: "final" in the final block,
// all modes ("") when the mix block is shown while the filter is "final";
// nothing when the filter stays as it is.
std::optional<QString> mode_after_block_switch(const QString& block, const QString& current_mode);

// Caption of the run-all button for a mode filter: "▶ 运行本区（直出）" for a
// named mode, "▶ 运行全部" otherwise.
QString run_all_text(const QString& mode);

// Key of a block's remembered group: "final" for the final block, "mix" for
// every other one.
QString group_mem_key(const QString& block);
// The group a block comes back to: the one remembered for it while the block
// still has a group of that name, else all cards ("").
QString restored_group(const QMap<QString, QString>& mem, const QString& block, const QStringList& names);
// Names of a block's card groups in the stored map form of `card_groups`
// ({"mix": [...], "final": [...]}): trimmed texts and the trimmed `name` of
// map entries, blanks and other kinds skipped, repeats kept.
QStringList group_names(const Json& card_groups, const QString& block);

// Whether the normalisation page's rescan may run again: more than 5 s after
// the last one (`last` 0: never).
bool norm_rescan_due(double now, double last);

// ---- first row of the global bar -------------------------------------------

// Index of the item a parallel-jobs combo offering the choices of `s` (its
// range, in ascending order) starts on: the saved count's item, the
// default's when the count is not among the choices.
int parallel_index(const Setting<long long>& s, long long saved);

// Physical cores, else logical processors, else 4 (0 means "cannot be told").
int phys_cores_from(int physical, int logical);
// The low-core warning: a text at 4 cores or fewer, empty otherwise.
QString parallel_warn_text(int cores);

// ---- second row ------------------------------------------------------------

// The encoder choice the bar starts on: the `encoder` of the "final" set, else
// of the "qing" set, else "auto".
QString encoder_choice(const Json& global_dedup_params);

// Hour and minute of the legacy schedule time "HH:MM"; a part that is not a
// whole number reads as 0.
std::pair<int, int> schedule_time_parts(const QString& text);

// ---- encoder chip ----------------------------------------------------------

struct EncChipLook {
    QString text;        // "● GPU", "● CPU↓", "● CPU"
    const char* colour;  // theme key
};
// The chip for a status; nothing while the status is not known yet (the chip
// then keeps what it shows).
std::optional<EncChipLook> enc_chip_look(const EncoderStatus& st);
// Whether a refresh without a status reads one: always, unless `safe` asks to
// read only while a choice is cached or hardware encoding is switched off.
bool enc_chip_reads_status(bool safe, bool choice_cached, bool hw_off);

}  // namespace ovx

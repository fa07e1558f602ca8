#pragma once
// The operator's daily plans of timed runs, as the settings file holds them
// under "schedule_plans": reading them into clean records (falling back to
// the older single daily time), their stamps, the rule that finds the one
// stored plan an answer belongs to, and the schedule chip's look. Plans stay
// Json maps: the file keeps whatever keys a save wrote.
//
// A plan's block is "mix", "final", or "" for every block. Only a plan that
// lacks the key takes the older rule ("final" for mode "final", else "mix"),
// so a plan saved for every block keeps meaning every block everywhere: in
// the dialog, in the chip, in the card check, in firing and in stamps.

#include "common/json.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

namespace ovx::schedule {

// A plan is on time from its moment to this many seconds after it.
inline constexpr int ON_TIME_SEC = 180;

// A value as plans take it: "" for a missing or false-like value, a text as
// it is, anything else in its printed form.
QString plan_text(const Json& v);
QString plan_text(const Json& obj, const char* key);

// The block a plan runs (see above).
QString plan_block(const Json& plan);

// The plans of a settings map, fresh records of the keys time, block, group,
// mode, enabled, last and skipped, in stored order. Entries that are no maps
// or whose time (trimmed) is not five characters with ":" third are dropped.
// A missing, non-list or empty list gives the one plan of the older single
// daily time, whose mode is `legacy_mode` (the window's current choice).
Json read_plans(const Json& settings, const QString& legacy_mode);

// The stamp of a plan's occurrence on `day`: "2025-03-07 21:00".
QString plan_stamp(const QDate& day, const QString& time);

// The time of day a plan's time names: exactly two parts around ":", each a
// whole number, hour 0–23 and minute 0–59; none otherwise ("25:00", "ab:cd").
std::optional<QTime> plan_clock(const QString& time);

// Index of the first plan in list order whose time, group and block (as
// read) equal these; with `unless_stamp`, a plan whose `key` already holds
// that stamp is passed over while a later match does not. -1 when none.
int find_plan(const Json& plans, const QString& time, const QString& group, const QString& block,
              const char* key = nullptr, const QString& unless_stamp = {});

// A copy sorted by time text, equal times in stored order.
Json sorted_by_time(const Json& plans);

// The plans dialog saves what its rows show, but stamps may have been written
// into the stored list while it was open (a plan fired). Each kept plan takes
// `last` and `skipped` from the stored plan it was opened as: the first stored
// plan with the opened time, group and block not taken by an earlier kept
// plan. `opened_as[i]` is kept plan i as the dialog opened it (null for a
// plan added in the dialog, which keeps its own stamps).
void take_stored_stamps(Json& keep, const QList<Json>& opened_as, const Json& stored);

// Elapsed time in words: "刚刚", "%d 分钟前", "%d 小时前", "%d 天前"; a value
// that is no whole number (fractions cut) gives "".
QString human_ago(const Json& sec);

// Display names: "直出", "清水", "去重" / "混剪", "去重"; "" for other values.
QString mode_name(const QString& mode);
QString block_name(const QString& block);

// The schedule chip: its colours and its summary of the earliest enabled plan.
struct ChipLook {
    bool green = false;
    QString frame_bg, frame_border, text, dot;
    QString summary;
};
ChipLook chip_look(bool schedule_on, const Json& plans);

}  // namespace ovx::schedule

#pragma once
// What a start left in the per-user folder when it could not write the
// program folder (a portable folder on a disk mounted read-only, copied as
// another user): the combinations it recorded and the paid tasks it submitted.
// The next start that has its program folder again takes them over, before
// the window and before the day files are read: the combination records go
// into its day files (combo_takeover.h), the unsettled task records into its
// queue (task_takeover.h), so that no combination comes back and every paid
// task is followed to its end. While it works there it holds that folder's
// lock, so no start works in it meanwhile; one running there keeps its own.
// What cannot be taken is said in a box, with where it stays.

#include "platform/paths.h"

#include <QString>
#include <QStringList>

namespace ovx {

namespace mix {
class ComboHistory;
}

struct TakeOverReport {
    QString folder;        // the per-user folder looked at ("" when there was none to look at)
    int tasks = 0;         // task records taken into this start's queue
    long long combos = 0;  // combination records taken into its day files
    int tasks_left = 0;    // unsettled task records that stay over there
    // What could not be taken: each names its file and why.
    QStringList combo_trouble;
    QString task_trouble;
    bool busy = false;  // another start works in that folder now: it keeps its own
};

// The start's take-over from `choice.user_folder` into `program_folder` (its
// combination history `history`), when this start works in the executable's
// folder and that one holds something to take; a start in the per-user
// folder takes nothing. Never throws.
TakeOverReport take_over_user_folder(const platform::ProgramFolder& choice, const QString& program_folder,
                                     mix::ComboHistory& history);
// The same for this process: base_choice(), base_dir(), combo_history().
TakeOverReport take_over_user_folder();

// The box's text ("" when everything there was taken, or nothing was there).
QString take_over_problem(const TakeOverReport& r);
// Logs what was taken, and shows "有文件没接过来" when something could not
// be. Never throws.
void take_over_said(const TakeOverReport& r);

}  // namespace ovx

#pragma once
// Combination records a start made in another program folder: a start whose
// program folder could not be written works in the per-user folder and
// records its outputs there. The next start that has its own folder again
// takes those records into its day files, so that no combination is made
// twice because it was recorded over there.
//
// Each day file over there goes, record line by record line, into the day
// file of the same date here (a record keeps its day), in one save of that
// file by the stores' rule; every line already here stays as it stands, and a
// line that is here already is not written again. What was taken is noted in
// "mix_combos_taken.json" here: per folder and day file over there, how many
// of its bytes were taken and their SHA-256. So a record is taken once: not
// again after 重置已用 removed it here, while what that file gained since is
// taken at the next start. A kill between a day file's save and the note's
// costs nothing (those lines are here already).
//
// The other folder is only read, but for its publication journal: outputs a
// killed start there published without their record are recorded there
// first. The caller keeps other starts out of that folder meanwhile (its lock).

#include "engine/mix_engine/stores/combo_history.h"

#include <QString>
#include <QStringList>

namespace ovx::mix {

struct ComboTakeOver {
    long long taken = 0;  // record lines written here
    // What could not be taken, each "file（why）"; tried again at the next start.
    QStringList trouble;
};

// Takes the records of `other_folder`'s day files (those its readers read)
// into `here`. Nothing when the two are one folder.
ComboTakeOver take_over_combos(ComboHistory& here, const QString& other_folder);
// The note of what was taken: "mix_combos_taken.json" in `here`'s folder.
QString combos_taken_file(const ComboHistory& here);

}  // namespace ovx::mix

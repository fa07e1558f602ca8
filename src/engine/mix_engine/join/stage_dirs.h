#pragma once
// Stage folders: the hidden folder (OUTPUT_STAGE_PREFIX) in which an output
// job makes its output inside the output folder, and the sweep of the ones a
// killed program left behind with their half-made outputs.
//
// A stage folder is live while its job holds it: this process keeps the names
// of its live ones, and the job holds an exclusive lock on the folder's lock
// file, which the system lets go when the holder dies, however it dies. A
// sweep removes only stage folders of ours (named so, a folder and not a link,
// owned by us) that are not live here and whose lock it can take. One whose
// lock cannot be tried (no lock file, one not ours, a file system without
// locks) goes only when nothing directly in it changed for STALE_STAGE_AGE_S.

#include <QString>

namespace ovx::mix {

// A stage folder that no lock tells about and in which nothing changed for
// this long is left over from a killed program.
inline constexpr double STALE_STAGE_AGE_S = 3600.0;
// The lock file inside every stage folder while its job runs.
inline const QString STAGE_LOCK_NAME = QStringLiteral(".ovx-stage.lock");

// A new stage folder (0700) in `output_dir`, live until drop_stage_dir.
// Throws when none can be made.
QString make_stage_dir(const QString& output_dir);
// Lets go of a folder of make_stage_dir and removes it with whatever is in it
// (a folder that cannot go now is queued for a later try). Never throws.
void drop_stage_dir(const QString& path);
// True while a job of this process holds the stage folder of this name.
bool stage_dir_live(const QString& name);

// Removes the stage folders directly in `folder` that no running job holds,
// never following a link; `now` (seconds since the epoch, the clock when
// negative) times the age rule. Returns how many went. Never throws.
int sweep_stage_dirs(const QString& folder, double now = -1.0);

}  // namespace ovx::mix

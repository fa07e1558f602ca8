#pragma once
// Moving a finished output from its stage folder to its name without ever
// replacing a file: the refusal of an existing name is one atomic step of the
// file system, so two jobs publishing one name cannot both win.

#include <QString>

namespace ovx::naming {

// True: the file now exists only under requested_path. False: an entry of that
// name already existed; nothing changed and the staged file is still there.
// Every other failure (staged file missing, access refused, another file
// system) throws std::filesystem::filesystem_error.
bool publish_output(const QString& stage_path, const QString& requested_path);

}  // namespace ovx::naming

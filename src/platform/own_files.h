#pragma once
// Files the program trusts with a secret are the operator's alone: a real
// file (never a link to somewhere else), owned by the user the program runs
// as, readable by nobody else.

#include <QString>

namespace ovx::platform {

// Why the file at `path` may not be used as a private file of ours ("" when
// it may be, or when there is none): a link, something other than a regular
// file, another user's file, or one others may read that cannot be narrowed.
// A file of ours that others may read is made 0600 first.
QString private_file_problem(const QString& path);

}  // namespace ovx::platform

#pragma once
// Scratch folders of clip joins ("ovy_join_*"): where they live and the clean-up
// of stale ones.

#include <QString>
#include <QStringList>

namespace ovx {

inline constexpr const char* JOIN_TMP_PREFIX = "ovy_join_";

// Folders that may hold join scratch folders: our private temporary folder and
// the "_ovx_cache" folder at the root of each local fixed drive where one exists.
QStringList join_scratch_roots();

// Removes join scratch folders older than `older_than_sec` from every root (and
// `extra_roots`); returns how many were removed. With `max_total_mb` > 0 the
// remaining ones are then trimmed, oldest first, to a size cap, never touching
// one modified in the last 300 s.
int clean_stale_join_tmp(double older_than_sec = 3600, const QStringList& extra_roots = {},
                         long long max_total_mb = 0);

}  // namespace ovx

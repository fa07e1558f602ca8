#pragma once
// The generation configuration config.json: one JSON object (indented by one
// space, non-ASCII as it is, no final line break), read afresh at every use.
// Keys the program uses: out_dir (written by init_paths and set_out_dir), mode,
// upstream_api, upstream_model, owner_key_src, manual_credit, contact (by hand
// only), last_block and last_tpl (the generation page). Unknown keys pass
// through; a writer changes one key and keeps the order of the others.
//
// Read and saved by the store rule (common/stores.h): a file that is not a
// JSON object reads as {} and is copied aside once as
// config.json.unreadable-<yyyyMMdd-HHmmss> with a "[WARN]" line, so no
// hand-written setting is lost without a trace; one that cannot be read at
// all (no permission, a folder in its place) reads as {} and is never
// replaced: saves are refused (GenError) until it can be read. Saves are atomic.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>

namespace ovx {

// The configuration as a fresh object; {} when there are no paths or the
// file is missing or cannot be used. Never throws.
Json load_config(const GenContext& ctx);
Json load_config();

// Writes `cfg` as the whole configuration; nothing without paths. Throws
// GenError (io) when it cannot be written or may not be replaced (the old
// file then stays).
void save_config(const GenContext& ctx, const Json& cfg);
void save_config(const Json& cfg);

// The results folder: out_dir trimmed, or the data folder's "out" when that is
// empty, absent or not a text. Not created here. "" before init_paths.
QString out_dir(const GenContext& ctx);
QString out_dir();

// Stores `d` as it is under out_dir. Throws GenError (io).
void set_out_dir(const GenContext& ctx, const QString& d);
void set_out_dir(const QString& d);

}  // namespace ovx

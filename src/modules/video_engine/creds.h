#pragma once
// Operating mode, upstream settings and the two secrets of the generation
// client. Nothing is kept in memory: every call reads its files again, so a
// hand edit of config.json, a new key, a login or a logout counts at once.
//
// key.txt holds the operator's upstream key as plain UTF-8 text; it is written
// with mode 0600 in a data folder made 0700 (there is no per-user protection
// store here). The key and the account token are never logged or shown.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>

#include <optional>

namespace ovx {

// Owner mode: only when the context is not a release build and the
// configuration's mode is exactly "owner". Never throws.
bool is_owner_mode(const GenContext& ctx);
bool is_owner_mode();

// The configuration's upstream_api as text (a number as its decimal text),
// trimmed, every "/" at its end removed; "" when none. Never throws.
QString _upstream_base(const GenContext& ctx);
QString _upstream_base();
// The configuration's upstream_model the same way, slashes kept.
QString _upstream_model(const GenContext& ctx);
QString _upstream_model();

// The operator's upstream key, trimmed; "" when there is none. key.txt first
// (in either mode); else, in owner mode, the text after the last "API_KEY="
// of the file named by owner_key_src (a leading "~" is the home folder; the
// whole text when there is no marker), which is then stored in key.txt.
// Problems with that source file give "". Throws GenError (io) when key.txt
// exists but cannot be read or is not UTF-8.
QString read_key(const GenContext& ctx);
QString read_key();

// Stores `k` trimmed in key.txt (0600, folder 0700), replacing it. Throws
// GenError (io) without paths or when it cannot be written.
void write_key(const GenContext& ctx, const QString& k);
void write_key(const QString& k);

// The account's bearer token from token.json in the data folder (the account
// client's file), or "" when nobody is logged in or the file cannot be used.
// Never throws.
QString server_token(const GenContext& ctx);
QString server_token();

// The token and the account's name from the same read of token.json (both ""
// when nobody is logged in). The name tells whose a task is: its refund goes
// only with that account's token. Never throws.
struct ServerLogin {
    QString token;
    QString username;
};
ServerLogin server_login(const GenContext& ctx);

// token.json at `path` by the store rule (common/stores.h), shared with the
// account client: its object, or none when it is missing, damaged (kept aside,
// mode 0600, and reported once), cannot be read (reported, never replaced), or
// is not the operator's alone (platform::private_file_problem; reported once,
// neither read nor replaced nor removed).
std::optional<Json> load_token_file(const QString& path);
// Replaces it (mode 0600) or removes it, unless it cannot be read. False and
// `error` otherwise.
bool save_token_file(const QString& path, const QByteArray& text, QString* error = nullptr);
bool remove_token_file(const QString& path, QString* error = nullptr);

}  // namespace ovx

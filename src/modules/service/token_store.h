#pragma once
// The operator's login with the vendor's service: token.json in the
// generation client's data folder, one line {"token": …, "username": …,
// "auto_login": …}. The generation client reads its "token" too.
//
// The file holds a secret: it is written only through the atomic helper with
// mode 0600 (set before its first byte) and its folder is made 0700. No copy is
// kept in memory; every function reads the file again. Passwords are never
// stored; an older file's "password" is dropped at its first read.
//
// The last known balance is one process-wide value beside it, never on disk.

#include "common/json.h"

#include <QString>

#include <optional>

namespace ovx {

// The full path of the file, worked out anew each time.
QString _token_file();

// The stored record (a JSON object), or none: no file, unreadable, not JSON,
// JSON that is not an object, or a file that is not the operator's alone (a
// link, another user's, or one others may read that cannot be made 0600: the
// log says why, the account shows logged out, and saves and removals are
// refused with the reason until it is moved away) (read by the store rule: such a file is kept
// aside, mode 0600, with a "[WARN]" before anything replaces it; one that
// cannot be read is never replaced or removed).
std::optional<Json> load_token();

// Replaces the file with {token, username, auto_login}. False (and *error)
// when it cannot; the previous file is then intact.
bool save_token(const QString& tok, const QString& username, bool auto_login = false, QString* error = nullptr);

// Forgets the cached balance and removes the file; with keep_creds and a
// stored name, writes the name back with an empty token. False (and *error)
// when the file could not be removed or rewritten, or cannot be read.
bool clear_token(bool keep_creds = false, QString* error = nullptr);

// A non-empty token is stored.
bool is_logged_in();

void set_cached_balance(std::optional<double> v);
std::optional<double> cached_balance();

}  // namespace ovx

#pragma once
// The account calls of the service client (each one _call, throwing
// ServiceError), the balance query, and the silent login restore run when the
// generation page is built.

#include "common/json.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace ovx {

// POST /login; stores the reply's token and name (auto-login off) before it
// returns the reply. A reply without both fails the call and stores nothing.
Json login(const QString& username, const QString& password);
Json me(const QString& token);
Json balance(const QString& token, double timeout = 15);
// `token` empty: the stored one; with neither, "未登录" and nothing is sent.
// Each is sent once unless it surely never arrived (CallKind::change); a
// failure after it may have arrived says so (may_have_happened), and a refused
// login after such a change says which change probably took effect
// (probable_change).
Json change_password(const QString& old_password, const QString& new_password, const QString& token = {});
Json delete_account(const QString& confirm, const QString& token = {});

// The balance the service reports for the stored token; none on any failure
// (or a reply without a numeric balance).
std::optional<double> server_balance(double timeout = 15);

// The restore's outcome: "owner", "guest", "ok" (with the name) or "offline"
// (with the name). Only a token file that cannot be cleared throws.
struct RestoreState {
    QString state;
    std::optional<QString> username;
};
RestoreState restore_session();

// Brings the generation client's local credits ledger to the balance the
// service reported (the generation client installs it; until then nothing).
// Its failures are ignored by the callers here.
using CreditsSync = std::function<void(const Json& target)>;
void set_credits_sync(CreditsSync fn);
// Runs the installed synchronisation with `target` (nothing when none is
// installed); throws what it throws.
void sync_credits(const Json& target);

}  // namespace ovx

#pragma once
// The heartbeat: POST /heartbeat with the feature in use and the bearer token.
// A reply may carry a server notice, kept as the one pending notice until the
// notice bar takes it (pop_notice). A 401 or 403 reply drops the stored token,
// keeping the account name.

#include "common/json.h"

#include <QString>

#include <chrono>
#include <functional>

namespace ovx {

// One beat. `token` empty: the stored one; no token at all: nothing is sent.
// Throws the ServiceError of a 401/403 reply (after the token was dropped);
// every other failure is ignored.
void heartbeat(const QString& feature = {}, const QString& token = {});

// The pending notice (an object), or an empty object; taken and cleared in one
// step.
Json pop_notice();

// Sleeps one period of the periodic beat; false ends the loop (tests only: the
// program's sleep always goes on).
using HeartbeatSleep = std::function<bool()>;

// In user mode: one beat at once on a thread of its own, and a loop thread
// that sleeps, beats, and ends for good at a refused token. Both are daemon
// threads. False (nothing started) outside user mode.
bool start_heartbeat(const QString& feature = QStringLiteral("客户端"));
bool start_heartbeat(const QString& feature, HeartbeatSleep sleep);

// One beat whose every failure is swallowed; and the same on its own thread.
void _hb_quiet(const QString& feature, const QString& token);
void heartbeat_async(const QString& feature = {});

}  // namespace ovx

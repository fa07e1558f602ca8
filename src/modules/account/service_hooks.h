#pragma once
// Service client: the small hooks other parts call before the client exists.

#include <QString>

namespace ovx {

// Error report of the service client; takes the four values and does nothing
// with them. Never fails.
void report_error(const QString& kind = QStringLiteral("client_error"), const QString& detail = {},
                  const QString& ctx = {}, const QString& board = {});

// Starts the heartbeat for `feature` when the account runs in user mode and
// returns whether its loop thread was started. The account session is not
// built yet, so no heartbeat starts.
bool start_heartbeat(const QString& feature);

}  // namespace ovx

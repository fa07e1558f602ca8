#pragma once
// Service client: the error report hook, and the heartbeat the window starts.

#include "modules/account/heartbeat.h"

#include <QString>

namespace ovx {

// Error report of the service client; takes the four values and does nothing
// with them. Never fails.
void report_error(const QString& kind = QStringLiteral("client_error"), const QString& detail = {},
                  const QString& ctx = {}, const QString& board = {});

}  // namespace ovx

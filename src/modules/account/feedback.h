#pragma once
// The operator's problem report (POST /feedback) and the masking its
// description gets before it leaves the machine: the diagnostics package's
// own, so the description loses what the package loses.

#include "modules/diag/snapshot.h"
#include "modules/service/call.h"

#include <QString>

#include <optional>

namespace ovx {

// Sends {kind (20), desc (600, cut after masking), diag (200)} with the
// stored token when there is one. True only when the service answered with a
// true "ok"; every failure is false, and a description that cannot be masked
// is not sent. A failed call (not reached, refused, too slow, cancelled) also
// leaves its error in `why` when given. Sent a second time only when the
// first surely never arrived: a report that may have arrived is never sent
// twice by itself (`why` then says it may have happened). Blocks for one call.
// `snap`: the window's snapshot as the package takes it (its editors' and
// pages' names count), none without a window.
bool report_feedback(const QString& kind = QStringLiteral("其他"), const QString& desc = {}, const QString& diag = {},
                     std::optional<ServiceError>* why = nullptr,
                     const std::optional<diag::DiagSnapshot>& snap = std::nullopt);

// The description as it is sent: the package's masks, once (names of the
// window's snapshot, the cards, the normalisation page, the logs and the
// stores; secrets and the account; every path whole as "<HOME>", "<PATH>" or
// "<UNC>", blanks and quotes included; addresses, e-mails, phones and the
// machine's names). Throws only when the masking cannot run at all.
QString _scrub(const QString& s, const std::optional<diag::DiagSnapshot>& snap = std::nullopt);

// The dialog's diagnostics text: "ver=<version>;os=<OS>" ("?" without a
// version; without $OS the system's product name).
QString feedback_diag_text();

}  // namespace ovx

#pragma once
// The operator's problem report (POST /feedback) and the scrubbing its
// description gets before it leaves the machine: the home folder, drive paths,
// absolute paths and IPv4-like addresses are masked, a path by a short digest
// so that support can still tell two paths apart.

#include "modules/service/call.h"

#include <QString>

#include <optional>

namespace ovx {

// Sends {kind (20), desc (600), diag (200)} with the stored token when there
// is one. The description is masked once: the diagnostics package's masking
// of free text with _scrub in place of its home-folder and path masks, so
// "<HOME>/x.mp4" and web addresses stay as they are.
// True only when the service answered with a true "ok"; every failure is
// false, and a failed call (not reached, refused, too slow, cancelled) also
// leaves its error in `why` when given. Blocks for one call.
bool report_feedback(const QString& kind = QStringLiteral("其他"), const QString& desc = {}, const QString& diag = {},
                     std::optional<ServiceError>* why = nullptr);

// The description as it is sent: "<HOME>" for the home folder ($HOME), one
// "<P:xxxxxxxx>" per drive path (a letter, ":\" and the run up to a quote,
// white space, ",", ")" or ";") and per absolute path of two or more
// components that starts the text or follows white space, "(", "[", a quote,
// "=", ",", ";" or a character outside ASCII, "<IP>" per IPv4-like address.
// Never fails.
QString _scrub(const QString& s);
// The same with the home folder given ("" masks none).
QString scrub_with_home(const QString& s, const QString& home);

// "<P:" + the first 8 hex digits of the SHA-1 of the path with "/" turned
// into "\" and lower-cased, + ">"; "<PATH>" when that cannot be made.
QString _hash_path(const QString& path);

// The dialog's diagnostics text: "ver=<version>;os=<OS>" ("?" without a
// version; without $OS the system's product name).
QString feedback_diag_text();

}  // namespace ovx

#pragma once
// The diagnostics package: one anonymised zip of plain-text reports that the
// operator sends to support (readme, failure list, environment, versions, card
// summary, combinations and uses, materials, normalisation statistics, log and
// encoder-report extracts, an anonymised copy of the cards). Built on its own
// thread from a snapshot of the window taken on the UI thread; every text but
// the readme and the card copy passes the secret, name and pattern scrubbers.

#include "common/json.h"
#include "modules/diag/snapshot.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ovx::diag {

// ---- constants ------------------------------------------------------------

// The program's version text ("unknown" when the build carries none).
const QString& _VER();
inline constexpr qint64 _MAX_LOG_BYTES = 409600;  // tail of each extract; log bytes the name scrubber reads
inline constexpr int _TAIL_LINES = 1200;          // lines of each extract
inline constexpr int _MAX_COMBO_DAYS = 14;        // newest combination day files read
const QStringList& _FAIL_TAGS();                  // "[FAIL]", "[WARN]", "[CRASH?]"
const QStringList& _SESS_TAGS();                  // "[BOOT]", "[EXIT]", "[ENC]"

// One kind of run outcome and the words its log lines carry.
struct DiagReason {
    QString label;
    QStringList keywords;
};
const std::vector<DiagReason>& _DIAG_REASONS();

// ---- what the package asks of other modules --------------------------------
// Set once at start-up, before the first package; empty members mean "not
// available in this build", and the version section says so in its rows.
struct DiagHooks {
    // The account client's API address (base address + "/api").
    std::function<QString()> api;
    // The generation client's service base address.
    std::function<QString()> srv;
    // GET "/version" of the service through the account client, with the
    // given time-out in seconds per attempt; the reply's JSON, or throws.
    std::function<Json(int timeout_s)> version_manifest;
};
DiagHooks& diag_hooks();

// ---- the package ------------------------------------------------------------

using ProgressFn = std::function<void(const QString& text)>;
// Path of the written zip (none on failure) and the error text (empty on success).
using DoneFn = std::function<void(const std::optional<QString>& path, const QString& err)>;

// Builds and writes the package into `out_dir` (empty: the desktop folder,
// made when missing) and returns the zip's full path; a temporary zip that a
// killed export left in that folder goes first. Throws when the name scrubber
// cannot be built or the zip cannot be written; a failing section only
// changes the text of its entry. `snap` none: built as without a window.
QString build_report(const std::optional<DiagSnapshot>& snap, const QString& out_dir = {},
                     const ProgressFn& progress_cb = {});

// Starts one registered daemon thread that runs build_report (desktop folder)
// and then calls `on_done`; both callbacks run on that thread. Throws
// std::runtime_error when the thread cannot be started (no callback is called).
void build_report_async(std::optional<DiagSnapshot> snap, ProgressFn on_progress, DoneFn on_done);

// Removes from `dir` what an export killed while writing left there: the zip
// writer's temporary file beside the final name ("诊断_….zip.<6 letters or
// digits>"). Only regular files of this user; each removal is logged.
void sweep_partial_packages(const QString& dir);

// Free text the operator typed, made fit to leave the machine: exactly the
// package's masking, once (the package's one gathering of names: the window's
// snapshot when there is one, so names its editors and pages hold but have
// not saved yet go too; the cards file, the normalisation page, the logs, the
// stores and the failure list, as far back as it reads; then secrets, the
// account, paths whole, addresses, numbers and the machine's names). The
// words around each find stay.
QString scrub_free_text(const QString& s, const std::optional<DiagSnapshot>& snap = std::nullopt);

// The readme entry "说明.txt" for a package of that file name.
QString _readme_text(const QString& zip_name);

}  // namespace ovx::diag

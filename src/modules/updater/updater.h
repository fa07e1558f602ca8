#pragma once
// Self-updater: the update folder and the files in it, version order, the
// clean-up of other versions' downloads, starting a verified installer and the
// quit that follows. The download is in download.h, its thread in
// download_thread.h, the dialogs and boxes in page/update_flow.h.
//
// The update folder holds, per version, the installer "Setup-Orlavex-v<ver>.exe",
// while it downloads its part files "<installer>.part<i>" and the join
// "<installer>.partjoin", and once it is verified its record
// "<installer>.sha256" (digest and size). An installer without a matching
// record is never offered, and it is offered only when the manifest fetched
// in this run names its version and digest. What runs is the bytes that were
// verified: "立即安装" opens the file once, copies it from that descriptor
// (off the window's thread) into a fresh private folder of ours while it
// hashes it, and starts the copy only when its digest is the manifest's; a
// file cut short by a crash, changed or swapped after its check, is not run.

#include "modules/updater/update_check.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ovx {

// The vendor's home page (the account menu's help entry), on the same site as
// the default service address; no setting or override changes it.
extern const QString HOME_URL;
// The download page opened in the browser as the fallback: the setting
// "official_url" when it is a non-empty text, else DEFAULT_OFFICIAL_URL.
extern const QString DEFAULT_OFFICIAL_URL;
QString OFFICIAL_URL();

inline const QString SETUP_PREFIX = QStringLiteral("Setup-Orlavex-v");
inline const QString SETUP_EXT = QStringLiteral(".exe");
inline const QString PART_SUFFIX = QStringLiteral(".part");
inline const QString JOIN_SUFFIX = QStringLiteral(".partjoin");
inline const QString RECORD_SUFFIX = QStringLiteral(".sha256");
// The private folders a verified copy of an installer is started from.
inline const QString RUN_PREFIX = QStringLiteral(".run-");

struct DownloadedInstaller {
    QString version;
    QString path;
    qint64 size = 0;
};

// <data home>/Orlavex/update, made (mode 0700) with its parents on every call.
// It is used only when it is a real folder (not a link) of the operator's with
// no access for others; otherwise nothing is downloaded to it, offered or
// removed from it or started from it. A folder of theirs with a wider mode is
// narrowed; one others could write in (after an archive tool or a "chmod -R")
// may hold what another user put there: it is closed (0700) and then emptied
// (nothing in it is run or offered, the log says so) before it is used. Throws std::system_error with
// the reason (which also goes to the log, once per reason) when it cannot be
// made or used.
QString update_dir();
struct UpdateDirRefusal {
    int error = 0;  // errno of the refusal
    QString why;    // the reason, as the log and the updater's box say it
};
// The same check: none when the folder can be used.
std::optional<UpdateDirRefusal> update_dir_refusal();
// The same path, nothing made.
QString update_dir_path();
// Whether a manifest's version may name a file: not empty, not starting with
// ".", only ASCII letters, digits and ".-_+".
bool version_names_a_file(const QString& version);
// update_dir() joined with the installer name of `version`. Throws ValueError
// for a version that may not name a file.
QString setup_path(const QString& version);

// The update the manifest fetched last in this run announced (the check
// notes it after every fetch; none when it named no newer version). Only an
// installer of that version and digest is offered or run.
void note_manifest(const std::optional<UpdateInfo>& info);
std::optional<UpdateInfo> manifest_of_this_run();

// The installer in the update folder of the version the manifest of this run
// announces, when its version key is above that of `local_version` and its
// record matches its size and the manifest's digest (and size, when given);
// none without such a manifest, when there is none, or on any error. Makes
// the folder when it is missing.
std::optional<DownloadedInstaller> find_downloaded(const QString& local_version);

// Removes every installer, part file, join and record of a version other than
// the trimmed `server_version` (compared as text); the number of removals
// tried. An empty server version does nothing (the folder is not even made).
// A failure while listing ends the pass with the count so far. The private
// folders earlier installs were started from (".run-*") go too, uncounted.
int cleanup_stale(const QString& local_version, const QString& server_version);

// The record of a verified installer: written (atomically, mode 0600) next to
// it as "<installer>.sha256", holding "<64 hex digits> <size>\n".
bool write_installer_record(const QString& exe_path, const QString& sha256, qint64 size, QString* error = nullptr);
struct InstallerRecord {
    QString sha256;
    qint64 size = 0;
};
std::optional<InstallerRecord> read_installer_record(const QString& exe_path);

// A digest as the manifest gives it, in lower case when it is 64 hexadecimal
// digits; empty otherwise, which no file matches.
QString normalized_sha256(const QString& sha256);

// Whether `path` is the complete installer a manifest announces: the file
// exists, `total` is 0 or its size, `sha256` is a valid digest and the file's
// digest equals it (the size is tested first, so a file of the wrong size is
// not read). A complete file gets its record when it lacks a matching one.
// Throws when the file cannot be read.
bool installer_complete(const QString& path, qint64 total, const QString& sha256);

// The bytes of the part files "<installer>.part<i>" that are on disk now: what
// a new download of that installer resumes from (0: it starts afresh). Never
// throws.
qint64 kept_part_bytes(const QString& exe_path);

// Whether an installer still matches its record: size, then digest. Never throws.
bool installer_verified(const QString& exe_path);

// ---- starting the installer and quitting ----

enum class InstallerStart {
    started,
    unverified,  // the file does not match the manifest's digest (or size); the file and record are removed
    failed,      // the system would not start it, or the copy could not be made
    refused,     // the update folder is no longer the operator's alone (update_dir); nothing touched
    no_manifest, // no manifest of this run names the file's version and digest: it waits for the next check
};
// Opens the installer once (not through a link, a regular file of ours),
// copies it from that descriptor into a fresh private folder
// "<update>/.run-XXXXXX" while hashing the bytes copied, and starts the copy
// (platform::start_installer) only when their digest (and size) is what the
// manifest of this run announces for its version. The path is never read
// again after the check.
InstallerStart start_verified_installer(const QString& exe_path, QString* error = nullptr);
// start_verified_installer() == started.
bool launch_installer(const QString& exe_path);
// start_verified_installer on a thread of its own: the copy of a large
// installer takes seconds, and the window must not stand still meanwhile.
// `then` gets the outcome and the reason on the application's thread, by a
// queued call (also when no thread could be started and the work ran here).
void start_verified_installer_in_background(const QString& exe_path,
                                            std::function<void(InstallerStart, const QString&)> then);

// Ends the program once the installer runs. The window sets the way out (its
// quit through the exit path, which saves what is pending and writes
// "[EXIT]"); without one: asks the application to quit, waits 0.4 s and ends
// the process with code 0.
void set_install_quit(std::function<void()> quit);
void quit_app();

// "1.5 MB", "0 B" and "2 分钟", "1.5 小时": the sizes and times of the download
// dialog (rounded half to even, the unit chosen before rounding).
QString human_size(double n);
QString human_time(double sec);

namespace updater {

// The version key: "-" read as ".", the pieces made only of digits as
// integers, every other piece skipped ("v1.2" -> (2), "" -> ()). Keys compare
// element by element, a shorter key that begins the longer one being smaller.
// Any failure gives (0).
std::vector<long long> _ver_key(const QString& v);

namespace detail {
// Test seam: called on the copying thread before each block of the
// installer's verified copy.
extern std::function<void()> copy_block_hook;
}  // namespace detail

// Removes a file, ignoring every failure.
void _rm(const QString& p);
void _cleanup(const std::vector<QString>& parts);

// The SHA-256 of a file, 64 lower-case hexadecimal digits, read in 1 MiB
// blocks. Throws std::system_error when the file cannot be opened or read.
QString _sha256_file(const QString& path);

// The version text of an installer file name, or nullopt for another name.
std::optional<QString> _installer_version(const QString& name);

}  // namespace updater

}  // namespace ovx

#pragma once
// The reference fingerprints: for every normalisation target (its target_key),
// the avcC digests of the products the normalisation accepted, kept in
// normalize_state.json beside the normalisation page's own keys. The folder of
// the file is chosen once per store: the page's home, the program folder or
// <config home>/Orlavex, the first in which a test file can be written.
//
// Both writers of the file (save_fps and the page's state save) hold
// fp_lock() for the whole read-modify-write and go through
// rewrite_state_file, so neither loses the other's keys; every write is
// atomic, and a file that cannot be parsed is copied aside before anything
// replaces it.

#include "common/json.h"
#include "common/store_names.h"
#include "common/stores.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace ovx::normalize {

inline constexpr int _FP_VER = 4;
inline const QString STATE_FILE_NAME = QString::fromLatin1(store_name::NORMALIZE_STATE);
// At most this many fingerprints per target are stored; the earliest stay.
inline constexpr int FP_KEEP = 4;

// The one process-wide lock of normalize_state.json (not recursive).
std::mutex& fp_lock();

// The first candidate folder in which a file ".ovx_wtest" can be created,
// written and deleted (the folder is made when missing); empty when none.
QString _writable_dir(const QStringList& candidates);

// The state file at `path` by the store rule (common/stores.h): its object;
// {} when it is missing or holds an empty value, when it is damaged (not JSON,
// a byte-order mark, another kind of value: copied aside once as
// "<path>.unreadable-<time>" with a "[WARN]") or cannot be read ("[WARN]"
// once; never replaced).
StoredLoad read_state_file(const QString& path, Json* out);

// Reads the state file (read_state_file), applies `edit`, and writes the
// whole object atomically (indent 1, ": ", non-ASCII as is, members in order,
// no final newline), unless the file holds that text already: then it is
// not touched. While the file cannot be read every save is refused, with one
// "[WARN]". The caller holds fp_lock(). False when the file could not be
// brought to the text (refused or failed).
bool rewrite_state_file(const QString& path, const std::function<void(Json&)>& edit, bool make_folder = true);

// The candidate folders besides the home folder.
struct FpPlaces {
    QString program_dir;
    QString user_dir;  // <config home>/Orlavex
};

class FingerprintStore {
public:
    explicit FingerprintStore(FpPlaces places);

    // The fingerprint file. The first call chooses the folder (the write test
    // on ovx_home, the program folder, the user folder; else ovx_home, else
    // ".") and, when it is not the home folder, copies a state file of the
    // home folder there unless one exists. Later calls ignore ovx_home for the
    // choice. The caller holds fp_lock().
    QString fp_file(const QString& ovx_home);

    // The stored fingerprints, each key with three "|" widened by "|2200"; {}
    // when the file is missing, unreadable, of another fp_v or without an
    // "fp" map. Never throws.
    Json load(const QString& ovx_home);
    // Merges `m` (key -> list of texts or one text) into the stored map: stored
    // entries first, then m's; texts trimmed, empty and repeated ones dropped,
    // each key cut to its first FP_KEEP; keys left empty are not written; fp_v
    // set to 4; other keys of the file kept. Failures are silent.
    void save(const Json& m, const QString& ovx_home);

private:
    FpPlaces places_;
    std::optional<QString> dir_;
};

// The process-wide store over the program folder and the user's config home.
FingerprintStore& fp_store();

QString _fp_file(const QString& ovx_home = {});
Json load_fps(const QString& ovx_home = {});
void save_fps(const Json& m, const QString& ovx_home = {});

// "a|b|c" (three bars, the older four-field key) gets "|2200" appended.
QString widen_fp_key(const QString& key);

}  // namespace ovx::normalize

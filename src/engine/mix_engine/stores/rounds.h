#pragma once
// Round state of every card space, in mix_rounds.json in the program folder:
//   {"version": 1, "spaces": {key: {"round", "legacy_round", "last_dir", "seed_dirs",
//                                   ["adopted_from", "adopted_round", "adopted_at"]}}}
// (indent 1, non-ASCII as it is; other members and untouched spaces kept).
//
// A space is one card in one mode. Within its current round no combination is
// made twice; when a round is used up and the output folder is new (or was
// emptied) the space advances to the next round. Every read-modify-write holds
// the store's lock; the file is replaced atomically.

#include "common/json.h"
#include "common/stores.h"
#include "engine/mix_engine/stores/store_clock.h"

#include <QString>

#include <mutex>
#include <stdexcept>

namespace ovx::mix {

// The space key: the first 16 lower-case hex digits of the SHA-1 of
// "dir|product", or "dir|product|mode|uid" when mode or uid is given (dir in
// the form _norm_dir gives).
QString round_key_of(const QString& src_dir, const QString& product, const QString& card_uid = {},
                     const QString& mode = {});

// A rounds file that exists but cannot be read now (access denied, a folder in
// its place): the run stops instead of replacing the stored spaces, saying
// why in the stores' words ("轮次记录读不出来（不是普通文件（文件夹））：<path>").
struct RoundStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RoundRun {
    Json state;            // a copy of the space's state after the call
    bool dir_new = false;  // the output folder differs from the space's last one
};

class RoundStore {
public:
    explicit RoundStore(QString file, WallClock clock = wall_now);

    QString file() const { return file_; }

    // The store as read, or a new {"version": 1, "spaces": {}} when there is no
    // usable file. Never throws, takes no lock.
    Json rounds_load() const;
    // Writes the store atomically (nothing when the file holds that text
    // already); a failure, or a refusal of a file that cannot be read, writes
    // a "[WARN]" and returns false.
    bool rounds_save(const Json& d) const;
    // The store a file's bytes give, and how much of them was taken in (a
    // space that is no map is left for a run to start afresh).
    static Taken read_bytes(const QByteArray& bytes, Json* out);

    // Opens the space `key` for a run into `current_dir`: continues its state,
    // or creates one (adopting the state stored under `adopt_key` when there is
    // one), records the folder as last_dir and saves.
    RoundRun begin_round_run(const QString& key, const QString& current_dir, const QString& adopt_key = {});
    // Advances the space to its next round with `current_dir` as its only seed
    // folder and last_dir; saves.
    Json start_new_round(const QString& key, const QString& current_dir);

    std::mutex& lock() { return mu_; }

private:
    // The store for a read-modify-write, by the stores' one load rule: throws
    // RoundStoreError when the file exists but cannot be read; a file of
    // unusable content is copied aside with a "[WARN]" and a new store returned.
    Json load_for_update() const;
    void note_loaded(const Json& doc) const;

    QString file_;
    WallClock clock_;
    mutable StoredFile stored_;
    std::mutex mu_;  // one read-modify-write at a time
};

// The store of the program folder.
RoundStore& round_store();
QString ROUND_FILE();

Json _rounds_load();
bool _rounds_save(const Json& d);
RoundRun begin_round_run(const QString& key, const QString& current_dir, const QString& adopt_key = {});
Json start_new_round(const QString& key, const QString& current_dir);

}  // namespace ovx::mix

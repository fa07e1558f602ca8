#pragma once
// Today's overlay use counts, kept in ov_used.json in the program folder: the
// map of overlay path -> {"n": uses today, "t": time of the last use} followed by
// "_date" (the local day, ISO form), indent 1. A file of another day reads as
// no uses, so each day starts from nothing; the counts of a day more than
// LATER_DAY_GRACE days after today (a clock set back) wait beside it in
// ov_used_kept_<day>.json until the clock reads that day again.

#include "common/stores.h"
#include "engine/dedup_engine/variation/overlays.h"
#include "engine/mix_engine/stores/store_clock.h"

#include <QString>

#include <mutex>
#include <optional>

namespace ovx::mix {

using dedup::OverlayUseMap;

class OvUsedStore {
public:
    explicit OvUsedStore(QString file, WallClock clock = wall_now);

    QString file() const { return file_; }

    // A new map with today's counts: empty when the file is missing, unreadable
    // or of another day. Every entry comes back as {"n": integer, "t": number};
    // a stored bare count (or its text) becomes n with t 0.0. An entry whose
    // count or time is no number is left out, the others kept. The parsed file
    // is reused while its time (ns), size and the day stay the same. The file
    // is read by the stores' one rule: a damaged one is copied aside, one that
    // cannot be read is not replaced.
    OverlayUseMap load();

    // Writes a copy of the map with "_date" set to today (atomically; nothing
    // when the file holds that text already) and forgets the parsed file. The
    // copy is taken under the overlay lock, since the batch's jobs may be
    // counting picks in the same map: do not call it while holding that lock.
    // Nothing is raised; false (with `error` and `err_no`) when the file does
    // not hold the map afterwards, so that the caller can try again. Counts
    // read under a day just after today (a clock set back) are saved under it.
    bool save(const OverlayUseMap& m, QString* error = nullptr, int* err_no = nullptr);

private:
    struct Key {
        qint64 mtime_ns = 0;
        qint64 size = 0;
        QString day;
        bool operator==(const Key&) const = default;
    };

    QString file_;
    WallClock clock_;
    StoredFile stored_;
    std::mutex mu_;  // guards the cache
    std::optional<Key> key_;
    Json val_ = Json::object();
    QString later_day_;  // the file's day, after today, that the last load took as today's
    QString later_for_;  // the today of that load
    QString swept_for_;  // the day whose kept counts of earlier days were let go
};

OvUsedStore& ov_used_store();
QString OV_USED_FILE();
OverlayUseMap load_ov_used();
bool save_ov_used(const OverlayUseMap& m, QString* error = nullptr, int* err_no = nullptr);

}  // namespace ovx::mix

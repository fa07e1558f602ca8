#pragma once
// The run history: per history key (one per card) the list of its past runs,
// oldest first, at most MAX_PER_PRODUCT, in history.json in the program folder.
// The window appends one entry at the end of every card run; the card editor
// shows, clears and exports them.
//
// The file is compact JSON (no blanks, non-ASCII as it is); key order and
// whatever the store does not touch are kept. It is replaced atomically and
// read by the stores' one load rule: a damaged file is copied aside
// ("history.json.unreadable-<time>") and the history goes on from nothing; a
// file that cannot be read at all is never replaced, and runs are not
// recorded while it is (each dropped entry and each failed write gives one
// "[WARN]"). An entry whose write failed (a full disk) is kept, outside the
// snapshot, and goes in with the next write of the history (the next
// addition, or retry_kept: at a batch's end and before the program exits).
// A read of an unchanged file (same path, device, inode, size and mtime in ns)
// parses nothing. Callers get copies; what they pass is copied.

#include "common/json.h"
#include "common/stores.h"

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ovx::history {

inline constexpr int MAX_PER_PRODUCT = 1000;

// <program folder>/history.json
QString HISTORY_FILE();

// What identifies one state of the file.
struct FileStamp {
    QString path;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

class HistoryStore {
public:
    explicit HistoryStore(QString file);
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    QString file() const { return file_; }

    // What became of an addition: written (with every entry kept before
    // it), kept because the write failed, or dropped because the file
    // cannot be read.
    enum class Added { written, kept, dropped };
    // Appends a copy of `entry` to the key's list (keeping the newest
    // MAX_PER_PRODUCT), after the entries kept from failed writes; a new key
    // goes to the end of the file.
    Added add_history(const QString& product, const Json& entry);
    // Writes the kept entries now; true when none is left.
    bool retry_kept();
    std::size_t kept_count() const;
    // While entries are kept: what the window says ("⚠ 运行记录写不进去：…"); else empty.
    QString kept_notice() const;
    // A copy of the key's list; empty when absent, or the file missing or unusable.
    Json load_product_history(const QString& product);
    // Removes the key; the number of entries removed (0 when none, or the write failed).
    int clear_history(const QString& product);
    // Writes the key's entries as CSV (UTF-8 with BOM, CRLF, quoting only where
    // needed); the number of entry rows. Throws std::filesystem::filesystem_error
    // when the file cannot be written.
    int export_history(const QString& product, const QString& path);
    // A copy of the whole map; empty when the file is missing or unusable.
    Json load_history();
    // Writes a copy of `d` as the whole file (over a damaged one, which was
    // copied aside; never over one that cannot be read).
    void save_history(const Json& d);

    // How many times the file has been parsed (for tests and benchmarks).
    long long parse_count() const;

private:
    enum class ReadState { Map, NoFile, Unusable };
    // With mu_ held. Map: the snapshot's map is current (snapshot_ set).
    ReadState read_locked();
    // With mu_ held. Writes `data`; on success it becomes the snapshot.
    bool write_locked(Json data);
    // With mu_ held. Writes the snapshot's map as it stands (after a change in
    // place); on failure the caller undoes its change.
    bool write_snapshot_locked();
    bool write_text_locked(const QByteArray& text, FileStamp* stamp);
    // The file text of a map, reusing the text of every member the cache holds.
    QByteArray dump_locked(const Json& map);
    // With mu_ held. Writes the kept entries followed by `more` (none: the
    // kept alone); on failure they are all kept.
    Added write_kept_locked(std::optional<std::pair<std::string, Json>> more);

    QString file_;
    StoredFile stored_;
    mutable std::mutex mu_;
    std::optional<std::pair<FileStamp, Json>> snapshot_;
    // Member name -> its value's file text, for the members of the snapshot's
    // map: an addition re-writes one member, not the whole history.
    std::unordered_map<std::string, std::string> text_cache_;
    long long parses_ = 0;
    // Entries whose write failed (key, entry), oldest first; the errno of
    // the last failed write (0: not known).
    std::vector<std::pair<std::string, Json>> kept_;
    int kept_err_ = 0;
};

// The store of the program folder, made at first use.
HistoryStore& history_store();

// ---- reading one entry: one meaning of `ok` ----
// `ok` is true for a run that ended as asked: it made outputs and stored no
// cause (`err`) of a stop or a failure. Entries written before that rule may
// hold `ok` true beside a cause (a run a full disk stopped after some
// outputs): they read as not ok too.
bool entry_ok(const Json& entry);
// The cause an entry stores: its `err` as text ("" when there is none).
QString entry_cause(const Json& entry);

// The process-wide store, one line each.
HistoryStore::Added add_history(const QString& product, const Json& entry);
Json load_product_history(const QString& product);
int clear_history(const QString& product);
int export_history(const QString& product, const QString& path);
Json load_history();
void save_history(const Json& d);

// One CSV row (fields joined by ",", CRLF at the end), each field quoted only
// when it holds a comma, a double quote, CR or LF.
QByteArray _csv_row(const QStringList& fields);
// The text of an entry's field in the export: text as is, numbers in their
// shortest form, null or absent empty.
QString _csv_field(const Json& entry, const char* key);

}  // namespace ovx::history

#pragma once
// How every store of the program folder reads and replaces its file, and the
// three small JSON stores built on it: the settings record, the effect
// parameters of the two effect modes and the effect presets.
//
// The one rule (StoredFile), so that no stored record is ever lost:
// - a file that is missing is empty;
// - a file that can be read but holds something other than the store's form
//   (not JSON, cut short, the wrong kind of value, records that do not read)
//   is damaged: before anything may replace it, a copy of its bytes is put
//   beside it as "<name>.unreadable-<yyyyMMdd-HHmmss>" (once: a copy already
//   holding the same bytes is reused), a "[WARN]" line names the file and the
//   copy, and the store goes on with what it could read (nothing, when the
//   whole file is of the wrong form);
// - a file that cannot be read at all (no permission, an input/output
//   error), or a damaged one that could not be copied, is never replaced: the
//   store refuses its saves, with a "[WARN]", until the file can be read
//   again (it is then copied aside first, since the store never saw what it
//   holds);
// - what is no regular file (a named pipe, a device, a socket, a folder) is
//   never opened, only named ("不是普通文件（命名管道）"), and is neither
//   replaced nor removed while it stands there: the store reads as for a
//   file it cannot read;
// - the file is read outside the store's lock, so a thread asking the store
//   never waits for another thread's read;
// - a save writes only when the text differs from what the file is known to
//   hold (the text last loaded as current or written, the file unchanged
//   since), so backups and file times mean a real change.

#include "common/json.h"
#include "platform/outside_file.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace ovx {

// How much of a file's bytes a store took in.
enum class Taken {
    all,   // everything: the file is of the store's form
    part,  // some records did not read and were left out; the rest is in use
    none,  // not the store's form at all: the store starts empty
};

// Identity of one state of a file: device, inode, size and modification time.
struct DiskStamp {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const DiskStamp&) const = default;
};
// The stamp of `path` (links followed); none when it cannot be examined.
std::optional<DiskStamp> disk_stamp(const QString& path);

// What loading a store's file found.
struct StoredLoad {
    enum class Kind { missing, ok, damaged, unreadable };
    Kind kind = Kind::missing;
    bool partly = false;  // damaged, and the store kept the records that did read
    QString set_aside;    // damaged: the copy of what the file held ("" when none was made)
    std::optional<DiskStamp> stamp;  // of what was read (ok and damaged)
    // Unreadable because what stands there is no regular file (a named pipe,
    // a device, a socket, a folder): it was not opened, and is kept as it is.
    platform::FileKind found = platform::FileKind::regular;
    bool damaged() const { return kind == Kind::damaged; }
    bool unreadable() const { return kind == Kind::unreadable; }
    bool not_a_file() const
    {
        return kind == Kind::unreadable && found != platform::FileKind::regular && found != platform::FileKind::missing;
    }
    // Anything but a readable file of the store's form (a missing file is fine).
    bool trouble() const { return kind == Kind::damaged || kind == Kind::unreadable; }
};

struct StoredRead;

class StoredFile {
public:
    using Clock = std::function<QDateTime()>;
    // Where the "[WARN]" texts go; by default warn_log(where, text).
    using Warn = std::function<void(const QString& text)>;

    StoredFile(QString path, QString where, Clock clock = {}, Warn warn = {});
    StoredFile(const StoredFile&) = delete;
    StoredFile& operator=(const StoredFile&) = delete;

    const QString& path() const { return path_; }
    // Whether load() ran: a store that saves before it ever read its file
    // loads it first, so that a damaged file is copied aside.
    bool loaded();

    // Reads the file by the rule above. `take` parses the bytes into the
    // store's own state and says how much of it that took in (an exception
    // counts as none); it is not called when there is no file or it cannot be
    // read. A damaged file seen again unchanged is neither copied nor reported
    // again.
    StoredLoad load(const std::function<Taken(const QByteArray&)>& take);

    // The same for a file of lines that grows by appends and loses its bad
    // lines when its store rewrites it: `take` also lists the lines that did
    // not read. Its damage is known by those lines, whatever else changed:
    // while the same bad lines are in it they are neither copied nor reported
    // again, and an earlier copy holding every one of them is the copy.
    StoredLoad load_lines(const std::function<Taken(const QByteArray&, QByteArrayList* bad)>& take);

    // The text the store would write for what it holds now, right after a load:
    // a save of the same text leaves the file alone.
    void note_content(const QByteArray& text);
    // A text the store wrote itself (through its own writer).
    void note_written(const QByteArray& text);

    // Whether a save may replace the file now. While the file cannot be read
    // (or its damaged bytes could not be copied aside) it may not; the first
    // refusal of each spell writes a "[WARN]". A file readable again is copied
    // aside first. `why` gets the reason of a refusal.
    bool may_replace(QString* why = nullptr);

    // True when the file is known to hold exactly `text` and is unchanged since.
    bool holds(const QByteArray& text);
    // True when the file now holds, byte for byte, the text this object last
    // wrote or was told of (read to be sure); false when there is none.
    bool holds_on_disk();

    enum class Saved { written, unchanged, refused, failed };
    // Replaces the file with `text` through atomic_write, unless it holds that
    // text already or may not be replaced. `error` gets why it was refused or
    // failed (`err_no` its errno, when a write failed). `file_mode` as for
    // atomic_write (0600 for a secret).
    Saved save(const QByteArray& text, QString* error = nullptr, int file_mode = -1, int* err_no = nullptr);

    // Removes the file, unless it may not be replaced (then false, `error`
    // says why). A missing file is removed already.
    bool remove(QString* error = nullptr);

private:
    StoredLoad load_impl(const std::function<Taken(const QByteArray&, QByteArrayList*)>& take, bool lines);
    // `fresh`: the file as read just before the lock (when the store was
    // blocked then); none: read here.
    bool may_replace_locked(QString* why, const StoredRead* fresh = nullptr);
    // The file read outside the lock, when a save would have to look at it.
    std::optional<StoredRead> read_if_blocked();
    QString set_aside_locked(const QByteArray& bytes, const std::optional<DiskStamp>& stamp,
                             const QByteArrayList* bad_lines = nullptr);

    QString path_;
    QString where_;
    Clock clock_;
    Warn warn_;
    std::mutex mu_;
    // What the file is known to hold, and its stamp then.
    std::optional<std::pair<DiskStamp, QByteArray>> known_;
    // The damaged state last handled (copied aside and reported): its stamp
    // and a digest of its bytes (a stamp can come back with other bytes).
    std::optional<DiskStamp> damaged_stamp_;
    QByteArray damaged_digest_;
    QString damaged_copy_;
    bool copy_failed_ = false;  // that state could not be copied aside
    // Saves are refused until the file can be read (and copied aside).
    bool blocked_ = false;
    bool refusal_warned_ = false;
    bool loaded_ = false;
};

// The one StoredFile of `path` in this process (made on first use, with the
// default clock and "[WARN]" lines under `where`): stores that are plain
// functions over a file share it, so a damaged file is copied aside and
// reported once however many of them read it.
StoredFile& stored_file(const QString& path, const QString& where);

// Why a file that is there cannot be read ("" when it can be, or is missing):
// no regular file in its place ("不是普通文件（文件夹）"), no permission, an
// input/output error. Never opens what is not a regular file.
QString unreadable_why(const QString& path);

// ---- the three small stores --------------------------------------------------
// Each save replaces its file atomically (only when its text changed) and
// reports whether the file now holds it; a refused or failed save leaves the
// old file and writes a "[WARN]" line.

// The settings map; an empty map when the file is missing or of the wrong form.
Json load_settings();
// What the last load_settings() found (damaged, copied aside, ...).
StoredLoad last_settings_load();
bool save_settings(const Json& d, QString* error = nullptr);

// {"final": ..., "qing": ...}: each a copy of `defaults` with the stored members
// of that mode laid over it.
Json load_params(const Json& defaults);
bool save_params(const Json& p, QString* error = nullptr);

Json load_presets();
bool save_presets(const Json& d, QString* error = nullptr);

// The one save of a store's whole file behind the three: `where` names the
// writer in the "[WARN]" lines, `err_no` gets the failed write's errno (0:
// none, or refused), and a failure is logged unless `log_failure` is false
// (a caller that logs its own spells of failures).
bool save_store_file(const QString& path, const Json& value, const char* where, QString* error = nullptr,
                     int* err_no = nullptr, bool log_failure = true);

// The readers of those files on their own, for the stores and the fuzz
// targets: the value a file's bytes give, and how much of them was taken in.
Taken read_settings_bytes(const QByteArray& bytes, Json* out);
Taken read_params_bytes(const QByteArray& bytes, const Json& defaults, Json* out);

}  // namespace ovx

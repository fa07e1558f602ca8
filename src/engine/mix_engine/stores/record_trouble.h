#pragma once
// Why a batch's records (combination records, use counts, overlay uses) could
// not be written, in the words the operator reads: the end of a batch carries
// it, and the window shows it in its end box, status and footer.

#include <QString>

#include <cstdint>
#include <optional>

namespace ovx::mix {

struct RecordTrouble {
    QString path;  // the file that could not be written
    int err = 0;   // its errno (0: not known)
    QString reason;  // the failure as the store gave it, when there is no errno
    // Free bytes on that file's disk when the trouble was seen, if known.
    std::optional<std::uint64_t> free_bytes;
    // Files that disk could still hold then, if known: a disk out of files
    // refuses a new one with room to spare.
    std::optional<std::uint64_t> free_files;
    // Some records still wait (kept for a later try and the next start);
    // false: the batch stopped for this, and the records went in afterwards.
    bool waiting = true;
    bool operator==(const RecordTrouble&) const = default;
};

// The trouble of a write of `path` that failed with `err`, with the free space
// of its disk measured now. When what stands at `path` is no regular file (a
// folder, a pipe), the reason names it and `err` is 0.
RecordTrouble record_trouble_of(const QString& path, int err, const QString& reason = {});

// Whether the folder of `file` takes a small write now (a block written,
// synced and removed beside it): none when it does, else the trouble. A
// failed write that left nothing to keep (a publication the journal
// refused) is tried again this way.
std::optional<RecordTrouble> probe_records_folder(const QString& file);

// The failure's own words: the errno's text ("[Errno 28] No space left on
// device"), or for what is no file the one wording ("不是普通文件（文件夹）").
QString record_trouble_why(const RecordTrouble& t);

// What went wrong, without what the batch did about it:
// "记录写不进去：程序文件夹所在的磁盘满了（只剩 12 KB）", "记录写不进去：程序文件夹所在的磁盘放不下
// 更多文件了（文件数已用完）", "记录写不进去：程序文件夹不让写（…）". `what` names
// what could not be written, for the other stores of the program folder
// ("卡片写不进去：…").
QString record_trouble_cause(const RecordTrouble& t, const QString& what = QStringLiteral("记录"));
// Its disk is full (or nearly so), or the folder refuses the write.
bool record_trouble_is_full(const RecordTrouble& t);
bool record_trouble_is_refused(const RecordTrouble& t);

// "记录写不进去：程序文件夹所在的磁盘满了（只剩 12 KB）……", one line: what could
// not be written, why, and what the batch did about it.
QString record_trouble_text(const RecordTrouble& t);

// Bytes a batch of `outputs` outputs needs free in the program folder for its
// records: the records themselves and a rewrite of the use counts.
std::uint64_t records_space_needed(const QString& program_folder, long long outputs);

// The launch's check of the program folder's disk: a refusal text when its
// free space (`free_bytes`, none: not known, no check) is below what the
// batch's records need, else empty.
QString records_disk_refusal(const std::optional<std::uint64_t>& free_bytes, std::uint64_t need_bytes,
                             const QString& program_folder);

}  // namespace ovx::mix

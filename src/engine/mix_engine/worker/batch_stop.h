#pragma once
// Why a batch ended before its target on its own, when it knows: a disk it
// writes to is full or cannot be written at all, its outputs kept falling
// under the rate floor, or its output folder already holds every combination
// the card's clips allow, or its records cannot be written. The worker sends
// it once (batch_stopped) before its result, and a records stop once more at
// its end with whether records still wait; the card's end says it on the
// status, the box and the notice line, and a batch of all cards starts no
// further card whose output lies on a full disk, nor any card while its
// records cannot be written.
//
// A disk cause names which disk: the output folder's, or the one of the
// join's scratch folder. Records (combination records, use counts, overlay
// uses) go to the program folder, which every card of a batch shares: their
// cause is a kind of its own, on `Disk::program_folder`.

#include "engine/mix_engine/stores/record_trouble.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace ovx::mix {

// Outputs in a row whose video rate fell under the floor that end the batch:
// the card's pictures are too flat for the floor as a whole, and more tries of
// the same clips only spend time (a card where half its outputs fall under it
// reaches 20 in a row once in about two million outputs).
inline constexpr int FLOOR_STREAK_STOP = 20;

struct BatchStop {
    enum class Kind {
        none,
        disk_full,    // a write failed for lack of space (or quota)
        unwritable,   // a write was refused: read-only disk or no permission
        below_floor,  // FLOOR_STREAK_STOP outputs in a row under the rate floor
        used_up,      // every combination of the clips is made in this folder's round
        records_unwritable,  // the batch's records could not be written (record_trouble.h)
    };
    enum class Disk { output, scratch, program_folder };

    Kind kind = Kind::none;
    Disk disk = Disk::output;
    QString folder;              // the folder that could not be written (disk causes)
    QString mount;               // the mount point of its disk; the identity of the disk
    long long free_bytes = -1;   // free on that disk when the batch stopped; -1: unknown
    // Files that disk could still hold then; -1: unknown. A disk out of files
    // refuses a new one with room to spare, and says so.
    long long free_files = -1;
    int err = 0;                 // the errno of the refused write (unwritable, records_unwritable)
    int streak = 0;              // below_floor: outputs in a row under the floor
    long long low_rate_bps = 0;  // below_floor: the last such output's best rate
    // records_unwritable: the file that could not be written, the store's
    // reason when there is no errno, and whether records still wait to be
    // written (false: they went in after the batch stopped).
    QString file;
    QString reason;
    bool waiting = false;

    bool is_disk() const { return kind == Kind::disk_full || kind == Kind::unwritable; }
    // A full disk whose files, not its bytes, ran out.
    bool out_of_files() const { return kind == Kind::disk_full && free_files == 0; }
    explicit operator bool() const { return kind != Kind::none; }
    bool operator==(const BatchStop&) const = default;
};

// The stop of a batch whose records could not be written, and back.
BatchStop records_stop(const RecordTrouble& t);
RecordTrouble records_trouble(const BatchStop& s);

// Free space as the texts show it: "12 MB" below a gigabyte, else "1.50 GB".
QString free_space_text(long long bytes);

// One line for the status, the box and the history:
// "输出盘满了（/mnt/out 只剩 12 MB）", "输出盘放不下更多文件了（/mnt/out 的文件数已用完）",
// "产出目录写不进去：所在的盘是只读的（…）",
// "连续 20 条成片都因码率不足被丢弃（…）", "这个产出目录里能出的组合都出过了",
// "记录写不进去：程序文件夹所在的磁盘满了（只剩 0 KB），有记录还没写进去".
QString batch_stop_text(const BatchStop& s);
// A full disk's cause without its place, as a box's title: "输出盘满了",
// "输出盘放不下更多文件了", "临时文件所在的盘满了" ….
QString disk_full_head(const BatchStop& s);
// What the operator can do about it, for the end box and the tool tip.
QString batch_stop_advice(const BatchStop& s);

}  // namespace ovx::mix

Q_DECLARE_METATYPE(ovx::mix::BatchStop)

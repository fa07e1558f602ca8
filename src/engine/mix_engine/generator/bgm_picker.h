#pragma once
// The background music of each output: a shuffle bag over the music files of
// the configured folder, so consecutive outputs go through every file in random
// order before any comes again. One bag for the process; a single file given
// instead of a folder serves every output.

#include "platform/outside_file.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace ovx::mix {

class BgmPicker {
public:
    // The music file for one output, or "" when there is none. A folder that
    // cannot be listed twice running throws std::filesystem::filesystem_error.
    QString pick(const QString& bgm_dir);
    QStringList bag() const;

private:
    mutable std::mutex mu_;  // the test, refill and take act on the bag as one step
    QStringList bag_;
};

BgmPicker& bgm_picker();
QString pick_bgm_track(const QString& bgm_dir);
// The folder holds a music file to pick, listed as the pick lists it (false
// when it cannot be listed).
bool has_bgm_tracks(const QString& bgm_dir);

// What stands at a run's music path, looked at without opening anything, so
// that a pipe there is never waited on: music (a regular file, or a folder
// holding a music file to pick) or why not. The batch's start, the checks
// before a run and the card's music label all judge the music by it.
struct MusicLook {
    platform::FileKind kind = platform::FileKind::missing;
    bool usable = false;
    // Not usable: "文件夹里没有音乐", "不是普通文件（命名管道）"; empty when
    // nothing is there at all.
    QString why;
};
MusicLook look_at_music(const QString& path);

}  // namespace ovx::mix

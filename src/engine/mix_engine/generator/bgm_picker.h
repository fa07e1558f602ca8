#pragma once
// The background music of each output: a shuffle bag over the music files of
// the configured folder, so consecutive outputs go through every file in random
// order before any comes again. One bag for the process; a single file given
// instead of a folder serves every output.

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

}  // namespace ovx::mix

#pragma once
// The picture files the media workers write: thumbnails in the shared cache
// (ovy_thumbs), large frames (ovy_big), and the rule that decides whether a
// file there is a usable picture.
//
// A picture is always written under a temporary name of its own and moved over
// its final name only once it is finished, so that neither a failed or timed-out
// run nor two workers writing the same clip at once can leave a broken file
// under the name every later view trusts.

#include <QString>

namespace ovx {

// Smaller files are what a failed ffmpeg run leaves behind.
inline constexpr qint64 USABLE_PICTURE_MIN_BYTES = 201;

// A regular file of more than 200 bytes.
bool usable_picture(const QString& path);

// A fresh temporary name beside `final_path`: final_path + ".<n>.part.jpg",
// n counting up within the process.
QString part_path_for(const QString& final_path);

// Moves `part` over `final_path` in one step; false when it could not.
bool publish_picture(const QString& part, const QString& final_path);

// Deletes a regular file (never follows a link); failures are ignored.
void drop_file(const QString& path);

// <private temp>/ovy_big, created when missing; empty when it cannot be made.
QString big_frames_dir();
// "big_" + decimal of the absolute value of a 64-bit hash of `src` + ".jpg":
// one name per source text within a run of the program (the hash is seeded
// anew at every start), so names of earlier runs never come back.
QString big_frame_name(const QString& src);

}  // namespace ovx

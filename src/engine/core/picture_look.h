#pragma once
// Whether a file is a picture ffmpeg can lay over an output: a PNG, JPEG,
// WebP or BMP that reads whole (its structure walked, its checksums checked;
// no pixels decoded). A text named "x.png", a picture cut short or broken
// inside, a folder or a pipe where the picture should be is no picture, said
// in the operator's words, before any output is tried with it.
//
// One look per version of a file: the verdict is kept by the file's stamp
// (device, inode, size, times), so the checks of a start, the estimate and
// the card's row ask again at the cost of a stat. Safe on any thread.

#include "platform/file_stamp.h"
#include "platform/outside_file.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ovx::core {

enum class PictureFormat { none, png, jpeg, webp, bmp };

// What the bytes hold.
struct PictureLook {
    PictureFormat format = PictureFormat::none;  // none: not a picture of a known kind
    bool damaged = false;                        // a known kind, cut short or broken inside
    int width = 0;
    int height = 0;
    bool ok() const { return format != PictureFormat::none && !damaged; }
    // The suffix ffmpeg reads the format by (".png", ".jpg", ".webp", ".bmp"); "" for none.
    QString suffix() const;
};

PictureLook look_picture(const QByteArray& bytes);

// A picture larger than this is taken for no picture (nothing is read).
inline constexpr std::int64_t PICTURE_MAX_BYTES = std::int64_t(100) << 20;

// What stands at a path, as the picture rule sees it.
struct PictureAt {
    platform::FileKind kind = platform::FileKind::missing;
    PictureLook look;
    // Empty for a picture; else what stands there: "找不到这个文件",
    // "是文件夹", "是命名管道", "不是图片", "图片已损坏（数据不完整）",
    // "读不了（[Errno 13] Permission denied）", "太大（超过 100 MB）".
    QString why;
    bool ok() const { return why.isEmpty(); }
};

// The rule at `path` (links followed), its verdict kept by the file's stamp.
PictureAt picture_at(const QString& path);

// The picture's bytes read once through the opening rule and judged: what a
// batch lays over every output. `bytes` is empty unless `at` is ok.
struct PictureBytes {
    PictureAt at;
    QByteArray bytes;
};
PictureBytes read_picture(const QString& path);

namespace detail {
// Reads of files the rule made (a verdict kept by the stamp reads nothing).
long long picture_reads();
}  // namespace detail

}  // namespace ovx::core

#pragma once
// Re-encoding one clip to the normalisation standard (or a given target):
// ffmpeg writes a temporary product beside the source (in place) or in an
// output folder; only a product that passed its self-check, and every stop
// test, replaces the source or takes a free name in the output folder. A
// failed, stopped or timed-out attempt kills its ffmpeg with its process group
// and removes the temporary file; the source stays as it was.

#include "engine/normalize/standard.h"
#include "platform/process.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace ovx::asset_normalize {

using normalize::ClipInfo;
using normalize::NormTarget;

// The running ffmpeg of one conversion, shared with the batch's stop, which
// ends it with its process tree.
class ProcHolder {
public:
    void set(std::shared_ptr<platform::Child> p);
    std::shared_ptr<platform::Child> get() const;

private:
    mutable std::mutex mu_;
    std::shared_ptr<platform::Child> p_;
};

struct ConvertOptions {
    std::function<bool()> stop_flag;          // true once a stop is asked; empty: never
    std::shared_ptr<ProcHolder> proc_holder;  // may be null
    Json rotate = 0;                          // 0..3 (ROT_VF); other codes turn nothing
    QString out_dir;                          // empty: in place
    bool fill = false;                        // cover the frame and crop, instead of fit and pad
    Json target;                              // null or {}: the standard
    Json ref_avcc;                            // handed to the self-check, which does not read it
    bool allow_fallback = true;               // a failed hardware attempt is followed by libx264
    QStringList twins;                        // in place: other names of the source's file (hard links);
                                              // each still that file is made a name of the product too
};

struct ConvertResult {
    QString status;  // "converted" (+ "·CPU"), "failed" or "stopped"
    double seconds = 0.0;
    QString text;
};

inline const QString SRC_CHANGED_TEXT = QStringLiteral("规整期间源文件变化，请等文件传完后重试");
// Set (true) in a batch's record of a clip that was still being written when
// it was read: the batch leaves it as it is.
inline constexpr const char* GROWING_KEY = "_growing";
inline const QString SRC_LENGTH_UNKNOWN_TEXT = QStringLiteral("读不出原片能解出多长，未替换");
inline const QString DISK_FULL_TEXT = QStringLiteral("磁盘满了：转出的文件写不下（No space left on device），原文件未改动");
inline constexpr int ENCODE_TIMEOUT_MS = 3600 * 1000;

// The source's file name without its last extension ("a.b.mov" -> "a.b";
// a leading dot starts no extension).
QString file_stem(const QString& path);

// The temporary product of `src`: "<stem>_<8 hex>.ovx_tmp.mp4" in `out_dir`,
// or beside the source when `out_dir` is empty; the 8 hex digits are the start
// of the MD5 of the source's path key. A stem too long for the folder's name
// limit is cut (whole characters) so that the name fits.
QString temp_product_path(const QString& src, const QString& out_dir);

// What the operator reads of a failed ffmpeg run: "磁盘满了…" for a full disk,
// else ffmpeg's first line of error output that tells something (not "Last
// message repeated N times", not "Conversion failed!") with its part tags dropped, the
// paths in `paths` by their file names and the cause before the file it
// concerns ("File name too long（a.mp4）"); at most 160 characters.
QString ffmpeg_failure_text(const QByteArray& err, const QStringList& paths);

// The video filter chain: deinterlace (a field order other than progressive
// or unknown), rotation, fit (or fill) to w x h at fps, TV range.
QString video_filter(const ClipInfo& info, const Json& rotate, long long w, long long h, double fps, bool fill);

// The ffmpeg command of one clip: the parts built once per call and the
// encoder options of each attempt. Throws ValueError when a target value does
// not convert.
struct EncodePlan {
    long long w = 0, h = 0;  // 0 x 0: each clip keeps its size
    double fps = 30.0;
    Json profile;
    long long tb = 0;
    bool recovery = false;
    double held_s = 0.0;  // how long the last picture is held under a sound that outlasts it
    QStringList head;  // -y ... -color_range tv
    QStringList tail;  // -shortest ... dst

    // The arguments (without the program) of an attempt.
    QStringList args(bool gpu, const QString& ovx_home) const;
};
EncodePlan plan_encode(const QString& src, const ClipInfo& info, const QString& dst, const ConvertOptions& opt);

// The source's record as its product should play: a picture held under the
// plan's held seconds lasts as long as the sound, with the frames it holds.
ClipInfo as_converted(const ClipInfo& info, const EncodePlan& plan);

// Throws when the output folder cannot be made, ffmpeg cannot be located or a
// target value does not convert; every other failure is a "failed" result.
ConvertResult convert_one(const QString& src, const ClipInfo& info, bool use_gpu, const QString& ovx_home = {},
                          const ConvertOptions& opt = {});

}  // namespace ovx::asset_normalize

#pragma once
// The normalisation's clip probe: a clip's ClipInfo from the cards' signature
// caches, else from the media engine's probe, else from the normalisation's
// own ffprobe run. A clip that cannot be read gives none, never an error.

#include "engine/normalize/footage_words.h"
#include "engine/normalize/standard.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ovx::asset_normalize {

using normalize::ClipInfo;

// The engine's probe record of p (a fresh single attempt when `fresh`, else
// its cached probe with its one retry) as a ClipInfo; none unless it has a
// width and a duration above 0, and on any failure.
std::optional<ClipInfo> _from_dedup_cache(const QString& p, bool fresh);

// Something stands at p that is no regular file (a pipe, a device, a folder):
// it is no clip, and nothing reads it.
bool not_a_clip_file(const QString& p);

// The record of the clip at p (none at once for what is no regular file). The
// card cache is asked only when `allow_card_cache` is set and `fresh` is not
// (so a run sees the file as it is now); the engine's probe always; then ffprobe (90 s, one probe slot held
// only while it runs). `should_stop` ends a running ffprobe within a moment.
// Whatever answered, the record holds the size as stored, the track's
// rotation, its B-frames as the file orders its frames and an edit list that
// does more than cover the track with the frames it shows (apply_track_facts),
// and the still-picture format the file's boxes name under "still".
std::optional<ClipInfo> probe(const QString& p, bool fresh = false, bool allow_card_cache = true,
                              const std::function<bool()>& should_stop = {});

// What the page says of a clip whose probe gave nothing: "不是普通文件（命名管道）"
// for what is no file, "只有声音，没有画面" for a file with sound and no
// picture, else UNREADABLE_TEXT. Runs the engine's probe once more (only for
// a regular file).
inline const QString UNREADABLE_TEXT = QStringLiteral("读不出参数（文件损坏或格式不支持）");
inline const QString SOUND_ONLY_TEXT = QStringLiteral("只有声音，没有画面");
QString unreadable_reason(const QString& path);

// standard_reasons / is_standard with the engine's first-frame key test for a
// clip whose record leaves its first frame unknown (asked only with a path).
QStringList clip_reasons(const ClipInfo& info, const Json& target = nullptr, const Json& ref_avcc = nullptr,
                         const QString& path = {});
bool clip_is_standard(const ClipInfo& info, const Json& target = nullptr, const Json& ref_avcc = nullptr,
                      const QString& path = {});

// A clip whose parameter sets are none of the target's products'.
inline const QString SPS_OTHER_TEXT = QStringLiteral("SPS/PPS（与成品不同）");
// A product of the page whose parameter sets differ from the others': it is
// named, not converted again (the scan's why, and the batch's line).
inline const QString OWN_PRODUCT_KEPT_TEXT =
    QStringLiteral("是这里转出的成品，不再自动重转，免得一遍遍重编码磨损画质；要统一就取消勾选「只转不达标的」再转一次");
inline const QString OWN_PRODUCT_OTHER_SPS_TEXT = QStringLiteral("SPS/PPS（与这批的成品不同）：") + OWN_PRODUCT_KEPT_TEXT;
// A clip whose data ends before its index says (a copy cut short): a card
// leaves it out of every join, and no product can be as long as it claims.
inline const QString CLIP_CUT_SHORT_TEXT = normalize::CUT_SHORT_WORDS;
// Whether the clip at `path` is such a clip (the engine's completeness test;
// false when it cannot tell).
bool clip_cut_short(const QString& path);
// Whether a record says so already ("cut_short": its packets end well before
// what its container states, or its data runs past the file's end).
bool source_cut_short(const ClipInfo& info);

// The page's test of a clip it may leave alone: a video (not_video_reason),
// the standard, a video track that plays all it stores (a clip trimmed
// without re-encoding is converted to what it plays: "无损剪辑过（…）"), and
// what a stream-copy join compares beyond it with the
// products of `target` (colour tags present, the products' coding level, the
// whole of the clip's data when a path is given, and, when products of the
// target exist, the decoder configuration: the clip's avcC fingerprint one of
// `ref_avcc`, a text or a list). A clip that passes with a reference joins by
// copy with what a batch makes; without one nothing can say so, and a batch
// leaves no clip alone (copy_ready_with). Empty when it passes.
QStringList copy_ready_reasons(const ClipInfo& info, const Json& target = nullptr, const Json& ref_avcc = nullptr,
                               const QString& path = {});
bool clip_is_copy_ready(const ClipInfo& info, const Json& target = nullptr, const Json& ref_avcc = nullptr,
                        const QString& path = {});
// What a batch asks before it leaves a clip alone: a reference exists and the
// clip passes against it.
bool copy_ready_with(const ClipInfo& info, const Json& target, const Json& ref_avcc, const QString& path);

// The fingerprints of a reference (one text or a list), trimmed, empty ones left out.
QStringList reference_list(const Json& ref_avcc);

}  // namespace ovx::asset_normalize

/*
 * Turns what is known of a file (codec, container, frames, edit lists, track lengths) into the
 * short Chinese words shown for it, where an empty string means there is nothing to say.
 * copy_bar_words joins the parts: it asks for a picture, then the cuts, then tracks that end
 * apart, and returns the first words it gets. Values come from loosely typed JSON, so a value that
 * does not convert must not throw out of these functions. The cut words then fall back to their
 * bare label, and the tail words to an empty string.
 */
#include "engine/normalize/footage_words.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/model/probe.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ovx::normalize {

namespace {

// Codings that hold pictures, not motion.
const QStringList& picture_codecs()
{
    // Motion JPEG is not in this list because it can be real video; picture_words decides it by
    // frame count and duration.
    static const QStringList c = {"png",  "bmp",    "gif",    "webp", "tiff", "jpeg2000", "jpegls", "ppm",
                                  "pgm",  "pgmyuv", "pam",    "pbm",  "qoi",  "apng",     "jpegxl", "targa",
                                  "sgi",  "photocd", "dpx",   "exr",  "psd",  "pcx",      "xbm",    "xpm"};
    return c;
}

QString text_at(const Json& m, const char* key)
{
    const Json& v = member(m, key);
    return v.is_string() ? qs(v.get<std::string>()) : QString();
}

QString seconds_text(double s)
{
    return textform::fixed(s, 2) + QLatin1Char('s');
}

}  // namespace

// The first sign that matches names the kind, from the surest to the weakest. Codec "png" in
// "png_pipe" gives "png"; an empty codec in "webp_pipe" takes the container's name, which loses
// its ending below.
QString picture_words(const PictureSigns& s)
{
    const QString codec = s.codec.toLower();
    const QString container = s.container.toLower();
    // An unknown frame count is not one frame, so a record without a count is not called a picture
    // on that ground.
    const bool one_frame = s.frames && *s.frames == 1;
    QString kind;
    if (!s.still.isEmpty())
        kind = s.still;
    else if (container.endsWith(QLatin1String("_pipe")) || container == u"image2" || container == u"gif")
        kind = codec.isEmpty() ? container : codec;
    else if (picture_codecs().contains(codec))
        kind = codec;
    else if (codec == u"mjpeg" && (one_frame || !s.has_duration))
        kind = codec;
    else if (one_frame)
        kind = QStringLiteral("单帧");
    if (kind.isEmpty())
        return {};
    if (kind == u"mjpeg" || kind == u"jpeg_pipe")
        kind = QStringLiteral("jpeg");
    // Five is the length of "_pipe": "webp_pipe" becomes "webp".
    if (kind.endsWith(QLatin1String("_pipe")))
        kind.chop(5);
    return QStringLiteral("不是视频（%1 图片）").arg(kind);
}

PictureSigns picture_signs_of_probe(const Json& probe)
{
    PictureSigns s;
    if (!probe.is_object())
        return s;
    s.codec = text_at(probe, "codec");
    s.still = text_at(probe, "still");
    s.container = text_at(probe, "container");
    // Frames and duration are read apart, so a bad value in one does not lose the other. A count
    // of 0 or less leaves `frames` unset, which means unknown.
    quietly([&] {
        const long long f = require_int_or0(member(probe, "frames"), "frames");
        if (f > 0)
            s.frames = f;
    });
    quietly([&] { s.has_duration = require_num_or0(member(probe, "duration"), "duration") > 0; });
    return s;
}

QString edit_cut_words(const Json& edit_list)
{
    if (!edit_list.is_object())
        return {};
    const QString label = EDIT_CUT_LABEL;
    // The list exists, so even when its numbers do not convert the bare label is returned. An
    // empty result would tell cut_words and copy_bar_words that there is no cut.
    try {
        if (!json_truthy(member(edit_list, "readable")))
            return label + QStringLiteral("（剪辑表读不全）");
        if (json_truthy(member(edit_list, "other_rate")))
            return label + QStringLiteral("（变速播放）");
        const double plays = require_num_or0(member(edit_list, "plays"), "plays");
        const double stored = require_num_or0(member(edit_list, "stored"), "stored");
        const long long shown = require_int_or0(member(edit_list, "shown_frames"), "shown_frames");
        const long long held = require_int_or0(member(edit_list, "stored_frames"), "stored_frames");
        // The late-start wording fits only when no stored frame is dropped. With one empty edit,
        // 50 frames shown of 50 and a first segment of 0.5, the words give 0.50s; with 45 shown of
        // 50 the next case speaks of the cut instead.
        if (require_int_or0(member(edit_list, "empty_edits"), "empty_edits") > 0 && shown >= held) {
            double empty = 0.0;
            const Json& segs = member(edit_list, "segments");
            if (segs.is_array() && !segs.empty())
                empty = require_num_or0(segs[0], "segment");
            return label + QStringLiteral("（画面空 %1 才开始）").arg(seconds_text(empty));
        }
        // Example: 45 of 60 frames shown, plays 1.5 and stored 2.0, gives "只播 1.50s，存着 2.00s".
        if (shown < held)
            return label + QStringLiteral("（只播 %1，存着 %2 的画面）").arg(seconds_text(plays), seconds_text(stored));
        return label + QStringLiteral("（播 %1，存着 %2 的画面）").arg(seconds_text(plays), seconds_text(stored));
    } catch (const std::exception&) {
        return label;
    }
}

QString sound_cut_words(const Json& audio_edit_list)
{
    if (!audio_edit_list.is_object())
        return {};
    const QString label = EDIT_CUT_LABEL;
    try {
        if (!json_truthy(member(audio_edit_list, "readable")))
            return label + QStringLiteral("（声音的剪辑表读不全）");
        if (json_truthy(member(audio_edit_list, "other_rate")))
            return label + QStringLiteral("（声音变速播放）");
        const double priming = require_num_or0(member(audio_edit_list, "priming"), "priming");
        const double start = require_num_or0(member(audio_edit_list, "media_start"), "media_start");
        const double empty = require_num_or0(member(audio_edit_list, "empty"), "empty");
        // Priming is skipped by design and hides nothing, so only what the list skips beyond it
        // counts: media_start 0.191 with priming 0.021 leaves 0.17s. Below 0.005 the two-decimal
        // text would show about nothing.
        if (start - priming >= 0.005)
            return label + QStringLiteral("（声音藏着开头 %1）").arg(seconds_text(start - priming));
        if (empty - priming >= 0.005)
            return label + QStringLiteral("（声音空 %1 才开始）").arg(seconds_text(empty));
        const double plays = require_num_or0(member(audio_edit_list, "plays"), "plays");
        const double stored = require_num_or0(member(audio_edit_list, "stored"), "stored");
        return label + QStringLiteral("（声音只播 %1，存着 %2）").arg(seconds_text(plays), seconds_text(stored));
    } catch (const std::exception&) {
        return label;
    }
}

QString cut_words(const Json& record)
{
    if (!record.is_object())
        return {};
    if (const QString v = edit_cut_words(member(record, "edit_list")); !v.isEmpty())
        return v;
    return sound_cut_words(member(record, "audio_edit_list"));
}

QString rotation_words(long long degrees)
{
    // C++'s % keeps the sign, so 360 is added before the second %: -90 becomes 270, and the
    // smaller of 270 and 90 prints as 90°. 450 also ends at 90°, and -360 at 0, which gives no
    // words.
    const long long r = ((degrees % 360) + 360) % 360;
    if (r == 0)
        return {};
    return QStringLiteral("旋转标记（%1°）").arg(std::min(r, 360 - r));
}

QString tail_words(double picture_s, double sound_s)
{
    // An exact 0.0 means the lengths are close enough. Otherwise the sign tells which track is
    // longer, above 0 for the sound, and the size is printed without it.
    const double d = model::played_tracks_apart(picture_s, sound_s);
    if (d == 0.0)
        return {};
    return TAIL_LABEL + (d > 0 ? QStringLiteral("（声音比画面长 %1）") : QStringLiteral("（声音比画面短 %1）"))
                            .arg(seconds_text(std::fabs(d)));
}

QString tail_words_of_probe(const Json& probe)
{
    if (!probe.is_object())
        return {};
    try {
        const model::ProbeView v(probe);
        return tail_words(v.picture_plays(), v.sound_plays());
    } catch (const std::exception&) {
        return {};
    }
}

QString copy_bar_words(const Json& probe)
{
    if (!probe.is_object())
        return {};
    if (const QString p = picture_words(picture_signs_of_probe(probe)); !p.isEmpty())
        return p;
    // A picture is named before any cut, since a file that is no video is never converted and its
    // edit list would mislead.
    if (const QString c = cut_words(probe); !c.isEmpty())
        return c;
    return tail_words_of_probe(probe);
}

}  // namespace ovx::normalize

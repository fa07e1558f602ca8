/*
 * Compares a clip's record with the values a target asks for and words the misses as short labels,
 * mostly with the found value in brackets. standard_reasons works in stages: an unreadable record
 * ends it at once, the numbered checks then gather their misses together, and the bit rate and
 * first frame are looked at only when that list is empty. Fields the target leaves out come from
 * one copy of the standard. standard_value goes the other way, from label to wanted value, so the
 * labels in both functions must stay the same. is_standard tests the list for emptiness, and
 * _ref_hit stands apart from them.
 */
#include "engine/normalize/standard_check.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/footage_words.h"
#include "engine/normalize/fps_target.h"

#include <algorithm>
#include <cmath>

namespace ovx::normalize {

namespace {

// A text value, "" when empty; throws when it holds something else.
QString text_or_empty(const Json& v, const char* what)
{
    return is_empty(v) ? QString() : require_str(v, what);
}

// "%s" of a value that is tested for equality with a number.
bool num_differs(const Json& v, long long expected)
{
    // Compared as doubles, so 1080.0 equals 1080. A text such as "1080" or a missing value falls
    // through to true and counts as a difference.
    if (v.is_number())
        return v.get<double>() != double(expected);
    if (v.is_boolean())
        return (v.get<bool>() ? 1 : 0) != expected;
    return true;
}

// Brings the target's time base to the "1/n" text that the clip's value is compared with: the
// number 30 and the text "30" both give 1/30, and a text with a slash, such as 1/15360, is kept.
// Blank text or a value that does not convert falls back to the standard's frame rate.
QString expected_tb(const Json& ttb, int std_fps)
{
    if (ttb.is_string()) {
        const QString s = textform::strip(qs(ttb.get_ref<const std::string&>()));
        if (!s.isEmpty())
            return s.contains(QLatin1Char('/')) ? s : QStringLiteral("1/") + s;
    }
    try {
        const long long v = !is_empty(ttb) ? require_int(ttb, "tb") : std_fps;
        return QStringLiteral("1/%1").arg(v);
    } catch (const std::exception&) {
        return QStringLiteral("1/%1").arg(std_fps);
    }
}

QString audio_part(const Json& v)
{
    return is_empty(v) ? QStringLiteral("?") : str_of(v);
}

}  // namespace

QStringList standard_reasons(const ClipInfo& info, const NormTarget& target, const Json& /*ref_avcc*/,
                             const QString& path, const FirstKeyTest& first_key)
{
    if (is_empty(info) || !info.is_object())
        return {QStringLiteral("读不出参数")};
    // Only a duration that is present and null ends the check here; a record without the key goes
    // on.
    if (info.contains("dur") && info["dur"].is_null())
        return {QStringLiteral("源时长未知")};

    // Read once, so that a setter running on another thread cannot make the checks below use
    // values from two different standards.
    const Standard st = current_standard();
    const Json t = (is_empty(target) || !target.is_object()) ? Json::object() : target;

    // Expected values.
    bool size_expected = true;
    long long ew = st.W, eh = st.H;
    // The target's w alone decides whether the target sets the size. Once it does, h has to
    // convert as well, or the call throws.
    if (!is_empty(member(t, "w"))) {
        ew = require_int(member(t, "w"), "w");
        eh = require_int(member(t, "h"), "h");
    } else if (st.KEEP_SIZE) {
        size_expected = false;
    }
    const double efps = !is_empty(member(t, "fps")) ? require_num(member(t, "fps"), "fps") : double(st.FPS);
    const QString eprof = (!is_empty(member(t, "profile")) ? str_of(member(t, "profile")) : st.PROFILE).toLower();
    const QString etb = expected_tb(member(t, "tb"), st.FPS);
    // Only a missing count means 0; a value that does not convert throws.
    const long long ebf = member(t, "bframes").is_null() ? 0 : require_int(member(t, "bframes"), "bframes");

    QStringList reasons;

    // 1 codec
    const QString codec = text_or_empty(member(info, "codec"), "codec").toLower();
    // A missing codec gives no reason, unlike a missing pixel format or profile further down.
    if (!codec.isEmpty() && codec != u"h264")
        reasons << QStringLiteral("编码器（%1）").arg(codec);

    // 2 frame size
    const Json& w = member(info, "w");
    const Json& h = member(info, "h");
    // In keep-size mode without a target size, or with an expected width of 0, a clip of any size
    // passes.
    if (size_expected && ew != 0 && (num_differs(w, ew) || num_differs(h, eh)))
        reasons << QStringLiteral("尺寸（%1x%2）").arg(str_of(w), str_of(h));

    // 2a a rotation the container asks of players: our products carry none,
    // so a copy join with them would turn the whole output. Shown as the turn
    // it is (a quarter or a half), as tools differ in its direction.
    const Json& rot = member(info, "rotation");
    if (rot.is_number_integer())
        if (const QString turned = rotation_words(rot.get<long long>()); !turned.isEmpty())
            reasons << turned;

    // 2b the order of the streams: a stream-copy join pairs the clips'
    // streams by position, and our products hold the picture first and the
    // sound second. Tracks are counted from 1 for the operator.
    const Json& vi = member(info, "v_index");
    const Json& ai = member(info, "a_index");
    if (vi.is_number_integer()) {
        const long long v = vi.get<long long>();
        // -1 stands for a sound track that is absent or unknown. The chain gives at most one
        // reason: picture 1 with sound 0 reports the sound in front, picture 1 without sound
        // reports picture track 2, picture 0 with sound 2 reports sound track 3, and picture 0
        // with sound 1 passes.
        const long long a = ai.is_number_integer() ? ai.get<long long>() : -1;
        if (a >= 0 && a < v)
            reasons << QStringLiteral("轨道顺序（声音在画面前）");
        else if (v != 0)
            reasons << QStringLiteral("轨道顺序（画面在第 %1 轨）").arg(v + 1);
        else if (a >= 0 && a != 1)
            reasons << QStringLiteral("轨道顺序（声音在第 %1 轨）").arg(a + 1);
    }

    // 3 frame rate
    try {
        const Json& fps = member(info, "fps");
        const Json& avg = member(info, "avg_fps");
        if (fps_blocked(fps, avg, efps)) {
            // fps_blocked has refused the clip already; this only picks which rate to name. For a
            // refused clip with a target of 30, an average of 29.97 is off by 0.03 and is named
            // itself, while an average within 0.01 or a missing one puts the blame on the nominal
            // rate.
            if (!is_empty(avg) && std::fabs(require_num(avg, "avg_fps") - efps) >= 0.01) {
                // An average held as text that is off by this much ends in the catch below, even
                // when require_num can convert it.
                if (!avg.is_number() && !avg.is_boolean())
                    throw ValueError("%.2f needs a number");
                reasons << QStringLiteral("平均帧率（%1）").arg(textform::fixed(require_num(avg, "avg_fps"), 2));
            } else {
                reasons << QStringLiteral("帧率（%1）").arg(str_of(fps));
            }
        }
    } catch (const std::exception&) {
        reasons << QStringLiteral("帧率（读不出）");
    }

    // 4 pixel format, 5 aspect, 6 colour space
    const Json& pix = member(info, "pix");
    // A missing value equals none of the accepted texts, so in these three checks it is a reason.
    // Besides the standard value, the aspect may be N/A and the colour space may be empty text.
    if (pix != Json("yuv420p"))
        reasons << QStringLiteral("像素格式（%1）").arg(str_of(pix));
    const Json& sar = member(info, "sar");
    if (sar != Json("1:1") && sar != Json("N/A"))
        reasons << QStringLiteral("宽高比（%1）").arg(str_of(sar));
    const Json& cs = member(info, "cs");
    if (cs != Json("bt709") && cs != Json(""))
        reasons << QStringLiteral("色彩空间（%1）").arg(str_of(cs));

    // 7 audio
    const Json& a_sr = member(info, "a_sr");
    const Json& a_codec = member(info, "a_codec");
    const Json& a_ch = member(info, "a_ch");
    const long long sr = require_int_or0(a_sr, "a_sr");
    if (sr != 0) {
        // The channel count is converted only when codec and sample rate already match, so an
        // unreadable count throws only then. AAC stereo at 48000 is reported as aac/48000/2ch.
        if (a_codec != Json("aac") || sr != 44100 || require_int_or0(a_ch, "a_ch") != 2)
            reasons << QStringLiteral("音频（%1/%2/%3ch）").arg(audio_part(a_codec), audio_part(a_sr), audio_part(a_ch));
    } else {
        reasons << QStringLiteral("音频（没有音轨）");
    }

    // 8 profile
    const Json& prof = member(info, "profile");
    if (text_or_empty(prof, "profile").toLower() != eprof)
        reasons << QStringLiteral("编码档次（%1）").arg(str_of(prof));

    // 9 time base
    const Json& tb = member(info, "tb");
    // The texts are compared, not the fractions: 2/60 is refused where 1/30 is wanted, and a
    // missing time base is refused too.
    if ((is_empty(tb) ? QString() : str_of(tb)) != etb)
        reasons << QStringLiteral("时间刻度（%1）").arg(str_of(tb));

    // 10 B-frames
    const Json& bf = member(info, "bframes");
    // A missing or negative count stays at -1, which misses an expected count of 0 or more and is
    // reported as unreadable.
    long long bf_count = -1;
    bool bf_readable = false;
    if (!bf.is_null()) {
        const long long v = require_int(bf, "bframes");
        if (v >= 0) {
            bf_count = v;
            bf_readable = true;
        }
    }
    if (bf_count != ebf)
        reasons << QStringLiteral("B帧（%1）").arg(bf_readable ? QString::number(bf_count) : QStringLiteral("读不出"));

    // 11 field order, 12 audio profile
    const Json& fo = member(info, "field_order");
    const QString fo_l = (is_empty(fo) ? QString() : str_of(fo)).toLower();
    // Empty text and "unknown" pass, so a clip is refused only when it states another field order.
    // The audio profile below is treated the same way.
    if (!fo_l.isEmpty() && fo_l != u"progressive" && fo_l != u"unknown")
        reasons << QStringLiteral("隔行标记（%1）").arg(str_of(fo));
    const Json& ap = member(info, "a_prof");
    const QString ap_u = (is_empty(ap) ? QString() : str_of(ap)).toUpper();
    if (!ap_u.isEmpty() && ap_u != u"LC" && ap_u != u"AAC")
        reasons << QStringLiteral("音频档次（%1）").arg(str_of(ap));

    // 13 duration consistency
    quietly([&] {
        // A gap of exactly 0.2 seconds passes and 0.25 is reported. A gap that does not convert is
        // swallowed and adds no reason, whereas a bad audio or B-frame value above throws.
        const double gap = require_num_or0(member(info, "dur_gap"), "dur_gap");
        if (gap > 0.2)
            reasons << QStringLiteral("时长自洽（差 %1s）").arg(textform::fixed(gap, 2));
    });
    // 13a the tracks as they play: a sound that ends apart from its picture
    // by more than an output may (the card's check of its joins refuses it).
    quietly([&] {
        const QString t = tail_words(require_num_or0(member(info, "v_plays"), "v_plays"),
                                     require_num_or0(member(info, "a_plays"), "a_plays"));
        if (!t.isEmpty())
            reasons << t;
    });

    if (!reasons.isEmpty())
        return reasons;

    // Bit-rate window.
    const long long br = require_int_or0(member(info, "bit_rate"), "bit_rate");
    // Zero or less counts as unknown and passes. Both limits themselves pass, and the shown figure
    // is cut to whole thousands, so 1199999 is reported as 1199k.
    if (br > 0 && br < BR_MIN)
        return {QStringLiteral("码率偏低（%1k）").arg(br / 1000)};
    if (br > BR_MAX)
        return {QStringLiteral("码率超上限（%1k）").arg(br / 1000)};

    // First frame, asked only of a clip that passed everything else.
    Json fk = member(info, "first_is_key");
    // The record's own flag wins; the test runs only when the flag is null and both a path and a
    // test were given. If it throws, the flag stays unknown, and only a definite false refuses the
    // clip.
    if (fk.is_null() && !path.isEmpty() && first_key) {
        try {
            fk = first_key(path);
        } catch (...) {
            fk = nullptr;
        }
    }
    if (fk.is_boolean() && !fk.get<bool>())
        return {QStringLiteral("视频开头画面不完整")};
    return {};
}

QString standard_value(const QString& key, const NormTarget& target)
{
    try {
        const Standard st = current_standard();
        const Json t = (is_empty(target) || !target.is_object()) ? Json::object() : target;
        if (key == u"编码器")
            return QStringLiteral("h264");
        if (key == u"尺寸") {
            // Follows the same fallback as the check: the target's size first, then the
            // standard's, and empty text in keep-size mode because no single size is wanted.
            if (!is_empty(member(t, "w")))
                return QStringLiteral("%1x%2").arg(require_int(member(t, "w"), "w")).arg(require_int(member(t, "h"), "h"));
            return st.KEEP_SIZE ? QString() : QStringLiteral("%1x%2").arg(st.W).arg(st.H);
        }
        if (key == u"旋转标记")
            return QStringLiteral("无");
        if (key == TAIL_LABEL)
            return QStringLiteral("声音与画面一样长");
        if (key == u"轨道顺序")
            return QStringLiteral("画面第 1 轨、声音第 2 轨");
        // Both rate labels are measured against the same wanted rate. Whole rates print without
        // decimals, so 30.0 becomes 30.
        if (key == u"帧率" || key == u"平均帧率")
            return QString::number(!is_empty(member(t, "fps")) ? require_num(member(t, "fps"), "fps") : double(st.FPS));
        if (key == u"像素格式")
            return QStringLiteral("yuv420p");
        if (key == u"宽高比")
            return QStringLiteral("1:1");
        if (key == u"色彩空间")
            return QStringLiteral("bt709");
        if (key == u"音频")
            return QStringLiteral("aac/44100/2ch");
        if (key == u"编码档次")
            return (!is_empty(member(t, "profile")) ? str_of(member(t, "profile")) : st.PROFILE).toLower();
        if (key == u"时间刻度")
            return expected_tb(member(t, "tb"), st.FPS);
        if (key == u"B帧")
            return QString::number(member(t, "bframes").is_null() ? 0 : require_int(member(t, "bframes"), "bframes"));
        if (key == u"隔行标记")
            return QStringLiteral("progressive");
        if (key == u"音频档次")
            return QStringLiteral("LC");
    } catch (const std::exception&) {
    }
    return {};
}

bool is_standard(const ClipInfo& info, const NormTarget& target, const Json& ref_avcc, const QString& path,
                 const FirstKeyTest& first_key)
{
    // Throws where standard_reasons throws, and may run first_key on a clip that passed the
    // earlier checks.
    return standard_reasons(info, target, ref_avcc, path, first_key).isEmpty();
}

bool _ref_hit(const Json& ref, const Json& got)
{
    if (is_empty(ref))
        return true;
    const QString g = textform::strip(is_empty(got) ? QString() : str_of(got));
    if (g.isEmpty())
        return true;
    if (ref.is_array()) {
        // List members are compared as stored, while got has been trimmed: with the list ab, cd a
        // got of " cd " matches. Empty members never match, so a list that holds nothing else
        // gives false.
        for (const Json& r : ref)
            if (!is_empty(r) && str_of(r) == g)
                return true;
        return false;
    }
    return g == textform::strip(str_of(ref));
}

}  // namespace ovx::normalize

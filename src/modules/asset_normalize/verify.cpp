/*
 * Judges a finished encode against its source record and the target, and keeps a small locked map
 * of product fingerprints. _verify runs its checks in a fixed order and returns at the first
 * failure, so later checks rely on earlier ones: the fields of the probe record are read after the
 * record is known to exist. source_trusted decides whether the source's own duration and frame
 * count count as evidence; source_length_checked tells a caller whether that comparison took
 * place, and length_mismatch makes it against a decoded length instead. The fingerprint is stored
 * on the way through, before the bit-rate, size and length checks.
 */
#include "modules/asset_normalize/verify.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/clip_info.h"
#include "modules/asset_normalize/clip_probe.h"

#include <QFileInfo>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

namespace ovx::asset_normalize {

void ProductFingerprints::put(const QString& path, const QString& fp)
{
    std::lock_guard lock(mu_);
    map_.insert(path, fp);
}

QString ProductFingerprints::take(const QString& path)
{
    // Lookup and removal happen under one lock, so two threads taking the same path cannot both
    // get the entry. QHash::take gives an empty string for an absent key.
    std::lock_guard lock(mu_);
    return map_.take(path);
}

QString ProductFingerprints::get(const QString& path) const
{
    std::lock_guard lock(mu_);
    return map_.value(path);
}

void ProductFingerprints::clear()
{
    std::lock_guard lock(mu_);
    map_.clear();
}

qsizetype ProductFingerprints::size() const
{
    std::lock_guard lock(mu_);
    return map_.size();
}

QString current_exception_type_name()
{
    // Null when no exception is being handled, hence the generic name below.
    const std::type_info* t = abi::__cxa_current_exception_type();
    if (!t)
        return QStringLiteral("Exception");
    int status = 0;
    // The demangled text is allocated with malloc and belongs to the caller, so it is copied into
    // `name` before free. When demangling fails the mangled name is used; free(nullptr) does
    // nothing.
    char* dem = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && dem ? dem : t->name());
    std::free(dem);
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
    return colon < 0 ? name : name.mid(colon + 2);
}

bool source_trusted(const ClipInfo& src_info)
{
    try {
        // Example: 1920×1080 at 30 fps is 62,208,000 pixels a second, so the limit lies at 622,080
        // bit/s; 500,000 bit/s gives about 0.008 and is not trusted. A field that is 0 or missing
        // skips the test, and one that throws ends in the empty catch; both count as trusted.
        const long long br = require_int_or0(member(src_info, "bit_rate"), "bit_rate");
        const long long w = require_int_or0(member(src_info, "w"), "w");
        const long long h = require_int_or0(member(src_info, "h"), "h");
        const double fps = require_num_or0(member(src_info, "fps"), "fps");
        if (br > 0 && w > 0 && h > 0 && fps > 0 && double(br) / (double(w) * double(h) * fps) < 0.01)
            return false;
    } catch (...) {
    }
    return true;
}

bool source_length_checked(const ClipInfo& src_info)
{
    try {
        // Mirrors the condition under which _verify compares durations (`sd > 0`); keep the two in
        // step. Here a duration that cannot be read counts as not checked.
        return source_trusted(src_info) && require_num_or0(member(src_info, "dur"), "dur") > 0;
    } catch (...) {
        return false;
    }
}

std::optional<QString> length_mismatch(double source_s, double product_s, double fps)
{
    // One percent of the length or one and a half frames, whichever is larger. At 30 fps a 10 s
    // source allows 0.1 s, a 3 s source 0.05 s. The floor of 1 on fps prevents a division by zero.
    const double tol = std::max(source_s * 0.01, 1.5 / std::max(fps, 1.0));
    if (source_s > 0 && std::fabs(product_s - source_s) <= tol)
        return std::nullopt;
    return QStringLiteral("时长差 %1%（原片能解出 %2s → 转出 %3s），未替换")
        .arg(textform::fixed(source_s > 0 ? std::fabs(product_s - source_s) / source_s * 100.0 : 100.0, 1),
             textform::fixed(source_s, 2), textform::fixed(product_s, 2));
}

std::pair<bool, QString> _verify(const ClipInfo& src_info, const QString& out_path, const Json& target,
                                 const Json& min_br, const Json& /*ref_avcc*/, const Json& max_br,
                                 const ProductProbe& probe_fn)
{
    // 0: expected values.
    const normalize::Standard st = normalize::current_standard();
    // Member lookups go through `t`, which is an object whatever was passed; the grading at the
    // end still receives the original `target`.
    const Json t = (is_empty(target) || !target.is_object()) ? Json::object() : target;
    // Expected size: the target's w and h when it has a w, otherwise the standard's. 0 means that
    // the size is not checked, which is the case when the standard keeps the source's size and the
    // target names none.
    long long ew = st.W, eh = st.H;
    if (!is_empty(member(t, "w"))) {
        ew = require_int(member(t, "w"), "w");
        eh = require_int(member(t, "h"), "h");
    } else if (st.KEEP_SIZE) {
        ew = eh = 0;
    }
    const double efps = is_empty(member(t, "fps")) ? double(st.FPS) : require_num(member(t, "fps"), "fps");

    // 1: exists and not empty.
    const QFileInfo fi(out_path);
    if (!fi.exists() || fi.size() == 0)
        return {false, QStringLiteral("文件为空")};

    // 2: readable.
    const std::optional<ClipInfo> got = probe_fn ? probe_fn(out_path) : probe(out_path, false, false);
    if (!got || is_empty(*got))
        return {false, QStringLiteral("读不出（解码失败）")};

    // 3: a duration and frames.
    if (is_empty(member(*got, "dur")) || is_empty(member(*got, "frames")))
        return {false, QStringLiteral("产物缺少有效时长或视频帧")};

    // 3b: a video. A product of one frame came from a picture whatever its
    // source's record said (a rate and a length make no frames): it never
    // takes the source's place.
    if (require_int_or0(member(*got, "frames"), "frames") <= 1) {
        // A copy of the source record with the frame count forced to 1, because the record itself
        // may claim more; the reason is then worded for a picture.
        ClipInfo one = src_info.is_object() ? src_info : Json::object();
        one["frames"] = 1;
        return {false, normalize::not_video_reason(one)};
    }

    // 4: the product's fingerprint, also for a product that fails later.
    quietly([&] {
        const Json& a = member(*got, "avcc");
        const QString fp = textform::strip(is_empty(a) ? QString() : str_of(a));
        if (!fp.isEmpty())
            _PROD_AVCC.put(out_path, fp);
    });

    // 5, 6: the bit-rate window.
    const long long ob = require_int_or0(member(*got, "bit_rate"), "bit_rate");
    // An unknown bit rate reads as 0 and passes both bounds: the lower one asks for `ob > 0`, and
    // 0 does not exceed a positive upper one.
    if (!is_empty(min_br)) {
        const long long lo = require_int(min_br, "min_br");
        if (ob > 0 && ob < lo)
            return {false, QStringLiteral("码率只有 %1k，不够 %2k").arg(ob / 1000).arg(lo / 1000)};
    }
    if (!is_empty(max_br)) {
        const long long hi = require_int(max_br, "max_br");
        if (ob > hi)
            return {false, QStringLiteral("码率 %1k 超上限 %2k").arg(ob / 1000).arg(hi / 1000)};
    }

    // 7: the frame size.
    if (ew != 0) {
        const long long gw = require_int_or0(member(*got, "w"), "w");
        const long long gh = require_int_or0(member(*got, "h"), "h");
        if (gw != ew || gh != eh)
            return {false, QStringLiteral("尺寸不对 %1x%2").arg(gw).arg(gh)};
    }

    // 8: a source too thin to trust for its duration and frame count.
    const bool src_trust = source_trusted(src_info);

    // 9: the duration kept.
    const double got_dur = require_num(member(*got, "dur"), "dur");
    // An untrusted source gives 0 here and for `sf` below, which switches off both comparisons
    // with the source.
    const double sd = src_trust ? require_num_or0(member(src_info, "dur"), "dur") : 0.0;
    if (sd > 0) {
        const double drift = std::fabs(got_dur - sd);
        // The same tolerance as in length_mismatch; change both together.
        const double tol = std::max(sd * 0.01, 1.5 / std::max(efps, 1.0));
        if (drift > tol)
            return {false, QStringLiteral("时长差 %1%（原 %2s → 转出 %3s）")
                               .arg(textform::fixed(drift / sd * 100.0, 1), textform::fixed(sd, 2), textform::fixed(got_dur, 2))};
    }

    // 10: the frame count kept, when the rate was.
    const long long sf = src_trust ? require_int_or0(member(src_info, "frames"), "frames") : 0;
    // The average rate is preferred to the nominal one. Frames are compared when the source rate
    // lies within 0.01 of the expected rate: 29.97 against 30 differs by 0.03, so that pair is
    // skipped, since a changed rate changes the count.
    double sfps = 0.0;
    if (!is_empty(member(src_info, "avg_fps")))
        sfps = require_num(member(src_info, "avg_fps"), "avg_fps");
    else if (!is_empty(member(src_info, "fps")))
        sfps = require_num(member(src_info, "fps"), "fps");
    const long long gf = require_int_or0(member(*got, "frames"), "frames");
    if (std::fabs(sfps - efps) < 0.01 && sf > 0 && gf > 0) {
        // Relative to the source: of 300 frames, 294 give 0.02 and pass, 293 give about 0.023 and
        // fail.
        const double diff = std::fabs(double(gf - sf)) / double(sf);
        if (diff > 0.02)
            return {false, QStringLiteral("帧数差 %1%（原 %2 → %3）").arg(textform::fixed(diff * 100.0, 1)).arg(sf).arg(gf)};
    }

    // 11, 12: the standard.
    QStringList reasons;
    // An exception while grading becomes a failed check here, whereas a throw from the require_
    // calls above reaches the caller.
    try {
        reasons = clip_reasons(*got, target, nullptr, out_path);
    } catch (...) {
        return {false, QStringLiteral("自检异常，未替换：%1").arg(current_exception_type_name())};
    }
    if (reasons.isEmpty())
        return {true, QStringLiteral("ok")};
    // At most four reasons reach the text.
    return {false, reasons.mid(0, 4).join(QStringLiteral("；"))};
}

}  // namespace ovx::asset_normalize

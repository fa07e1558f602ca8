#include "modules/asset_normalize/convert.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "config/tools.h"
#include "engine/normalize/clip_info.h"
#include "engine/model/probe.h"
#include "engine/normalize/collect.h"
#include "engine/normalize/tools.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/encoder_args.h"
#include "modules/asset_normalize/norm_tables.h"
#include "modules/asset_normalize/publish.h"
#include "modules/asset_normalize/verify.h"
#include "platform/errors.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace ovx::asset_normalize {

void ProcHolder::set(std::shared_ptr<platform::Child> p)
{
    std::lock_guard lock(mu_);
    p_ = std::move(p);
}

std::shared_ptr<platform::Child> ProcHolder::get() const
{
    std::lock_guard lock(mu_);
    return p_;
}

QString file_stem(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > first ? name.left(dot) : name;
}

QString temp_product_path(const QString& src, const QString& out_dir)
{
    QString h = QStringLiteral("x");
    quietly([&] {
        h = QString::fromLatin1(
                QCryptographicHash::hash(platform::path_key(src).toUtf8(), QCryptographicHash::Md5).toHex())
                .left(8);
    });
    const QString folder = out_dir.isEmpty() ? QFileInfo(src).path() : out_dir;
    // The name fits the folder's limit whatever the source's length: the stem
    // gives way, the digest of the whole source path keeps it apart.
    const QString tail = QStringLiteral("_%1%2").arg(h, normalize::TMP_TAG);
    const QString stem = fit_name_bytes(file_stem(src), name_max_bytes(folder) - QFile::encodeName(tail).size());
    return normalize::join_path(folder, stem + tail);
}

QString ffmpeg_failure_text(const QByteArray& err, const QStringList& paths)
{
    const QString text = QString::fromUtf8(err);
    if (text.contains(QLatin1String("No space left on device")))
        return DISK_FULL_TEXT;
    // The first line that tells something: ffmpeg's "Last message repeated
    // 9 times" and its closing "Conversion failed!" tell nothing of the cause.
    static const QRegularExpression repeated(QStringLiteral("^(\\[[^\\]]*\\] *)*Last message repeated \\d+ times?$"));
    QStringList lines;
    for (const QString& l : QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        const QString t = textform::strip(l);
        if (!t.isEmpty() && !repeated.match(t).hasMatch() && t != u"Conversion failed!")
            lines << t;
    }
    if (lines.isEmpty())
        return {};
    QString line = lines.first();
    // "[mp4 @ 0x55d0…] " names ffmpeg's part, not the cause.
    static const QRegularExpression tag(QStringLiteral("^(\\[[^\\]]*@ ?0x[0-9a-fA-F]+\\] *)+"));
    line.remove(tag);
    for (const QString& p : paths)
        if (!p.isEmpty())
            line.replace(p, QFileInfo(p).fileName());
    // "<file>: <cause>" as ffmpeg writes it: the cause first, so that a long
    // name cut in a summary still leaves it.
    const qsizetype colon = line.lastIndexOf(QLatin1String(": "));
    if (colon > 0) {
        const QString cause = textform::strip(line.mid(colon + 2));
        const QString where = textform::strip(line.left(colon));
        if (!cause.isEmpty() && !where.isEmpty())
            line = QStringLiteral("%1（%2）").arg(cause, where);
    }
    return textform::cp_len(line) > 160 ? textform::cp_left(line, 159) + QStringLiteral("…") : line;
}

QString video_filter(const ClipInfo& info, const Json& rotate, long long w, long long h, double fps, bool fill)
{
    QString vf;
    const Json& fo = member(info, "field_order");
    const QString fol = (is_empty(fo) ? QString() : str_of(fo)).toLower();
    if (!fol.isEmpty() && fol != u"progressive" && fol != u"unknown")
        vf += QStringLiteral("yadif=mode=send_frame:parity=auto:deint=all,");
    vf += rot_vf(require_int_or0(rotate, "rotate"));
    // Every frame the clip shows, the last however short the demuxer makes it
    // (a copied phone clip's is one tick): where the count is known it ends
    // the picture, else ffmpeg's rounding of the last frame's end does.
    QString f = textform::float_str(fps);
    const double plays = require_num_or0(member(info, "v_plays"), "v_plays");
    if (plays > 0 && fps > 0)
        f += QStringLiteral(":eof_action=pass,trim=end_frame=%1").arg(qlonglong(textform::round_half_even(plays * fps)));
    if (w == 0 || h == 0) {
        vf += QStringLiteral("setsar=1,fps=%1,format=yuv420p").arg(f);
    } else if (fill) {
        vf += QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,setsar=1,fps=%3,format=yuv420p")
                  .arg(w)
                  .arg(h)
                  .arg(f);
    } else {
        vf += QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=1,"
                             "fps=%3,format=yuv420p")
                  .arg(w)
                  .arg(h)
                  .arg(f);
    }
    vf += QStringLiteral(",scale=in_range=auto:out_range=tv");
    return vf;
}

namespace {

using Clock = std::chrono::steady_clock;

// The source's version and identity: size and times, and the file itself
// (device, inode): a file moved in with the same size and times is another.
std::optional<platform::FileStamp> stamp_of(const QString& path)
{
    return platform::file_stamp(path);
}

// The temporary product and the process writing it: on every way out but a
// publish the process is ended with its tree and reaped, and the file removed.
struct Attempt {
    QString dst;
    bool published = false;
    std::shared_ptr<platform::Child> child;

    void end_child()
    {
        if (child) {
            if (!child->poll()) {
                child->kill_tree();
                child->wait(-1);
            }
            child.reset();
        }
    }
    void remove_product()
    {
        end_child();
        if (QFileInfo::exists(dst) || QFileInfo(dst).isSymLink())
            QFile::remove(dst);
    }
    ~Attempt()
    {
        if (!published)
            quietly([&] { remove_product(); });
    }
};

// The source's other names (hard links) get its product too, each only
// while it is still the file that was converted.
void link_twins(const QString& src, const platform::FileStamp& before, const QStringList& twins)
{
    for (const QString& t : twins) {
        const std::optional<platform::FileStamp> now = stamp_of(t);
        if (!now || now->device != before.device || now->inode != before.inode)
            continue;
        if (const int e = _link_over(src, temp_product_path(t, {}), t); e != 0)
            quietly([&] {
                normalize::_nlog(QStringLiteral("同一文件的另一个名字没换成转出的文件 | 文件=%1 | %2")
                                     .arg(QFileInfo(t).fileName(), platform::errno_text(e)));
            });
    }
}

}  // namespace

EncodePlan plan_encode(const QString& src, const ClipInfo& info, const QString& dst, const ConvertOptions& opt)
{
    EncodePlan p;
    const normalize::Standard st = normalize::current_standard();
    const Json t = (is_empty(opt.target) || !opt.target.is_object()) ? Json::object() : opt.target;
    p.w = st.W;
    p.h = st.H;
    if (!is_empty(member(t, "w"))) {
        p.w = require_int(member(t, "w"), "w");
        p.h = require_int(member(t, "h"), "h");
    } else if (st.KEEP_SIZE) {
        p.w = p.h = 0;
    }
    p.fps = is_empty(member(t, "fps")) ? double(st.FPS) : require_num(member(t, "fps"), "fps");
    p.profile = is_empty(member(t, "profile")) ? Json(u8(st.PROFILE)) : member(t, "profile");
    p.tb = is_empty(member(t, "tb")) ? textform::int_from_float(p.fps).value_or(0) : require_int(member(t, "tb"), "tb");

    QString vf = video_filter(info, opt.rotate, p.w, p.h, p.fps, opt.fill);
    const bool has_audio = require_int_or0(member(info, "a_sr"), "a_sr") != 0;
    // What a player shows of tracks that end apart: the last picture held
    // under the sound's tail, silence under a picture whose sound stopped.
    // A product whose tracks end apart fails the card's check of its joins.
    const double v_plays = require_num_or0(member(info, "v_plays"), "v_plays");
    const double a_plays = has_audio ? require_num_or0(member(info, "a_plays"), "a_plays") : 0.0;
    const double frame = p.fps > 0 ? 1.0 / p.fps : 1.0 / 30.0;
    // The card's re-encodes hold the same tails.
    if (v_plays > 0 && model::sound_tail_held(a_plays - v_plays, p.fps > 0 ? p.fps : 30.0)) {
        p.held_s = a_plays - v_plays;
        vf += QStringLiteral(",tpad=stop_mode=clone:stop_duration=%1").arg(textform::fixed(p.held_s, 3));
    }
    p.recovery = !is_empty(member(info, "_recovery_source_stat"));

    const QString anull = QStringLiteral("anullsrc=channel_layout=stereo:sample_rate=44100");
    p.head = QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")};
    if (p.recovery)
        p.head << QStringLiteral("-nostdin") << QStringLiteral("-xerror");
    p.head << QStringLiteral("-i") << media_arg(src);
    if (!has_audio)
        p.head << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << anull;
    p.head << QStringLiteral("-map_metadata") << QStringLiteral("-1");
    if (!has_audio)
        p.head << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map") << QStringLiteral("1:a:0");
    p.head << QStringLiteral("-vf") << vf;
    if (has_audio) {
        // The product's sound starts with its picture, silence first where
        // the clip's sound starts later, so that its edit list skips the
        // coder's priming and nothing more and a copy join can take it.
        QString af = QStringLiteral("aresample=async=1:first_pts=0");
        // A sound whose edit list ends it before the clip does (moved ahead
        // by a stream copy) is followed by silence to the clip's end, as a
        // player plays it: a product whose tracks end apart fails a card's
        // check of its joins.
        const double dur = std::max(require_num_or0(member(info, "dur"), "dur"), v_plays);
        if (dur > 0 && (member(info, "audio_edit_list").is_object() || (a_plays > 0 && dur - a_plays > frame)))
            af += QStringLiteral(",apad=whole_dur=%1").arg(textform::fixed(dur, 3));
        p.head << QStringLiteral("-af") << af;
    }
    p.head << _signal_args();
    if (!has_audio)
        p.tail << QStringLiteral("-shortest");
    p.tail << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-ar") << QStringLiteral("44100")
           << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-b:a") << QStringLiteral("128k")
           << QStringLiteral("-movflags") << QStringLiteral("+faststart") << media_arg(dst);
    return p;
}

ClipInfo as_converted(const ClipInfo& info, const EncodePlan& plan)
{
    if (!(plan.held_s > 0) || !info.is_object())
        return info;
    ClipInfo out = info;
    quietly([&] {
        const double v = require_num_or0(member(info, "v_plays"), "v_plays");
        const double a = require_num_or0(member(info, "a_plays"), "a_plays");
        out["dur"] = std::max(require_num_or0(member(info, "dur"), "dur"), a);
        const long long frames = require_int_or0(member(info, "frames"), "frames");
        double rate = require_num_or0(member(info, "avg_fps"), "avg_fps");
        if (!(rate > 0))
            rate = require_num_or0(member(info, "fps"), "fps");
        // The picture's own frames (a count made from a rate and the longer
        // track already holds the tail), then those the held picture adds.
        if (frames > 0 && rate > 0 && v > 0)
            out["frames"] = std::min(frames, (long long)std::llround(v * rate)) + (long long)std::llround(plan.held_s * rate);
        out["v_plays"] = a;
    });
    return out;
}

QStringList EncodePlan::args(bool gpu, const QString& ovx_home) const
{
    QStringList a = head;
    // Each attempt encodes at the standard's bit rate of that moment; a target's kbps is not read.
    a << _encoder_args(gpu, ovx_home, profile, normalize::current_standard().BITRATE_KBPS, w, h, fps);
    if (tb != 0)
        a << QStringLiteral("-video_track_timescale") << QString::number(tb);
    a << tail;
    return a;
}

ConvertResult convert_one(const QString& src, const ClipInfo& info, bool use_gpu, const QString& ovx_home,
                          const ConvertOptions& opt)
{
    auto stopped = [&] { return opt.stop_flag && opt.stop_flag(); };
    const bool in_place = opt.out_dir.isEmpty();
    // A copy cut short is never encoded: its product would be published as
    // a whole shorter clip in its place.
    if (source_cut_short(info))
        return {QStringLiteral("failed"), 0.0, CLIP_CUT_SHORT_TEXT};

    // Names.
    if (!in_place && !QDir().mkpath(opt.out_dir))
        throw std::runtime_error("cannot create the output folder " + opt.out_dir.toStdString());
    const QString stem = file_stem(src);
    Attempt work;
    work.dst = temp_product_path(src, opt.out_dir);

    const EncodePlan plan = plan_encode(src, info, work.dst, opt);
    const Json& rec = member(info, "_recovery_source_stat");
    const QString ffmpeg = normalize::_resolve_tool(QStringLiteral("ffmpeg"));

    // The source as it was before the first attempt: an in-place product is
    // published only over that very file.
    const std::optional<platform::FileStamp> src_before = stamp_of(src);

    const auto t0 = Clock::now();
    QString last, vfail;
    std::vector<bool> attempts;
    if (use_gpu) {
        attempts.push_back(true);
        if (opt.allow_fallback)
            attempts.push_back(false);
    } else {
        attempts.push_back(false);
    }

    for (const bool gpu : attempts) {
        if (stopped())
            return {QStringLiteral("stopped"), 0.0, {}};
        const QStringList args = plan.args(gpu, ovx_home);

        std::optional<platform::Child::Collected> outcome;
        QString start_error;
        platform::SpawnOptions so = normalize::norm_spawn_options();
        so.out = platform::Stream::Null;
        so.err = platform::Stream::Pipe;
        work.child = platform::Child::start(ffmpeg, args, so, &start_error);
        if (!work.child) {
            last = QStringLiteral("ffmpeg 异常: %1").arg(start_error);
        } else {
            if (opt.proc_holder)
                opt.proc_holder->set(work.child);
            if (stopped() && work.child->running())
                work.child->kill_tree();
            platform::Child::Collected c = work.child->communicate(ENCODE_TIMEOUT_MS, opt.stop_flag);
            if (c.timed_out)
                last = QStringLiteral("ffmpeg 异常: %1").arg(QStringLiteral("timed out after 3600 seconds"));
            else
                outcome = std::move(c);
            work.end_child();
            if (opt.proc_holder)
                opt.proc_holder->set(nullptr);
        }

        const QFileInfo product(work.dst);
        const bool run_ok = outcome && outcome->status == 0 && product.exists() && product.size() > 0;
        if (run_ok && !stopped()) {
            auto [ok, why] =
                _verify(as_converted(info, plan), work.dst, opt.target, normalize::BR_MIN, opt.ref_avcc, normalize::BR_MAX);
            // Written while it was converted: the product holds a part of it,
            // whatever it measures.
            if (stamp_of(src) != src_before) {
                ok = false;
                why = SRC_CHANGED_TEXT;
            }
            if (ok && plan.recovery) {
                const auto now = stamp_of(src);
                const bool same = now && rec.is_array() && rec.size() == 2 &&
                                  Json(now->mtime_ns) == rec[0] && Json(now->size) == rec[1];
                if (!same) {
                    ok = false;
                    why = SRC_CHANGED_TEXT;
                }
            }
            if (ok && !source_length_checked(info)) {
                // No stated length to hold the product against (a source read
                // from its first frame, or too thin to trust): how far the
                // source plays decides, so a picture or a stub never takes its
                // place. A stated length its data does not reach means a file
                // unfinished or damaged, which a shorter product would hide.
                if (require_num_or0(member(info, "dur"), "dur") > 0 && clip_cut_short(src)) {
                    ok = false;
                    why = CLIP_CUT_SHORT_TEXT;
                } else {
                    const std::optional<double> want = normalize::decoded_seconds(src, opt.stop_flag);
                    const std::optional<ClipInfo> got = probe(work.dst, false, false);
                    const double have = got ? require_num_or0(member(*got, "dur"), "dur") : 0.0;
                    if (!want) {
                        ok = false;
                        why = SRC_LENGTH_UNKNOWN_TEXT;
                    } else if (const std::optional<QString> off = length_mismatch(*want, have, plan.fps)) {
                        ok = false;
                        why = *off;
                    }
                }
            }
            if (ok && in_place && stamp_of(src) != src_before) {
                ok = false;
                why = SRC_CHANGED_TEXT;
            }
            if (ok && !stopped()) {
                // Publish.
                QString final = src;
                const Placed placed = in_place ? _replace_into(work.dst, src, src)
                                               : publish_to_folder(work.dst, opt.out_dir, stem, &final);
                if (!placed.ok)
                    return {QStringLiteral("failed"), 0.0, placed.message};
                work.published = true;
                if (in_place && src_before)
                    link_twins(src, *src_before, opt.twins);
                quietly([&] {
                    QString fp = _PROD_AVCC.take(work.dst);
                    if (fp.isEmpty())
                        fp = _PROD_AVCC.get(final);
                    _PROD_AVCC.put(final, fp);
                });
                const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
                const bool cpu = !gpu && use_gpu;
                return {cpu ? QStringLiteral("converted·CPU") : QStringLiteral("converted"), secs, {}};
            }
            vfail = why;
            last = why;
        } else if (outcome) {
            // The cause ffmpeg gives, the clip's paths by their names.
            last = ffmpeg_failure_text(outcome->err, {media_arg(src), media_arg(work.dst), src, work.dst});
        }
        work.remove_product();
        if (stopped())
            return {QStringLiteral("stopped"), 0.0, {}};
    }
    // A product short of the source's stated length: a source whose data
    // ends early is named as what it is.
    if (vfail.startsWith(QStringLiteral("时长差")) && source_length_checked(info) && clip_cut_short(src))
        vfail = CLIP_CUT_SHORT_TEXT;
    return {QStringLiteral("failed"), 0.0,
            !vfail.isEmpty() ? vfail : (!last.isEmpty() ? last : QStringLiteral("未知"))};
}

}  // namespace ovx::asset_normalize

// The first phases of a join attempt: probing the clips, deciding between a
// stream copy and a re-encode, the picture chains and the concat list.
#include "common/text_forms.h"
#include "config/encoder_rate.h"
#include "config/tools.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/blockers.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/model/probe.h"
#include "engine/normalize/fps_target.h"
#include "engine/normalize/footage_words.h"
#include "platform/outside_file.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <utility>
#include <vector>

namespace ovx::mix {

using model::ProbeView;
namespace pk = model::probe_key;

namespace {

// Writes `bytes` into a new file at `path`: 0, or the errno of the failed step.
int write_new_file(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno ? errno : EIO;
    int err = 0;
    for (qsizetype done = 0; done < bytes.size() && !err;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            err = n < 0 && errno ? errno : ENOSPC;
    }
    if (::close(fd) != 0 && !err)
        err = errno ? errno : EIO;
    return err;
}

const Json& probe_at(const Json& probes, std::size_t i)
{
    static const Json none;
    return probes.is_array() && i < probes.size() ? probes[i] : none;
}

}  // namespace

JoinShape _join_shape(const Json& probes)
{
    JoinShape s;
    s.fps = normalize::target_output_fps(probes);

    try {
        double num = 0.0, den = 0.0;
        for (const Json& p : probes) {
            if (!p.is_object())
                throw ValueError("probe is not a record");
            const ProbeView v(p);
            const double d = std::max(v.duration(), 0.001);
            num += v.num(pk::BIT_RATE) * d;
            den += d;
        }
        s.src_kbps = den > 0 ? textform::int_from_float(num / den / 1000.0).value_or(0) : 0;
    } catch (...) {
        s.src_kbps = 0;  // unknown source rate
    }

    try {
        std::vector<std::pair<std::pair<long long, long long>, int>> counts;  // in order first met
        for (const Json& p : probes) {
            const long long w = require_int_or0(member(p, pk::WIDTH), pk::WIDTH);
            if (w <= 0)
                continue;
            const std::pair<long long, long long> wh{w, require_int_or0(member(p, pk::HEIGHT), pk::HEIGHT)};
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == wh; });
            if (it == counts.end())
                counts.push_back({wh, 1});
            else
                ++it->second;
        }
        int best = 0;
        for (const auto& [wh, n] : counts)
            if (n > best) {
                best = n;
                s.out_w = int(wh.first);
                s.out_h = int(wh.second);
            }
    } catch (...) {
        s.out_w = s.out_h = 0;
    }

    try {
        for (const Json& p : probes) {
            const Json& fo = member(p, "field_order");
            const QString v = is_empty(fo) ? QString() : str_of(fo).toLower();
            if (!v.isEmpty() && v != QLatin1String("progressive") && v != QLatin1String("unknown"))
                s.deint = true;
        }
    } catch (...) {
        s.deint = false;
    }

    const QString deint_vf = s.deint ? QStringLiteral("yadif=mode=send_frame:parity=auto:deint=all,") : QString();
    if (s.out_w > 0 && s.out_h > 0)
        s.vf_out = deint_vf + QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,"
                                             "pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=1")
                                  .arg(s.out_w)
                                  .arg(s.out_h);
    else
        s.vf_out = deint_vf + QStringLiteral("scale=w='min(iw,1080)':h='min(ih,1920)':force_original_aspect_ratio=decrease");
    s.vf_enc = s.vf_out + QStringLiteral(",fps=") + textform::fixed(s.fps, 6);
    return s;
}

long long _low_bitrate_threshold(const Json& dedup_params)
{
    return json_truthy(member(dedup_params, "_compress")) ? 1200000 : MIN_VIDEO_BITRATE;
}

QStringList _hard_reasons(const QStringList& reasons)
{
    QStringList hard;
    for (const QString& r : reasons)
        if (!r.startsWith(QLatin1String("lowbr")) && !r.startsWith(QLatin1String("interlace")))
            hard << r;
    return hard;
}

bool _has_line_break(const QString& path)
{
    return path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'));
}

double _list_duration(const Json& probe, double fps)
{
    const long long fr = require_int_or0(member(probe, pk::FRAMES), pk::FRAMES);
    return (fr != 0 && fps != 0.0) ? double(fr) / fps : ProbeView(probe).duration();
}

QByteArray _concat_list_text(const QStringList& join_files, const Json& probes, double fps)
{
    QString text;
    const std::size_t n_probes = probes.is_array() ? probes.size() : 0;
    for (qsizetype k = 0; k < join_files.size(); ++k) {
        QString p = media_arg(join_files[k]);
        p.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        text += QStringLiteral("file '") + p + QStringLiteral("'\n");
        const double dur = std::size_t(k) < n_probes ? _list_duration(probes[std::size_t(k)], fps) : 0.0;
        if (dur > 0)
            text += QStringLiteral("duration ") + textform::fixed(dur, 6) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

namespace detail {

Outcome probe_clips(Attempt& a)
{
    const QStringList& clips = a.in.clip_paths;
    // A pipe or device put where a clip was is never handed to ffmpeg (it
    // would wait on it until its time-out): left out and named.
    bool not_files = false;
    for (const QString& c : clips) {
        const platform::FileKind k = platform::kind_at(c);
        if (k == platform::FileKind::regular || k == platform::FileKind::missing)
            continue;
        not_files = true;
        if (a.in.on_bad_file)
            quietly([&] { a.in.on_bad_file(c, platform::not_a_file_words(k), platform::file_stamp(c)); });
    }
    if (not_files)
        return _mark_reject();
    // Each file as it was before its probe read it: a verdict holds for
    // that version only.
    std::vector<std::optional<platform::FileStamp>> judged;
    for (const QString& c : clips) {
        judged.push_back(platform::file_stamp(c));
        a.probes.push_back(dedup::probe_video(c));  // a failed run ends the attempt ("encode")
    }

    try {
        std::vector<std::pair<qsizetype, QString>> bad;
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const Json& p = probe_at(a.probes, std::size_t(i));
            const ProbeView v(p);
            // Still being written: what was read is a part of it. Held back
            // from this run, not judged.
            if (v.growing())
                bad.emplace_back(i, BAD_CLIP_GROWING);
            // A picture under a video's name is no footage, whatever it reads as.
            else if (const QString pic = normalize::picture_words(normalize::picture_signs_of_probe(p)); !pic.isEmpty())
                bad.emplace_back(i, pic);
            else if (!(v.width() > 0) && json_truthy(member(p, "audio_codec")))
                bad.emplace_back(i, BAD_CLIP_SOUND_ONLY);
            // Its packets end well before what its container states, or its
            // media runs past the file's end (a copy cut short, its index
            // lost with it): joined, it would be published as a shorter clip.
            else if (v.holds_less())
                bad.emplace_back(i, BAD_CLIP_CUT_SHORT);
            else if (!(v.duration() > 0) || !(v.width() > 0))
                bad.emplace_back(i, BAD_CLIP_REASON);
        }
        if (bad.empty())
            return std::nullopt;
        if (a.in.on_bad_file) {
            // A failing report does not keep the remaining clips from theirs.
            for (const auto& [i, why] : bad)
                quietly([&] { a.in.on_bad_file(clips[i], why, judged[std::size_t(i)]); });
        }
        return _mark_reject();
    } catch (...) {
        return std::nullopt;  // as if every clip were readable
    }
}

Outcome decide_and_list(Attempt& a)
{
    a.first = a.probes[0];
    const JoinShape shape = _join_shape(a.probes);
    a.fps = shape.fps;
    a.src_kbps = shape.src_kbps;

    const long long minbr = _low_bitrate_threshold(a.in.dedup_params);
    a.extra_reasons = dedup::join_blockers(a.probes, a.fps, minbr, a.in.clip_paths);
    a.need_prep = !a.extra_reasons.isEmpty();

    if (a.need_prep && !a.in.allow_prep) {
        const QStringList hard = _hard_reasons(a.extra_reasons);
        if (!hard.isEmpty()) {
            copy_note_set(_copy_fallback_msg(hard, false));
            return _mark_reject();
        }
        // only soft reasons: the clips are re-encoded although a copy was asked
    }

    a.vf_out = shape.vf_out;
    a.vf_enc = shape.vf_enc;
    a.filter_path = a.need_prep || json_truthy(a.in.bgm) || json_truthy(a.in.dedup_params) || a.in.force_encode;
    a.join_files = a.in.clip_paths;

    // A line break in a path would start a directive of its own in the list.
    bool refused = false;
    for (const QString& p : a.join_files) {
        if (!_has_line_break(p))
            continue;
        refused = true;
        if (a.in.on_bad_file)
            quietly([&] { a.in.on_bad_file(p, BAD_CLIP_LINE_BREAK, platform::file_stamp(p)); });  // refused all the same
    }
    if (refused)
        return _mark_reject();

    a.listfile = a.tmp + QStringLiteral("/list.txt");
    const QByteArray text = _concat_list_text(a.join_files, a.probes, a.fps);
    if (const int err = write_new_file(a.listfile, text)) {
        // The scratch folder's disk refused the list (full, read-only): no
        // other attempt or output can get past it, so the batch stops on it.
        if (stops_batch(err))
            write_failure_set(write_failure_at(err, a.listfile));
        throw AttemptEnded("cannot write the concat list");
    }

    const QString list_arg = media_arg(a.listfile);
    a.concat_in = {"-f", "concat", "-safe", "0", "-auto_convert", "0", "-i", list_arg};
    a.concat_in_re = {"-f", "concat", "-safe", "0", "-i", list_arg};
    return std::nullopt;
}

}  // namespace detail

}  // namespace ovx::mix

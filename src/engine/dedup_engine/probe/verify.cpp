// Output verification: cheap checks first, then a full packet count.
#include "engine/dedup_engine/probe/verify.h"

#include "common/text_forms.h"
#include "config/abort.h"
#include "config/probe_sem.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe_run.h"
#include "engine/dedup_engine/probe/probe_values.h"
#include "engine/model/probe.h"
#include "engine/mp4_probe/packets.h"
#include "engine/mp4_probe/track_facts.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ovx::dedup {

using namespace probe_detail;

namespace {

// The stream's average frame rate; 0.0 when not stated or not computable.
double rate_or_zero(const Json& s)
{
    try {
        const Json* a = find_member(s, "avg_frame_rate");
        if (falsy(a) || !a->is_string())
            return 0.0;
        const QString t = qs(a->get<std::string>());
        return t.contains(QLatin1Char('/')) ? ratio(t) : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

}  // namespace

size_t _integ_cache_size()
{
    return _integrity_cache().size();
}

QString _integ_path(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QStringList _packet_count_args(const QString& path)
{
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-fflags"),
            QStringLiteral("+discardcorrupt"),
            QStringLiteral("-count_packets"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_type,nb_read_packets,nb_frames,duration,avg_frame_rate"),
            QStringLiteral("-of"),
            QStringLiteral("json"),
            media_arg(path)};
}

bool _damage_words(const QString& err)
{
    for (const QString& line : err.split(QLatin1Char('\n'))) {
        const QString t = textform::strip(line);
        if (t.isEmpty())
            continue;
        // A stream copied into MPEG-TS puts its parameter sets after the
        // buffering-period message of its first picture: the parser reads
        // that message before it knows the set, and nothing is missing.
        if (t.contains(QLatin1String("referenced in buffering period")))
            continue;
        return true;
    }
    return false;
}

std::optional<PacketCounts> _packet_counts_from(const QByteArray& out, const QByteArray& err)
{
    const auto report = json_parse(decode(out).toUtf8());
    if (!report || !report->is_object())
        return std::nullopt;
    const Json* sv = find_member(*report, "streams");
    const Json streams = falsy(sv) ? Json::array() : *sv;
    if (!streams.is_array())
        return std::nullopt;

    const Json* video = nullptr;
    for (const Json& s : streams) {
        if (!s.is_object())
            return std::nullopt;
        const Json* t = find_member(s, "codec_type");
        if (t && t->is_string() && t->get<std::string>() == "video") {
            video = &s;
            break;
        }
    }
    if (!video)
        return std::nullopt;
    PacketCounts c;
    {
        const Json* rp = find_member(*video, "nb_read_packets");
        if (!rp)
            return std::nullopt;
        try {
            c.read = require_int(*rp, "nb_read_packets");
        } catch (const ValueError&) {
            return std::nullopt;
        }
    }

    c.stream_error = _damage_words(decode(err));
    for (const Json& s : streams) {
        if (!s.is_object())
            throw ValueError("stream entry is not a map");
        const Json* t = find_member(s, "codec_type");
        if (!t || !t->is_string() || t->get<std::string>() != "audio")
            continue;
        try {
            const long long audio_read = require_int(or0(s, "nb_read_packets"), "nb_read_packets");
            const Json* nf = find_member(s, "nb_frames");
            const long long audio_meta =
                (nf && nf->is_string() && nf->get<std::string>() == "N/A") ? 0 : require_int(or0(s, "nb_frames"), "nb_frames");
            if (audio_read <= 0 || (audio_meta > 0 && audio_meta != audio_read))
                c.stream_error = true;
        } catch (const ValueError&) {
            c.stream_error = true;
        }
    }

    try {
        c.meta = require_int(or0(*video, "nb_frames"), "nb_frames");
    } catch (const ValueError&) {
        c.meta = 0;
    }
    try {
        c.dur = require_num(or0(*video, "duration"), "duration");
    } catch (const ValueError&) {
        c.dur = 0.0;
    }
    c.fps = rate_or_zero(*video);
    return c;
}

std::optional<PacketCounts> _packet_count_probe(const QString& path)
{
    ProbeSlot slot;  // held from the abort test to the end of the run
    if (is_aborted())
        return std::nullopt;
    const RunResult r = run_ffprobe(RunKind::PacketCount, _packet_count_args(path), PACKET_TIMEOUT_MS, AbortRule::Always);
    if (!r.started || r.timed_out || r.aborted)
        return std::nullopt;
    if (r.code != 0 || is_aborted())
        return std::nullopt;
    return _packet_counts_from(r.out, r.err);
}

namespace {

// Per clip version: whether its head decodes without a word.
InsertionCache<bool> g_heads(KEY_CACHE_MAX);

std::optional<FileKey> head_key(const QString& clip)
{
    const auto st = file_stamp(clip);
    if (!st || !st->regular)
        return std::nullopt;
    return FileKey{clip, false, st->mtime_ns, st->size};
}

// The decoders' words on the heads of `clips`, all in one run: nothing when
// the run told nothing (not started, time-out, Stop).
std::optional<QByteArray> decode_heads(const QStringList& clips)
{
    QStringList args{"-v", "error", "-nostdin"};
    QStringList maps;
    for (int i = 0; i < clips.size(); ++i) {
        args << "-t" << "2" << "-i" << media_arg(clips[i]);
        maps << "-map" << QStringLiteral("%1:v:0").arg(i) << "-map" << QStringLiteral("%1:a:0?").arg(i);
    }
    // Opening an input decodes its first pictures and sounds as ffprobe's
    // stream analysis does (the same analysis, the same frames); a frame
    // of each stream more is enough after that.
    args << maps << "-frames:v" << "1" << "-frames:a" << "1" << "-f" << "null" << "-";
    if (is_aborted())
        return std::nullopt;
    RunSpec rs;
    rs.timeout_ms = 60000 + 10000 * int(clips.size());
    rs.capture_out = false;
    rs.register_child = true;
    rs.stop_on_abort = true;
    const RunResult r = run_tool(FFMPEG(), args, rs);
    if (!r.started || r.timed_out || r.aborted)
        return std::nullopt;
    return r.err;
}

}  // namespace

void learn_clip_heads(const QStringList& clips)
{
    try {
        QStringList todo;
        std::vector<FileKey> keys;
        for (const QString& c : clips) {
            const auto key = head_key(c);
            if (!key || g_heads.get(*key) || todo.contains(c))
                continue;
            todo << c;
            keys.push_back(*key);
        }
        if (todo.isEmpty())
            return;
        const auto words = decode_heads(todo);
        if (!words)
            return;
        if (textform::strip(decode(*words)).isEmpty()) {
            for (const FileKey& k : keys)
                g_heads.put(k, true);
            return;
        }
        // Someone's head spoke: each on its own, to tell whose.
        for (int i = 0; i < todo.size(); ++i) {
            const auto own = todo.size() == 1 ? words : decode_heads({todo[i]});
            if (own)
                g_heads.put(keys[std::size_t(i)], textform::strip(decode(*own)).isEmpty());
        }
    } catch (...) {
        // Nothing learnt: those clips' outputs go to ffprobe.
    }
}

std::optional<bool> clip_head_clean(const QString& clip)
{
    const auto key = head_key(clip);
    return key ? g_heads.get(*key) : std::nullopt;
}

std::optional<PacketCounts> _packet_counts_read(const QString& path, const QString& head_clip)
{
    if (head_clip.isEmpty() || !clip_head_clean(head_clip).value_or(false))
        return std::nullopt;
    const auto f = mp4::read_packet_facts(path);
    if (!f)
        return std::nullopt;
    const auto mine = mp4::read_heads(path, HEAD_PICTURES, HEAD_SOUNDS);
    const auto theirs = mine ? mp4::read_heads(head_clip, HEAD_PICTURES, HEAD_SOUNDS) : std::nullopt;
    if (!theirs || *mine != *theirs || mine->video.size() < std::size_t(HEAD_PICTURES))
        return std::nullopt;
    PacketCounts c;
    c.read = f->video;
    c.meta = f->video;
    c.dur = f->duration;
    c.fps = f->fps;
    c.stream_error = false;  // every sample of the sound is there too
    return c;
}

bool _integrity_ok(const PacketCounts& c, const ProbeInfo& p)
{
    if (c.stream_error)
        return false;
    if (c.meta > 0)
        return c.read == c.meta;
    double dur = c.dur, fps = c.fps;
    if (dur <= 0)
        dur = model::ProbeView(p).duration();
    if (fps <= 0)
        fps = model::ProbeView(p).fps();
    const double exp = (dur > 0 && fps > 0) ? textform::round_half_even(dur * fps) : 0.0;
    const double tol = std::max(3.0, textform::round_half_even(0.03 * exp));
    return c.read > 0 && exp > 0 && double(c.read) >= exp - tol;
}

bool verify_complete(const QString& path, const ProbeInfo& p, const QString& head_clip)
{
    std::optional<FileKey> key;
    if (auto st = file_stamp(path))
        key = FileKey{_integ_path(path), false, st->mtime_ns, st->size};
    if (key) {
        if (auto hit = _integrity_cache().get(*key))
            return *hit;
    }
    const ProbeInfo probe = (p.is_object() && !p.empty()) ? p : probe_video(path);
    auto counts = _packet_counts_read(path, head_clip);
    if (!counts)
        counts = _packet_count_probe(path);
    if (!counts)
        return false;
    const bool ok = _integrity_ok(*counts, probe);
    if (key)
        _integrity_cache().put(*key, ok);
    return ok;
}

std::optional<bool> clip_complete(const QString& path)
{
    try {
        // A container that states more than its packets hold (the length a
        // Matroska or FLV header states, media data cut short).
        const ProbeInfo probe = probe_video(path);
        if (model::ProbeView(probe).holds_less())
            return false;
        if (mp4::read_packet_facts(path))
            return true;  // every sample lies whole inside the file
        std::optional<PacketCounts> counts = _packet_count_probe(path);
        if (!counts || is_aborted())
            return std::nullopt;
        // A fragmented file's movie box states only its first samples: its
        // frames are those and the fragments' together.
        quietly([&] {
            if (const auto facts = mp4::read_track_facts(path); facts && facts->frames > 0 && counts->meta > 0)
                counts->meta = facts->frames;
        });
        return _integrity_ok(*counts, probe);
    } catch (...) {
        return std::nullopt;
    }
}

bool verify_video(const QString& path, long long min_size, double min_duration, std::optional<double> max_av_diff,
                  const QString& head_clip)
{
    try {
        const auto st = file_stamp(path);
        if (!st || st->size < min_size)
            return false;
        const ProbeInfo p = probe_video(path);
        const model::ProbeView pv(p);
        // Each track from its first moment to its end.
        const double vdur = pv.picture_own();
        const double adur = pv.sound_own();
        if (!(vdur > 0) || !(pv.width() > 0) || !(pv.height() > 0))
            return false;
        if (vdur < min_duration)
            return false;
        if (adur > 0 && max_av_diff && std::fabs(vdur - adur) > *max_av_diff)
            return false;
        return verify_complete(path, p, head_clip);
    } catch (...) {
        return false;
    }
}

}  // namespace ovx::dedup

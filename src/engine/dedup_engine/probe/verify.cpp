// Output verification: cheap checks first, then a full packet count.
#include "engine/dedup_engine/probe/verify.h"

#include "common/text_forms.h"
#include "config/abort.h"
#include "config/probe_sem.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe_run.h"
#include "engine/dedup_engine/probe/probe_values.h"
#include "engine/model/probe.h"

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

    c.stream_error = !textform::strip(decode(err)).isEmpty();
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

bool verify_complete(const QString& path, const ProbeInfo& p)
{
    std::optional<FileKey> key;
    if (auto st = file_stamp(path))
        key = FileKey{_integ_path(path), false, st->mtime_ns, st->size};
    if (key) {
        if (auto hit = _integrity_cache().get(*key))
            return *hit;
    }
    const ProbeInfo probe = (p.is_object() && !p.empty()) ? p : probe_video(path);
    const auto counts = _packet_count_probe(path);
    if (!counts)
        return false;
    const bool ok = _integrity_ok(*counts, probe);
    if (key)
        _integrity_cache().put(*key, ok);
    return ok;
}

bool verify_video(const QString& path, long long min_size, double min_duration, std::optional<double> max_av_diff)
{
    try {
        const auto st = file_stamp(path);
        if (!st || st->size < min_size)
            return false;
        const ProbeInfo p = probe_video(path);
        const model::ProbeView pv(p);
        const double vdur = pv.duration();
        const double adur = pv.audio_duration();
        if (!(vdur > 0) || !(pv.width() > 0) || !(pv.height() > 0))
            return false;
        if (vdur < min_duration)
            return false;
        if (adur > 0 && max_av_diff && std::fabs(vdur - adur) > *max_av_diff)
            return false;
        return verify_complete(path, p);
    } catch (...) {
        return false;
    }
}

}  // namespace ovx::dedup

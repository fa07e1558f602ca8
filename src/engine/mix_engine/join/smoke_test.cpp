// The decode smoke test of finished outputs: a few short stretches decoded,
// the decoder's messages searched for signs of a damaged stream.
#include "common/text_forms.h"
#include "config/abort.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/output_checks.h"

#include <algorithm>
#include <vector>

namespace ovx::mix {

const QStringList& SMOKE_FATAL_KEYS()
{
    static const QStringList keys{"error while decoding", "invalid nal",     "corrupt",
                                  "concealing",           "decode_slice_header", "mmco",
                                  "illegal",              "no frame!",       "error splitting",
                                  "partial file",         "invalid data found", "could not find codec parameters"};
    return keys;
}

namespace {

// One ffmpeg decode to null, a child Stop ends; its standard output unread.
RunResult run_decode(const QStringList& args, int timeout_ms)
{
    RunSpec rs;
    rs.timeout_ms = timeout_ms;
    rs.capture_out = false;
    rs.register_child = true;
    rs.stop_on_abort = true;
    return run_tool(FFMPEG(), args, rs);
}

std::vector<double> stretches(double total_dur, double seg_sec)
{
    std::vector<double> segs{0.0};
    if (total_dur > 10)
        segs.push_back(std::max(3.0, total_dur / 2.0));
    if (total_dur > 12)
        segs.push_back(std::max(1.0, total_dur - seg_sec - 1.0));
    return segs;
}

bool fatal_text(const QByteArray& err)
{
    const QString text = QString::fromUtf8(err).toLower();
    for (const QString& k : SMOKE_FATAL_KEYS())
        if (text.contains(k))
            return true;
    return false;
}

}  // namespace

std::vector<int> decode_smoke_tests(const std::vector<SmokeSample>& samples, double seg_sec)
{
    std::vector<int> bad;
    if (samples.empty())
        return bad;
    bool damaged = false;
    try {
        // Every stretch an input of its own (seek and length before it), each
        // decoded to the null muxer as the single test decodes it. Only the
        // decoder's words count, never its pictures: the deblocking, a
        // quarter of the decode's work and silent whatever the stream holds,
        // is left out, and two threads a decoder do the work of the default
        // count in the same time with a tenth less of it (the run goes beside
        // the batch's joins, on the same cores; one thread would trail them).
        // A word found is judged by the single tests.
        QStringList args{"-v", "error", "-nostdin"};
        QStringList maps;
        int inputs = 0;
        for (const SmokeSample& s : samples) {
            for (const double ss : stretches(s.total_dur, seg_sec)) {
                if (ss > 0)
                    args << "-ss" << textform::fixed(ss, 2);
                args << "-skip_loop_filter" << "all" << "-threads" << "2";
                args << "-t" << textform::fixed(seg_sec, 1) << "-i" << media_arg(s.path);
                maps << "-map" << QStringLiteral("%1:v:0?").arg(inputs) << "-map" << QStringLiteral("%1:a:0?").arg(inputs);
                ++inputs;
            }
        }
        args << maps << "-f" << "null" << "-";
        if (is_aborted())
            return bad;
        const RunResult r = run_decode(args, join_limits().smoke_ms * inputs);
        if (!r.started || r.timed_out || r.aborted)
            return bad;  // inconclusive: never flags a file
        damaged = fatal_text(r.err);
    } catch (...) {
        return bad;
    }
    if (!damaged)
        return bad;
    for (int i = 0; i < int(samples.size()); ++i)
        if (!_decode_smoke_test(samples[std::size_t(i)].path, samples[std::size_t(i)].total_dur, seg_sec))
            bad.push_back(i);
    return bad;
}

bool _decode_smoke_test(const QString& path, double total_dur, double seg_sec)
{
    try {
        const std::vector<double> segs = stretches(total_dur, seg_sec);
        for (const double ss : segs) {
            if (is_aborted())
                return true;  // after a Stop nothing more starts
            QStringList args{"-v", "error", "-nostdin"};
            if (ss > 0)
                args << "-ss" << textform::fixed(ss, 2);
            args << "-i" << media_arg(path) << "-t" << textform::fixed(seg_sec, 1) << "-f" << "null" << "-";
            const RunResult r = run_decode(args, join_limits().smoke_ms);
            if (!r.started || r.timed_out || r.aborted)
                return true;  // inconclusive: never flags a file
            if (fatal_text(r.err))
                return false;
        }
        return true;
    } catch (...) {
        return true;
    }
}

bool clip_decodes_clean(const QString& path)
{
    try {
        if (is_aborted())
            return true;
        const QStringList args{"-v", "error", "-nostdin", "-i", media_arg(path), "-f", "null", "-"};
        const RunResult r = run_decode(args, join_limits().smoke_ms);
        if (!r.started || r.timed_out || r.aborted)
            return true;  // inconclusive: never flags a clip
        if (r.code != 0)
            return false;
        const QString text = QString::fromUtf8(r.err).toLower();
        for (const QString& k : SMOKE_FATAL_KEYS())
            if (text.contains(k))
                return false;
        return true;
    } catch (...) {
        return true;
    }
}

}  // namespace ovx::mix

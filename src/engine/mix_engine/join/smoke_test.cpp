// The decode smoke test of finished outputs: a few short stretches decoded,
// the decoder's messages searched for signs of a damaged stream.
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/abort.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/output_checks.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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

// The words of one sample's stretches decoded in one run, each stretch an
// input of its own (seek and length before it), each decoded to the null
// muxer as the single test decodes it. Only the decoder's words count, never
// its pictures: the deblocking, a quarter of the decode's work and silent
// whatever the stream holds, is left out, and one thread a decoder spends the
// least (the run goes beside the batch's joins, on the same cores). Nothing
// when the run told nothing.
std::optional<bool> sample_speaks(const SmokeSample& s, double seg_sec)
{
    QStringList args{"-v", "error", "-nostdin"};
    QStringList maps;
    int inputs = 0;
    for (const double ss : stretches(s.total_dur, seg_sec)) {
        if (ss > 0)
            args << "-ss" << textform::fixed(ss, 2);
        args << "-skip_loop_filter" << "all" << "-threads" << "1";
        args << "-t" << textform::fixed(seg_sec, 1) << "-i" << media_arg(s.path);
        maps << "-map" << QStringLiteral("%1:v:0?").arg(inputs) << "-map" << QStringLiteral("%1:a:0?").arg(inputs);
        ++inputs;
    }
    args << maps << "-f" << "null" << "-";
    if (is_aborted())
        return std::nullopt;
    const RunResult r = run_decode(args, join_limits().smoke_ms * inputs);
    if (!r.started || r.timed_out || r.aborted)
        return std::nullopt;  // inconclusive: never flags a file
    return fatal_text(r.err);
}

}  // namespace

std::vector<int> decode_smoke_tests(const std::vector<SmokeSample>& samples, double seg_sec)
{
    std::vector<int> bad;
    if (samples.empty())
        return bad;
    // One run a sample, side by side: one thread each does in the same time
    // what one run of all did with two threads a decoder.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        int left = 0;
        std::vector<std::optional<bool>> spoke;
    };
    const auto sh = std::make_shared<Shared>();
    sh->spoke.resize(samples.size());
    const auto one = [sh, seg_sec](std::size_t i, SmokeSample s) {
        std::optional<bool> v;
        try {
            v = sample_speaks(s, seg_sec);
        } catch (...) {
        }
        std::lock_guard lk(sh->mu);
        sh->spoke[i] = v;
        --sh->left;
        sh->cv.notify_all();
    };
    sh->left = int(samples.size());
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (!start_thread(QStringLiteral("MixWorker.smoke.sample"), true, [one, i, s = samples[i]] { one(i, s); }))
            one(i, samples[i]);  // no thread to be had: in turn
    one(0, samples[0]);
    {
        std::unique_lock lk(sh->mu);
        sh->cv.wait(lk, [&] { return sh->left == 0; });
    }
    // A word found is judged by the single test, which names the file.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (sh->spoke[i].value_or(false) && !_decode_smoke_test(samples[i].path, samples[i].total_dur, seg_sec))
            bad.push_back(int(i));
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

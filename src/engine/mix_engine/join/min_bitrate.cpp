// The minimum bit-rate pass: a re-encoded output under the minimum video rate
// is encoded once more at a higher target and replaced.
#include "common/threads.h"
#include "config/abort.h"
#include "config/encoder.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/model/probe.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/output_checks.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ovx::mix {

namespace {

constexpr int kMinTargetKbps = 2200;

bool non_empty_file(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isFile() && fi.size() > 0;
}

long long video_rate(const QString& path)
{
    return model::ProbeView(dedup::probe_video(path)).bit_rate();
}

}  // namespace

bool _ensure_min_video_bitrate(const QString& output_path, const QString& enc, long long src_kbps,
                               const Json& out_bitrate)
{
    QString tmp;
    try {
        if (!non_empty_file(output_path))
            return false;
        const long long br = video_rate(output_path);
        if (br <= 0 || br >= MIN_VIDEO_BITRATE)
            return true;
        const int k = std::max(kMinTargetKbps, resolve_out_kbps(out_bitrate, src_kbps));
        tmp = output_path + QStringLiteral(".br.mp4");
        long long best = 0;  // the highest rate a re-encode reached
        const QString soft = QStringLiteral("libx264");
        const QStringList encoders = enc != soft ? QStringList{enc, soft} : QStringList{soft};
        for (const QString& e : encoders) {
            QFile::remove(tmp);
            if (is_aborted())
                break;  // after a Stop nothing more starts
            QStringList args{"-y", "-v", "error", "-i", media_arg(output_path), "-map", "0:v:0", "-map", "0:a:0?",
                             "-c:a", "copy"};
            args << abr_codec_args(e, double(k));
            // As the join wrote it: both tracks past the sound's priming.
            args << "-pix_fmt" << "yuv420p" << "-movflags" << "+faststart" << "-avoid_negative_ts" << "make_zero"
                 << media_arg(tmp);
            RunSpec rs;
            rs.timeout_ms = join_limits().bitrate_ms;
            rs.register_child = true;
            rs.stop_on_abort = true;
            const RunResult r = run_tool(FFMPEG(), args, rs);
            if (r.code != 0)
                if (std::optional<WriteFailure> f = write_failure_in(r.err, tmp)) {
                    // A full disk fails the other encoder alike, and says
                    // nothing of the output's rate.
                    write_failure_set(*f);
                    QFile::remove(tmp);
                    return false;
                }
            if (!r.started || r.timed_out || r.aborted || r.code != 0 || !non_empty_file(tmp))
                continue;
            // A result that cannot be probed or put in place leaves this encoder.
            bool replaced = false;
            quietly([&] {
                const long long b2 = video_rate(tmp);
                best = std::max(best, b2);
                if (b2 <= 0 || b2 >= MIN_VIDEO_BITRATE)
                    replaced = std::rename(QFile::encodeName(tmp).constData(),
                                           QFile::encodeName(output_path).constData()) == 0;
            });
            if (replaced)
                return true;
        }
        QFile::remove(tmp);
        if (!is_aborted())
            rate_shortfall_set(RateShortfall{br, best});
        return false;
    } catch (...) {
        if (!tmp.isEmpty())
            QFile::remove(tmp);
        return true;  // the output stands as the encode made it
    }
}

}  // namespace ovx::mix

#include "engine/mix_engine/worker/output_tally.h"

#include "config/encoder_rate.h"

#include <cmath>

namespace ovx::mix {

namespace {

QString kbps(long long bps)
{
    return QString::number(std::llround(double(bps) / 1000.0));
}

}  // namespace

QString below_floor_text(const OutputTally& t)
{
    if (t.below_floor <= 0 || t.low_rate_bps <= 0)
        return {};
    return QStringLiteral("视频码率只有 %1 kbps，低于最低 %2 kbps").arg(kbps(t.low_rate_bps), kbps(MIN_VIDEO_BITRATE));
}

QString no_output_cause(const OutputTally& t)
{
    const QString rate = below_floor_text(t);
    if (rate.isEmpty())
        return {};
    return QStringLiteral("%1 条成片都因码率不足被丢弃：").arg(t.below_floor) + rate +
           QStringLiteral("（画面太简单，如纯色/色条，编码器压不到这个码率）");
}

}  // namespace ovx::mix

#include "engine/mix_engine/worker/output_tally.h"

#include "config/encoder_rate.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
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

QString excluded_clips_text(const QList<QPair<QString, QString>>& bad)
{
    if (bad.isEmpty())
        return {};
    if (bad.size() == 1)
        return QStringLiteral("已排除素材 %1（%2）").arg(QFileInfo(bad[0].first).fileName(), bad[0].second);
    QStringList names;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, bad.size()); ++i)
        names << QFileInfo(bad[i].first).fileName();
    return QStringLiteral("已排除素材 %1 条：%2%3")
        .arg(bad.size())
        .arg(names.join(QStringLiteral("、")), bad.size() > 3 ? QStringLiteral(" 等") : QString());
}

QString shortfall_cause(const OutputTally& t, const QList<QPair<QString, QString>>& bad)
{
    QStringList parts;
    if (const QString ex = excluded_clips_text(bad); !ex.isEmpty())
        parts << ex;
    if (const QString rate = below_floor_text(t); !rate.isEmpty())
        parts << QStringLiteral("%1 条成片因码率不足被丢弃：%2").arg(t.below_floor).arg(rate);
    return parts.join(QStringLiteral("；"));
}

}  // namespace ovx::mix

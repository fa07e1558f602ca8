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

QString failed_outputs_text(const OutputTally& t)
{
    const int n = t.failed - t.below_floor;
    if (n <= 0)
        return {};
    return QStringLiteral("%1 条成片没通过拼接或校验，已丢弃（每条的原因记在程序目录的 dedup_error.log）").arg(n);
}

QString no_output_cause(const OutputTally& t)
{
    const QString rate = below_floor_text(t);
    const QString failed = failed_outputs_text(t);
    if (!failed.isEmpty())
        return rate.isEmpty() ? failed
                              : QStringLiteral("%1 条成片因码率不足被丢弃：%2；").arg(t.below_floor).arg(rate) + failed;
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
    // The failures a clip excluded for them does not explain.
    if (const QString failed = failed_outputs_text(t); !failed.isEmpty() && bad.isEmpty())
        parts << failed;
    return parts.join(QStringLiteral("；"));
}

}  // namespace ovx::mix

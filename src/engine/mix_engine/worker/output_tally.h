#pragma once
// The outputs of one batch that were made and then thrown away, as the card
// and the footer count them: every failed output, and among them those whose
// video rate stayed under the joiner's floor (flat pictures such as solid
// colour or bars compress below it whatever the target). A batch that made
// nothing because of the floor says so instead of blaming the combinations.

#include <QList>
#include <QPair>
#include <QString>

namespace ovx::mix {

struct OutputTally {
    int failed = 0;               // outputs that were tried and not published
    int below_floor = 0;          // of those, dropped for their video rate
    long long low_rate_bps = 0;   // the last such output's best measured rate, bit/s

    bool operator==(const OutputTally&) const = default;
};

// "视频码率只有 964 kbps，低于最低 1000 kbps" for the last rate measured; empty
// when no output was dropped for its rate.
QString below_floor_text(const OutputTally& t);

// The outputs that failed beside those under the floor (a join that failed,
// an output that failed its check): "3 条成片没通过拼接或校验，已丢弃（每条的
// 原因记在程序目录的 dedup_error.log）"; empty for none. A batch short
// because of them is never told its combinations ran out.
QString failed_outputs_text(const OutputTally& t);

// The cause of a batch that published nothing, when its outputs failed: the
// floor ("6 条成片都因码率不足被丢弃：视频码率只有 964 kbps，低于最低 1000 kbps
// （画面太简单，如纯色/色条，编码器压不到这个码率）"), the other failures
// (failed_outputs_text), or both; empty when no output failed.
QString no_output_cause(const OutputTally& t);

// Clips a run excluded, as (path, reason) in the order found:
// "已排除素材 a.mp4（<reason>）" for one, "已排除素材 3 条：a.mp4、b.mp4、c.mp4"
// for more (the first three named, "等" after them); empty for none.
QString excluded_clips_text(const QList<QPair<QString, QString>>& bad);

// Why a batch came out short when it is known: the excluded clips, the
// outputs dropped under the rate floor and, when no clip was excluded, the
// other failed outputs, joined by "；"; empty otherwise.
QString shortfall_cause(const OutputTally& t, const QList<QPair<QString, QString>>& bad);

}  // namespace ovx::mix

/*
 * Turns a batch's tally of failed outputs and its lost inputs into the Chinese text shown to the
 * user. Small builders phrase one cause each and return an empty string when their count is zero;
 * no_output_cause and shortfall_cause drop the empty ones and join the rest with a semicolon. An
 * empty result therefore means there is nothing to say. The functions keep no state between calls
 * and read only their arguments.
 */
#include "engine/mix_engine/worker/output_tally.h"

#include "config/encoder_rate.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ovx::mix {

namespace {

// Rounds to the nearest whole kbps: 1499600 gives 1500, 1499400 gives 1499.
QString kbps(long long bps)
{
    return QString::number(std::llround(double(bps) / 1000.0));
}

}  // namespace

QString below_floor_text(const OutputTally& t)
{
    // Callers take the empty string as "no output fell below the floor", so text without a
    // measured rate is never built.
    if (t.below_floor <= 0 || t.low_rate_bps <= 0)
        return {};
    return QStringLiteral("视频码率只有 %1 kbps，低于最低 %2 kbps").arg(kbps(t.low_rate_bps), kbps(MIN_VIDEO_BITRATE));
}

// The base class is initialised before the member, so the text is built from f before f is moved
// into fault.
InputFaultError::InputFaultError(InputFault f) : std::runtime_error(input_fault_text(f).toStdString()), fault(std::move(f))
{
}

QString input_fault_text(const InputFault& f)
{
    // The bracketed reason is optional; without one the message ends at the path or name.
    const QString why = f.why.isEmpty() ? QString() : QStringLiteral("（") + f.why + QStringLiteral("）");
    switch (f.kind) {
    case InputFault::Kind::picture: return QStringLiteral("广审图读不了：") + f.path + why;
    case InputFault::Kind::music: return QStringLiteral("配乐读不了：") + f.path + why;
    case InputFault::Kind::overlay: return QStringLiteral("叠加素材读不了：") + f.path + why;
    case InputFault::Kind::encoder: return QStringLiteral("编码器 ") + f.path + QStringLiteral(" 打不开") + why;
    case InputFault::Kind::clip: return QStringLiteral("素材 ") + QFileInfo(f.path).fileName() + why;
    }
    return {};
}

QString music_lost_words(const QString& why)
{
    return why.isEmpty() ? QStringLiteral("找不到 BGM") : QStringLiteral("BGM ") + why;
}

namespace {

// The clips a batch held back because they were still being written.
QString held_back_text(const QStringList& names)
{
    const QString after = QStringLiteral("（写完再跑会整段用上）");
    if (names.size() == 1)
        return QStringLiteral("素材 %1 还在写入，这批没用它").arg(names[0]) + after;
    // Both strings go into one arg call on purpose: chained calls would take a "%3" inside a file
    // name for the next placeholder. Five names show the first three and the word for "and
    // others".
    return QStringLiteral("%1 条素材还在写入，这批没用：%2%3")
               .arg(names.size())
               .arg(names.mid(0, 3).join(QStringLiteral("、")), names.size() > 3 ? QStringLiteral(" 等") : QString()) +
           after;
}

}  // namespace

QString went_without_text(const QList<WentWithout>& lost)
{
    QStringList parts;
    QStringList held;
    for (const WentWithout& w : lost) {
        switch (w.kind) {
        case InputFault::Kind::clip:
            // Clips share one sentence, placed where the first of them stood. For music, clip a,
            // picture, clip b the parts are music, an empty slot, picture, and held has both
            // names.
            if (held.isEmpty())
                parts << QString();  // its place among the rest, filled below
            held << QFileInfo(w.path).fileName();
            break;
        case InputFault::Kind::music:
            parts << music_lost_words(w.why) + QStringLiteral("，这批出片没有背景音");
            break;
        case InputFault::Kind::picture:
            parts << (w.why.isEmpty() ? QStringLiteral("找不到广审图") : QString(QStringLiteral("广审图") + w.why)) +
                         QStringLiteral("，这批出片不叠广审图");
            break;
        case InputFault::Kind::overlay:
        case InputFault::Kind::encoder: {
            // fileName() is empty for a path ending in a slash; the whole path is then shown so
            // the sentence still names something.
            const QString name = QFileInfo(w.path).fileName().isEmpty() ? w.path : QFileInfo(w.path).fileName();
            const QString what = w.why.isEmpty() ? QString(QStringLiteral("找不到叠加素材 ") + name)
                                                 : QString(QStringLiteral("叠加素材 ") + name + QStringLiteral(" ") + w.why);
            parts << what + QStringLiteral("，这批不叠这一层");
            break;
        }
        }
    }
    // The search finds the slot because every other part has fixed text and cannot be empty. A
    // non-empty held guarantees the slot exists, so the iterator is valid to write through.
    if (!held.isEmpty())
        *std::find(parts.begin(), parts.end(), QString()) = held_back_text(held);
    return parts.join(QStringLiteral("；"));
}

QString input_fault_advice(const InputFault& f)
{
    switch (f.kind) {
    case InputFault::Kind::picture:
        return QStringLiteral("在卡片上点「选单图」换一张能正常打开的图片（透明底 PNG），再跑。");
    case InputFault::Kind::music:
        return QStringLiteral("换一个能正常播放的音乐文件（mp3 / m4a / wav …），或在效果设置里关掉背景音乐，再跑。");
    case InputFault::Kind::overlay:
        return QStringLiteral("把这个叠加素材放回原处或换一个能打开的文件，或在效果设置里停用这一行，再跑。");
    case InputFault::Kind::encoder:
        return QStringLiteral("在底部把编码器改成 CPU（libx264）再跑；显卡编码要更新驱动。");
    case InputFault::Kind::clip:
        return QStringLiteral("等这个文件录完或拷完，再跑。");
    }
    return {};
}

bool all_failed_for_one_input(const OutputTally& t)
{
    // The first test keeps a batch with no failures, where both counts are 0, from counting as
    // failed by an input.
    return t.by_input > 0 && t.by_input == t.failed;
}

QString input_failed_text(const OutputTally& t)
{
    if (t.by_input <= 0)
        return {};
    if (all_failed_for_one_input(t))
        return QStringLiteral("%1 条成片都没做成：").arg(t.failed) + input_fault_text(t.input);
    // With 10 failed and 4 of them by the input, the text gives 10 as the total and 4 in the
    // brackets.
    return QStringLiteral("%1 条成片没做成（其中 %2 条：").arg(t.failed).arg(t.by_input) + input_fault_text(t.input) +
           QStringLiteral("）");
}

QString failed_outputs_text(const OutputTally& t)
{
    // Those an input failed are named with their input.
    const int n = t.failed - t.below_floor - t.by_input;
    // With 10 failed, 3 below the floor and 2 by an input, 5 are left for this general sentence.
    if (n <= 0)
        return {};
    return QStringLiteral("%1 条成片没通过拼接或校验，已丢弃（每条的原因记在程序目录的 dedup_error.log）").arg(n);
}

QString no_output_cause(const OutputTally& t)
{
    // Comes first because one input explains every failure, so the sentence stands alone without a
    // list of causes.
    if (all_failed_for_one_input(t))
        return input_failed_text(t);
    const QString rate = below_floor_text(t);
    const QString input = input_failed_text(t);
    const QString failed = failed_outputs_text(t);
    // Only the bitrate floor is left as a cause here, so the wording says all outputs fell to it
    // and adds a hint about plain pictures. With no rate text either, there is no known cause and
    // the result is empty.
    if (input.isEmpty() && failed.isEmpty())
        return rate.isEmpty() ? QString()
                              : QStringLiteral("%1 条成片都因码率不足被丢弃：").arg(t.below_floor) + rate +
                                    QStringLiteral("（画面太简单，如纯色/色条，编码器压不到这个码率）");
    QStringList parts;
    if (!rate.isEmpty())
        parts << QStringLiteral("%1 条成片因码率不足被丢弃：%2").arg(t.below_floor).arg(rate);
    if (!input.isEmpty())
        parts << input;
    if (!failed.isEmpty())
        parts << failed;
    return parts.join(QStringLiteral("；"));
}

QString excluded_clips_text(const QList<QPair<QString, QString>>& bad)
{
    if (bad.isEmpty())
        return {};
    // A single clip is shown with its reason; with several, only names are listed, to keep the
    // line short.
    if (bad.size() == 1)
        return QStringLiteral("已排除素材 %1（%2）").arg(QFileInfo(bad[0].first).fileName(), bad[0].second);
    QStringList names;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, bad.size()); ++i)
        names << QFileInfo(bad[i].first).fileName();
    return QStringLiteral("已排除素材 %1 条：%2%3")
        .arg(bad.size())
        .arg(names.join(QStringLiteral("、")), bad.size() > 3 ? QStringLiteral(" 等") : QString());
}

// Unlike no_output_cause, this one puts the excluded clips first. With 2 excluded clips and 5
// general failures only the clips are named; with none excluded, the 5 failures get their
// sentence.
QString shortfall_cause(const OutputTally& t, const QList<QPair<QString, QString>>& bad)
{
    QStringList parts;
    if (const QString ex = excluded_clips_text(bad); !ex.isEmpty())
        parts << ex;
    if (const QString rate = below_floor_text(t); !rate.isEmpty())
        parts << QStringLiteral("%1 条成片因码率不足被丢弃：%2").arg(t.below_floor).arg(rate);
    if (const QString input = input_failed_text(t); !input.isEmpty())
        parts << input;
    // The failures a clip excluded for them does not explain.
    if (const QString failed = failed_outputs_text(t); !failed.isEmpty() && bad.isEmpty())
        parts << failed;
    return parts.join(QStringLiteral("；"));
}

}  // namespace ovx::mix

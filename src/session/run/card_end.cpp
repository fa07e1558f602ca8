// A card's run end as the run side files it.
#include "session/run/card_end.h"

#include "common/ui_log.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/source_report.h"
#include "engine/model/card.h"
#include "session/cards/card_names.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ovx {

QString zero_output_cause(const mix::OutputTally& tally, const ExcludedClips& excluded)
{
    return excluded.isEmpty() ? mix::no_output_cause(tally) : mix::shortfall_cause(tally, excluded);
}

QString made_and_lost_text(const mix::OutputTally& tally, const ExcludedClips& excluded)
{
    QString text;
    if (tally.failed > 0)
        text += QStringLiteral(" · 失败 %1 条").arg(tally.failed);
    if (const QString ex = mix::excluded_clips_text(excluded); !ex.isEmpty())
        text += QStringLiteral(" · ") + ex;
    return text;
}

Json run_history_entry(long long outputs, double duration, const QString& out, const QString& mode,
                       const QString& err)
{
    Json entry = Json::object();
    entry["time"] = u8(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    entry["count"] = outputs;
    entry["ok"] = outputs > 0;
    entry["duration"] = duration;
    entry["out"] = u8(out);
    entry["mode"] = u8(mode);
    entry["err"] = u8(err);
    return entry;
}

BatchCardEnd batch_card_end(const Json& data, const QStringList& results, const std::optional<QString>& error,
                            double started_at, double now, const QString& output, const Json& spec_report,
                            const mix::OutputTally& tally, const ExcludedClips& excluded)
{
    const model::CardView view(data);
    QString name = value_text_or_empty(view.product_value());
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    const QString mode = require_str(view.dedup_mode_value(), model::card_key::DEDUP_MODE);
    const Json& target = view.required_value(model::card_key::COUNT);
    const long long n = results.size();
    const double duration = std::max(0.0, now - (started_at == 0.0 ? now : started_at));
    const bool has_sources = int_of(member(spec_report, "n")).value_or(0) != 0;

    BatchCardEnd end;
    std::optional<QString> err = error;
    if (err || n == 0) {
        end.failed = true;
        if (!err) {
            err = QStringLiteral("一条都没出");
            if (const QString cause = zero_output_cause(tally, excluded); !cause.isEmpty())
                *err += QStringLiteral("（") + cause + QStringLiteral("）");
        }
        end.count_failure = tally.failed == 0;  // its failed outputs were counted as they came
        fail_log(QStringLiteral("出片"), *err, mode, name, {}, QStringLiteral("目标=") + str_of(target) + QStringLiteral(" 条"));
        end.status = QStringLiteral("失败：") + *err;
        end.color = QStringLiteral("#e08080");
    } else {
        end.short_of_target = n < int_of(target).value_or(0);
        end.outputs = int(n);
        const QString sources = has_sources ? QStringLiteral(" · ") + dedup::spec_line(spec_report, true) : QString();
        const QString failed_part = made_and_lost_text(tally, excluded);
        end.status = QStringLiteral("完成 %1/").arg(n) + str_of(target) + QStringLiteral(" 条") + failed_part +
                     QStringLiteral(" · 用时 ") +
                     QString::number(std::llround(std::nearbyint(duration))) + QStringLiteral(" 秒") + sources;
        end.color = QStringLiteral("#7ec87e");
    }
    end.history_key = _name_with_index(data);
    end.history = run_history_entry(n, duration, output, mode, err.value_or(QString()));
    if (has_sources)
        end.sources_tip = dedup::spec_line(spec_report, false);
    return end;
}

QString single_duration_text(double sec)
{
    if (sec < 60)
        return QString::number(std::llround(std::nearbyint(sec))) + QStringLiteral("秒");
    const long long m = (long long)(sec / 60), s = (long long)std::fmod(sec, 60.0);
    return QString::number(m) + QStringLiteral("分") + QString::number(s) + QStringLiteral("秒");
}

ZeroOutputFace single_zero_output(const QString& why, const QString& dur)
{
    if (why.isEmpty())
        return {QStringLiteral("⚠ 一条都没出 · 试这几样：重置已用 / 加视频素材 / 调大「拿」 / 查产出盘 · 用时 ") + dur,
                QStringLiteral(
                "这条一条都没出。按顺序试这几步，哪步好了就停：\n\n"
                "① 点右上「重置已用」—— 恢复今天用过的素材次数，再跑一次\n"
                "\u3000 （当前产出目录已出的排列会保留，不会因此重出同一排列）\n"
                "② 想今天能多出几条 —— 把轨道的「拿」调**大**：\n"
                "\u3000 比如一条轨 17 条素材：拿 1 → 只有 17 个组合；拿 2 → 17×16 = 272 个；拿 3 → 4080 个\n"
                "③ 反过来，如果某条轨的素材数比「拿」还少（1 条素材配拿 2），\n"
                "\u3000 组合数是 0、一条都组不出来 —— 这时要把「拿」调到素材数以内\n"
                "④ 视频素材太少 —— 给轨道加几条，组合数跟着翻倍\n"
                "⑤ 检查轨道 —— 前面「启用」勾没勾、「组」号填没填错\n"
                "⑥ 产出目录能不能打开 —— 盘符（比如 T:）没挂上、网络盘断线都会一条不出\n\n"
                "都试过还不行，点「导出诊断包」发回来，里面有这次失败的具体原因。")};
    QString tip = why;
    if (why.contains(QStringLiteral("用满")) || why.contains(QStringLiteral("「次」")))
        tip = QStringLiteral(
            "素材本身没问题，是今天的可用次数耗光了。\n\n"
            "· 想反复用同一批素材：把那条轨的「次」改成 0（0 = 不限次数），\n"
            "  跑一次就能出到目标条数（引擎会用同一段画面配不同的图/参数）\n"
            "· 或者点卡片上的「重置已用」恢复今天的素材次数（已出排列保留）\n"
            "· 或者给这条轨道补视频素材\n\n"
            "（素材「次」按天算，明天自动清零；当前产出目录已出的排列会保留）");
    else if (why.contains(QStringLiteral("同参数")))
        tip = QStringLiteral(
            "素材规格不统一：\n"
            "· 勾上卡片上的「临时统一（压体积）」再跑\n"
            "· 或者去「素材规整」把那条轨道的文件夹统一成同一规格");
    return {QStringLiteral("⚠ 一条都没出：") + why + QStringLiteral(" · 用时 ") + dur, tip};
}

std::optional<ZeroOutputFace> known_cause_zero_output(const mix::OutputTally& tally, const ExcludedClips& excluded,
                                                      const QString& dur)
{
    const QString cause = zero_output_cause(tally, excluded);
    if (cause.isEmpty())
        return std::nullopt;
    QStringList advice;
    if (!excluded.isEmpty()) {
        QStringList lines{QStringLiteral("这次排除的素材：")};
        constexpr qsizetype kListed = 10;
        for (qsizetype i = 0; i < std::min(kListed, excluded.size()); ++i)
            lines << QStringLiteral("· ") + QFileInfo(excluded[i].first).fileName() + QStringLiteral(" —— ") +
                         excluded[i].second;
        if (excluded.size() > kListed)
            lines << QStringLiteral("· …共 %1 条").arg(excluded.size());
        lines << QStringLiteral("它们已记进这张卡的「排除」列表，以后不会再用。换上完好的文件（重新拷贝或导出）再跑；"
                                "确认文件没问题的话，可以在「排除」里把它移出。");
        advice << lines.join(QLatin1Char('\n'));
    }
    if (tally.below_floor > 0)
        advice << QStringLiteral("这张卡的素材画面太简单（纯色、色条、几乎不动的画面），编码器压不到最低码率，成片只能丢弃。"
                                 "换有细节、有动作的素材，或把卡片的输出码率调高。每条的码率记在程序目录的 dedup_error.log。");
    const QString body = advice.join(QStringLiteral("\n\n"));
    ZeroOutputFace face;
    face.status = QStringLiteral("⚠ 一条都没出：") + cause + QStringLiteral(" · 用时 ") + dur;
    face.tip = cause + QStringLiteral("\n\n") + body;
    face.box = QStringLiteral("原因：") + cause + QStringLiteral("\n\n") + body;
    return face;
}

}  // namespace ovx

// A card's run end as the run side files it.
#include "session/run/card_end.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/source_report.h"
#include "engine/model/card.h"
#include "session/cards/card_names.h"
#include "session/run/run_texts.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ovx {

// The tally's own explanation wins, and clips that were excluded switch which explanation is asked
// for. The failed count is only the fallback: with 3 failed outputs and no better cause the text
// is "试做的 3 条成片都没做成". An empty result means the cause is unknown, and known_cause_zero_output
// relies on that to hand over to the estimate.
QString zero_output_cause(const mix::OutputTally& tally, const ExcludedClips& excluded)
{
    const QString known = excluded.isEmpty() ? mix::no_output_cause(tally) : mix::shortfall_cause(tally, excluded);
    if (!known.isEmpty() || tally.failed <= 0)
        return known;
    // Outputs were tried and failed: the clips' combinations were there, so
    // the records are not the cause.
    return QStringLiteral("试做的 %1 条成片都没做成").arg(tally.failed);
}

namespace {

// The input that failed outputs, as the card names it: "（配乐读不了：…）",
// "（其中 2 条：…）"; empty when none did.
QString failing_input_text(const mix::OutputTally& tally)
{
    if (tally.by_input <= 0)
        return {};
    // "其中 n 条" refers back to a total, so both callers put the "失败 n 条" count in front. With 5
    // failures of which 2 are down to the input it reads "失败 5 条（其中 2 条：…）"; when one input
    // explains them all, the inner count is dropped.
    return QStringLiteral("（") +
           (mix::all_failed_for_one_input(tally) ? QString() : QStringLiteral("其中 %1 条：").arg(tally.by_input)) +
           mix::input_fault_text(tally.input) + QStringLiteral("）");
}

}  // namespace

// The separator is part of the result and an empty list gives an empty string, so callers append
// it without testing.
QString went_without_part(const QList<mix::WentWithout>& lost)
{
    const QString text = mix::went_without_text(lost);
    return text.isEmpty() ? QString() : QStringLiteral(" · ") + text;
}

// This is the history's cause for a run that made something, and run_history_entry marks such a
// run ok only when the cause is empty. Failures that no input explains are left out on purpose of
// that rule: 8 made and 2 failed with `by_input` 0 gives an empty text and an ok entry.
QString made_some_cause(const QString& stopped, const mix::OutputTally& tally, const QList<mix::WentWithout>& lost)
{
    QStringList parts;
    if (!stopped.isEmpty())
        parts << stopped;
    if (tally.by_input > 0)
        parts << QStringLiteral("失败 %1 条").arg(tally.failed) + failing_input_text(tally);
    if (const QString without = mix::went_without_text(lost); !without.isEmpty())
        parts << without;
    return parts.join(QStringLiteral(" · "));
}

// Never empty: without a known cause the bare "一条都没出" remains, so the failure line, status and
// history have something to show.
QString made_none_cause(const mix::OutputTally& tally, const ExcludedClips& excluded)
{
    QString err = QStringLiteral("一条都没出");
    if (const QString cause = zero_output_cause(tally, excluded); !cause.isEmpty())
        err += QStringLiteral("（") + cause + QStringLiteral("）");
    return err;
}

// Unlike made_some_cause, this status text shows the failed count whatever the reason. The input's
// bracket follows the count without a separator because it belongs to it; the other parts bring
// their own " · ".
QString made_and_lost_text(const mix::OutputTally& tally, const ExcludedClips& excluded)
{
    QString text;
    if (tally.failed > 0)
        text += QStringLiteral(" · 失败 %1 条").arg(tally.failed);
    text += failing_input_text(tally);
    if (const QString ex = mix::excluded_clips_text(excluded); !ex.isEmpty())
        text += QStringLiteral(" · ") + ex;
    return text;
}

Json run_history_entry(long long outputs, double duration, const QString& out, const QString& mode,
                       const QString& err)
{
    Json entry = Json::object();
    // Local time at which the entry is filed, so the end of the run, not its start; `duration`
    // holds the seconds the run took.
    entry["time"] = u8(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    entry["count"] = outputs;
    // Ok only for a run that ended as asked: a run stopped after some outputs
    // says so here as well as in `err`.
    entry["ok"] = outputs > 0 && err.isEmpty();
    entry["duration"] = duration;
    entry["out"] = u8(out);
    entry["mode"] = u8(mode);
    entry["err"] = u8(err);
    return entry;
}

// `made` is only compared with 0 and its number is not printed; callers that want the count put it
// in front themselves. With `made` 0 and `started` true the result is the stop's bare cause.
QString stopped_end_text(const mix::BatchStop& stop, long long made, bool started)
{
    QString text = mix::batch_stop_text(stop);
    if (made > 0)
        text += QStringLiteral("，本批已停止");
    if (!started)
        text += QStringLiteral(" · 没有开跑");
    return text;
}

// Cards are grouped by the finished wording, not by the list behind it, so two lists that read the
// same share one group. If A and C lost one thing and B another, the result names A and C together
// first, then B.
QString cards_went_without_text(const QList<CardWentWithout>& cards)
{
    // The cards that went without the same thing, in the order first met.
    QList<QPair<QString, QStringList>> groups;
    for (const CardWentWithout& c : cards) {
        const QString what = mix::went_without_text(c.lost);
        if (what.isEmpty())
            continue;
        // A linear search over a list and not a map, because a map would sort the groups and lose
        // the order in which they were met.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == what; });
        if (it == groups.end())
            groups.append({what, {c.card}});
        else
            it->second << c.card;
    }
    QStringList parts;
    // The const view keeps the range loop from detaching the Qt list, which would copy it.
    for (const auto& [what, names] : std::as_const(groups))
        parts << cards_named(names) + what;
    return parts.join(QStringLiteral("；"));
}

// The endings are tried in order of weight: records that cannot be written and full disks first,
// then plain failures, then success. Once a stop is named, `had_failure` adds nothing to the text.
// `held` matters only together with `records`, where it adds that later cards did not start.
QString batch_over_notice(bool had_failure, const QList<mix::BatchStop>& full_disks, const mix::BatchStop& records,
                          int held, const QList<CardWentWithout>& went_without)
{
    // What its cards went without comes after the batch's own end, whatever it was.
    const QString without = cards_went_without_text(went_without);
    const QString after = without.isEmpty() ? QString() : QStringLiteral(" · ") + without;
    QStringList parts;
    if (records)
        parts << mix::batch_stop_text(records) + (held > 0 ? QStringLiteral("：后面的卡没有开跑") : QString());
    if (!full_disks.isEmpty()) {
        QStringList causes;
        for (const mix::BatchStop& s : full_disks)
            causes << mix::batch_stop_text(s);
        parts << causes.join(QStringLiteral("；")) + QStringLiteral("：产出在这个盘上的卡没有开跑");
    }
    if (!parts.isEmpty())
        return QStringLiteral("批次结束 · ") + parts.join(QStringLiteral("；")) + after;
    if (had_failure)
        return QStringLiteral("批次结束 · 有卡片失败或跳过") + after;
    // Even a batch without a failure loses its ✅ for a ⚠ when one of its cards went without
    // something.
    return without.isEmpty() ? QStringLiteral("全部完成 ✅") : QStringLiteral("⚠ 全部完成") + after;
}

BatchCardEnd batch_card_end(const Json& data, const QStringList& results, const std::optional<QString>& error,
                            double started_at, double now, const QString& output, const Json& spec_report,
                            const mix::OutputTally& tally, const ExcludedClips& excluded, const mix::BatchStop& stop,
                            const QList<mix::WentWithout>& without)
{
    const model::CardView view(data);
    QString name = value_text_or_empty(view.product_value());
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    const QString mode = require_str(view.dedup_mode_value(), model::card_key::DEDUP_MODE);
    const Json& target = view.required_value(model::card_key::COUNT);
    const long long n = results.size();
    // A start stamp of 0.0 means the card never started and gives 0 seconds. The lower bound
    // covers a clock that went back: started at 100, now 98, gives 0 and not -2.
    const double duration = std::max(0.0, now - (started_at == 0.0 ? now : started_at));
    // A report without a readable `n`, or with `n` 0, counts as no report, so neither the status
    // nor the tip gets a source line.
    const bool has_sources = int_of(member(spec_report, "n")).value_or(0) != 0;

    BatchCardEnd end;
    std::optional<QString> err = error;
    // The known cause comes first; a card that never started says so.
    if (stop && (err || n == 0))
        err = stopped_end_text(stop, 0, started_at != 0.0);
    // An error fails the card even when it has results. `end.outputs` is then not set, while the
    // history entry below still records `n`.
    if (err || n == 0) {
        end.failed = true;
        // Reached without an error only when nothing was made and no stop is known.
        // made_none_cause does not mention what the run went without, so the next step adds it
        // once for every kind of error.
        if (!err)
            err = made_none_cause(tally, excluded);
        *err += went_without_part(without);
        end.count_failure = tally.failed == 0;  // its failed outputs were counted as they came
        end.fail = FailLine{QStringLiteral("出片"), *err, mode, name, QStringLiteral("目标=") + str_of(target) + QStringLiteral(" 条")};
        end.status = QStringLiteral("失败：") + *err;
        end.color = QStringLiteral("#e08080");
    } else {
        // 8 outputs against a target of 10 is short: the card still ends as done, but batch_end
        // counts it as a batch failure. A target that is not a number reads as 0 and is never
        // short.
        end.short_of_target = n < int_of(target).value_or(0);
        end.outputs = int(n);
        const QString sources = has_sources ? QStringLiteral(" · ") + dedup::spec_line(spec_report, true) : QString();
        QString failed_part = made_and_lost_text(tally, excluded) + went_without_part(without);
        // Built once and used twice, in the status and in the history's cause, so both name the
        // stop in the same words.
        const QString stopped = stop ? stopped_end_text(stop, n, true) : QString();
        if (stop)
            failed_part = QStringLiteral(" · ") + stopped + failed_part;
        // In the default rounding mode `nearbyint` takes a half to the even neighbour, so 2.5
        // shows as 2 and 3.5 as 4; `llround` alone would show 3 for 2.5. It serves here only to
        // turn the rounded value into an integer.
        end.status = QStringLiteral("完成 %1/").arg(n) + str_of(target) + QStringLiteral(" 条") + failed_part +
                     QStringLiteral(" · 用时 ") +
                     QString::number(std::llround(std::nearbyint(duration))) + QStringLiteral(" 秒") + sources;
        // Failed outputs alone do not change the colour: only a stop or a missing input turns a
        // card that made something from green to amber.
        end.color = stop || !without.isEmpty() ? QStringLiteral("#e0a060") : QStringLiteral("#7ec87e");
        // The history keeps what the end names: the stop, the input that
        // failed outputs, what the batch went without.
        if (const QString cause = made_some_cause(stopped, tally, without); !cause.isEmpty())
            err = cause;
    }
    end.history_key = _name_with_index(data);
    // `err` is still unset for a run that ended as asked, and the empty string it becomes is what
    // makes the entry ok.
    end.history = run_history_entry(n, duration, output, mode, err.value_or(QString()));
    if (has_sources)
        end.sources_tip = dedup::spec_line(spec_report, false);
    return end;
}

// Below a minute the seconds are rounded, halves to even: 42.5 gives "42秒". From a minute on both
// parts are cut, not rounded: 125.9 gives 2 minutes and 5 seconds.
QString single_duration_text(double sec)
{
    if (sec < 60)
        return QString::number(std::llround(std::nearbyint(sec))) + QStringLiteral("秒");
    const long long m = (long long)(sec / 60), s = (long long)std::fmod(sec, 60.0);
    return QString::number(m) + QStringLiteral("分") + QString::number(s) + QStringLiteral("秒");
}

// An empty `why` means nobody knows the cause, and the tip is then the whole checklist. Otherwise
// the status names the reason and the tip starts as the reason itself, replaced by advice when its
// wording is recognised. No box text is set here; alone_done_end makes its own.
ZeroOutputFace single_zero_output(const QString& why, const QString& dur, const QString& without)
{
    if (why.isEmpty())
        return {QStringLiteral("⚠ 一条都没出 · 试这几样：重置已用 / 加视频素材 / 调大「拿」 / 查产出盘") + without +
                    QStringLiteral(" · 用时 ") + dur,
                QStringLiteral(
                "这条一条都没出。按顺序试这几步，哪步好了就停：\n\n"
                "① 点右上「重置已用」—— 恢复今天用过的素材次数，再跑一次\n"
                "\u3000 （当前产出目录已出的排列会保留，不会因此重出同一排列）\n"
                "② 想今天能多出几条 —— 把轨道的「拿」调大：\n"
                "\u3000 比如一条轨 17 条素材：拿 1 → 只有 17 个组合；拿 2 → 17×16 = 272 个；拿 3 → 4080 个\n"
                "③ 反过来，如果某条轨的素材数比「拿」还少（1 条素材配拿 2），\n"
                "\u3000 组合数是 0、一条都组不出来 —— 这时要把「拿」调到素材数以内\n"
                "④ 视频素材太少 —— 给轨道加几条，组合数跟着翻倍\n"
                "⑤ 检查轨道 —— 前面「启用」勾没勾、「组」号填没填错\n"
                "⑥ 产出目录能不能打开 —— 盘符（比如 T:）没挂上、网络盘断线都会一条不出\n\n"
                "都试过还不行，点「导出诊断包」发回来，里面有这次失败的具体原因。")};
    QString tip = why;
    // The tip is chosen by words inside the reason, so rewording the reasons where they are made
    // can silently drop the advice. Used-up clips are tested first and win over differing formats
    // when a reason mentions both.
    if (why.contains(QStringLiteral("用满")) || why.contains(QStringLiteral("「次」")))
        tip = QStringLiteral(
            "素材本身没问题，是今天的可用次数耗光了。\n\n"
            "· 想反复用同一批素材：把那条轨的「次」改成 0（0 = 不限次数），\n"
            "  跑一次就能出到目标条数（引擎会用同一段画面配不同的图/参数）\n"
            "· 或者点卡片上的「重置已用」恢复今天的素材次数（已出排列保留）\n"
            "· 或者给这条轨道补视频素材\n\n"
            "（素材「次」按天算，明天自动清零；当前产出目录已出的排列会保留）");
    else if (clips_differ(why))
        tip = QStringLiteral(
            "素材规格不统一：\n"
            "· 勾上卡片上的「临时统一（压体积）」再跑\n"
            "· 或者去「素材标准化」页把那条轨道的文件夹统一成同一规格");
    return {QStringLiteral("⚠ 一条都没出：") + why + without + QStringLiteral(" · 用时 ") + dur, tip};
}

// Returns none when the cause is unknown, which sends alone_done_end on to the estimate. Otherwise
// the advice blocks add up: a run with excluded clips and outputs below the rate floor gets both,
// in that order.
std::optional<ZeroOutputFace> known_cause_zero_output(const mix::OutputTally& tally, const ExcludedClips& excluded,
                                                      const QString& dur, const QString& without)
{
    const QString cause = zero_output_cause(tally, excluded);
    if (cause.isEmpty())
        return std::nullopt;
    QStringList advice;
    if (!excluded.isEmpty()) {
        QStringList lines{QStringLiteral("这次排除的素材：")};
        constexpr qsizetype kListed = 10;
        // `kListed` is a `qsizetype` like `size()`, since `std::min` needs both arguments of one
        // type. With 12 excluded clips, 10 are listed and the closing line gives the total of 12,
        // not the 2 left over.
        for (qsizetype i = 0; i < std::min(kListed, excluded.size()); ++i)
            lines << QStringLiteral("· ") + QFileInfo(excluded[i].first).fileName() + QStringLiteral(" —— ") +
                         excluded[i].second;
        if (excluded.size() > kListed)
            lines << QStringLiteral("· …共 %1 条").arg(excluded.size());
        lines << QStringLiteral("它们已记进这张卡的「排除」列表，以后不会再用。换上完好的文件（重新拷贝或导出）再跑；"
                                "确认文件没问题的话，可以在「排除」里把它移出。");
        advice << lines.join(QLatin1Char('\n'));
    }
    // Applies only to failures that neither the rate floor nor an input explains. With
    // `below_floor` 2 and `by_input` 3, 5 failures leave none over and the block is skipped, while
    // 6 leave one and it is shown. Excluded clips suppress it, as their own block already gives
    // the advice.
    if (excluded.isEmpty() && tally.failed > tally.below_floor + tally.by_input)
        advice << QStringLiteral("成片拼好后没通过检查（时长不对、画面和声音对不上、解不开），都没有发布。多半是素材本身的问题："
                                 "先去「素材标准化」页把这张卡的文件夹统一一遍，再跑。");
    if (tally.below_floor > 0)
        advice << QStringLiteral("这张卡的素材画面太简单（纯色、色条、几乎不动的画面），编码器压不到最低码率，成片只能丢弃。"
                                 "换有细节、有动作的素材，或把卡片的输出码率调高。每条的码率记在程序目录的 dedup_error.log。");
    // Outputs that failed for one input: what to do about that input, never
    // a reset of the records.
    if (tally.by_input > 0)
        advice << mix::input_fault_advice(tally.input) + QStringLiteral("每条为什么没做成记在程序目录的 dedup_error.log。");
    const QString body = advice.join(QStringLiteral("\n\n"));
    ZeroOutputFace face;
    // The status carries what the run went without and its time; the tip and the box leave both
    // out and share one body.
    face.status = QStringLiteral("⚠ 一条都没出：") + cause + without + QStringLiteral(" · 用时 ") + dur;
    face.tip = cause + QStringLiteral("\n\n") + body;
    face.box = QStringLiteral("原因：") + cause + QStringLiteral("\n\n") + body;
    return face;
}

// The box's version of the checklist in single_zero_output, worded separately, so a changed step
// has to be changed in both. The figures there count ordered picks from 17 clips: 17 for one,
// 17×16 = 272 for two, 17×16×15 = 4080 for three.
QString no_output_advice()
{
    return QStringLiteral(
        "按顺序试，哪步好了就停：\n\n"
        "① 点右上「重置已用」再跑一次 —— 清掉今天用过的素材和组合记录\n"
        "② 想今天多出几条：把「拿」调大（拿1→拿2，比如一条轨 17 条素材，组合从 17 个变 272 个）\n"
        "③ 某条轨素材比「拿」还少时（1 条素材配拿2），要把它调小，否则一条都组不出来\n"
        "④ 检查轨道：「启用」有没有勾、「组」号有没有填错\n"
        "⑤ 产出目录能不能打开：盘符（T:）没挂上、网络盘断线，一条都写不出去");
}

// ---- the end of every card's run ----

namespace {

// A run's seconds on the one clock: from its start stamp (none: no time
// passed) to now, never below 0.
double run_seconds(const QueuedCard& card, double now)
{
    return std::max(0.0, now - (card.started_at == 0.0 ? now : card.started_at));
}

// The mode a card run alone files: the card's as it was when the run was
// stamped; a start that failed before its stamps files none.
QString stamped_mode(const QueuedCard& card)
{
    return card.started_at == 0.0 ? QString() : value_text_or_empty(model::CardView(card.data).dedup_mode_value());
}

// The failure line's target: "目标=n 条" (0 for a card without a count).
QString target_text(const Json& data)
{
    return QStringLiteral("目标=%1 条").arg(model::CardView(data).count_or_zero());
}

CardEnd batch_end(const QueuedCard& card, const EndInput& in)
{
    const BatchCardEnd b = batch_card_end(card.data, in.results, in.error, card.started_at, in.now, card.output,
                                          card.spec_report, card.tally, card.bad_files, card.stop, card.went_without);
    CardEnd e;
    e.fail = b.fail;
    e.status = b.status;
    e.color = b.color;
    e.tip = b.sources_tip;
    // A failed card reports 0 made, even if it had results before its error; only its history
    // entry keeps their number.
    e.made = b.failed ? 0 : b.outputs;
    e.count_ok = b.failed ? 0 : b.outputs;
    e.count_failure = b.count_failure ? 1 : 0;
    // Wider than `b.failed`: a card that made fewer outputs than its target also marks the batch,
    // though its own status says done.
    e.batch_failure = b.failed || b.short_of_target;
    e.history_key = b.history_key;
    e.history = b.history;
    return e;
}

CardEnd alone_error_end(const QueuedCard& card, const QString& error, double now)
{
    // A disk that refused the card's folder: its cause, in the program's words.
    const QString err = (card.stop ? stopped_end_text(card.stop, 0, true) : error) + went_without_part(card.went_without);
    const QString product = model::CardView(card.data).product_text_or(QStringLiteral("?"));
    const QString mode = stamped_mode(card);
    CardEnd e;
    // The diagnostics read this line as well as the failure line.
    e.log_line = QStringLiteral("_on_card_error: ") + product + QStringLiteral(" 错误 ") + err;
    // The failure line needs a mode and falls back to "direct" when the run was never stamped. The
    // history entry below gets the empty mode as it is.
    e.fail = FailLine{QStringLiteral("出片"), err, mode.isEmpty() ? QStringLiteral("direct") : mode, product,
                      target_text(card.data)};
    e.status = QStringLiteral("失败：") + err;
    e.color = QStringLiteral("#e08080");
    e.count_failure = 1;
    e.history_key = history_key(card);
    // Only the history's text is cut, to 200; the failure line, the log line and the status keep
    // the whole cause.
    e.history = run_history_entry(0, run_seconds(card, now), card.output, mode, textform::cp_left(err, 200));
    e.preview = false;
    e.notice = e.status;
    return e;
}

// The end is chosen in a fixed order: a stop, then outputs made (with or without something
// missing), then a known cause for none, and last the estimate. The failure line and the source
// tip are prepared before that choice, and the branches below may overwrite them.
CardEnd alone_done_end(const QueuedCard& card, const EndInput& in)
{
    const QString product = model::CardView(card.data).product_text_or(QStringLiteral("?"));
    const QString mode = stamped_mode(card);
    const long long n = in.results.size();
    const double sec = run_seconds(card, in.now);
    const QString dur = single_duration_text(sec);
    // What the start could not hold, named at the end whatever it made.
    const QString without = went_without_part(card.went_without);
    QString estimate_cause;  // the estimate's reason a card that made nothing gave
    CardEnd e;
    e.encoder_after = true;
    if (n == 0) {
        // The diagnostics read this line as well as the failure line.
        e.log_line = QStringLiteral("_on_card_done: ") + product + QStringLiteral(" 完成 0 条");
        QString detail = target_text(card.data);
        if (const QString cause = zero_output_cause(card.tally, card.bad_files); !cause.isEmpty())
            detail += QStringLiteral(" · ") + cause;
        e.fail = FailLine{QStringLiteral("出片结束"), QStringLiteral("一条都没出（0 条）"),
                          mode.isEmpty() ? QStringLiteral("direct") : mode, product, detail};
    }

    // The source report: its brief line on the status, its long line (and
    // its notes) as the tip.
    QString sp;
    const Json& rep = card.spec_report;
    // Without a usable report `sp` stays empty and can be appended to the status as it is.
    if (rep.is_object() && int_of(member(rep, "n")).value_or(0) != 0) {
        sp = QStringLiteral(" · ") + dedup::spec_line(rep, true);
        QString tip = dedup::spec_line(rep, false);
        const Json& notes = member(rep, "notes");
        if (notes.is_array() && !notes.empty()) {
            QStringList ns;
            for (const Json& x : notes)
                ns << value_text_or_empty(x);
            tip += QStringLiteral("\n⚠ ") + ns.join(QStringLiteral("；"));
        }
        // This tip lasts only for runs that made something and did not stop; the other branches
        // replace it with their cause and advice.
        e.tip = tip;
    }

    // Tested before the count, so a stopped run is never shown as plainly finished, however much
    // it made.
    if (card.stop) {
        // The run stopped itself and knows why: that cause, its advice and
        // its box, whatever it made before.
        const QString cause = stopped_end_text(card.stop, n, true);
        const QString advice = mix::batch_stop_advice(card.stop);
        if (n > 0)
            e.status = QStringLiteral("⚠ 完成 %1 条 · ").arg(n) + cause +
                       made_and_lost_text(card.tally, card.bad_files) + without + QStringLiteral(" · 用时 ") + dur + sp;
        else
            e.status = QStringLiteral("⚠ 一条都没出：") + cause + without + QStringLiteral(" · 用时 ") + dur;
        e.color = n > 0 ? QStringLiteral("#e0a060") : QStringLiteral("#e08080");
        e.tip = cause + QStringLiteral("\n\n") + advice;
        if (in.boxes) {
            EndBox box{dur, QStringLiteral("原因：") + cause + QStringLiteral("\n\n") + advice, false};
            // The titles go from the particular to the general: a full disk has its own heading
            // and must be tested before the wider disk check. A stop of another kind with nothing
            // made keeps the box's initial title.
            if (card.stop.kind == mix::BatchStop::Kind::records_unwritable)
                box.title = QStringLiteral("记录写不进去");
            else if (card.stop.kind == mix::BatchStop::Kind::disk_full)
                box.title = mix::disk_full_head(card.stop);
            else if (card.stop.is_disk())
                box.title = QStringLiteral("写不进去");
            else if (n > 0)
                box.title = QStringLiteral("提前停了");
            if (n > 0)
                box.headline = QStringLiteral("出了 %1 条后停了").arg(n);
            e.box = box;
        }
        // The failure line was written above with the tally's cause; the stop is the real reason,
        // so it takes that place behind the target.
        if (n == 0 && e.fail)
            e.fail->extra = target_text(card.data) + QStringLiteral(" · ") + cause;
    } else if (n > 0 && !without.isEmpty()) {
        // Made without an input its card asked for: not the run it asked.
        e.status = QStringLiteral("⚠ 完成 %1 条").arg(n) + made_and_lost_text(card.tally, card.bad_files) + without +
                   QStringLiteral(" · 用时 ") + dur + sp;
        e.color = QStringLiteral("#e0a060");
    } else if (n > 0) {
        // Failed outputs are named in the status but leave the ending green, as in batch_card_end.
        e.status = QStringLiteral("完成 %1 条 ✅").arg(n) + made_and_lost_text(card.tally, card.bad_files) +
                   QStringLiteral(" · 用时 ") + dur + sp;
        e.color = QStringLiteral("#7ec87e");
    } else if (const std::optional<ZeroOutputFace> known =
                   known_cause_zero_output(card.tally, card.bad_files, dur, without)) {
        // The run knows why (clips it excluded, the rate floor): that cause
        // and its advice, not the checklist about combinations.
        e.status = known->status;
        e.color = QStringLiteral("#e08080");
        e.tip = known->tip;
        if (in.boxes)
            e.box = EndBox{dur, known->box, false};
    } else {
        // The estimate is asked only here, when nothing was made and neither a stop nor the tally
        // explains it. The reason is stripped first, so one made of blanks counts as none.
        const QString why = in.estimate_why ? textform::strip(in.estimate_why()) : QString();
        const ZeroOutputFace face = single_zero_output(why, dur, without);
        estimate_cause = why;
        e.status = face.status;
        e.color = QStringLiteral("#e08080");
        e.tip = face.tip;
        // The box with the general checklist appears only when there is no reason at all; a known
        // reason is left to the status and the tip.
        if (why.isEmpty() && in.boxes)
            e.box = EndBox{dur, no_output_advice(), true};
    }
    e.made = n;
    e.count_ok = int(n);
    e.history_key = history_key(card);
    // The run's own span, as its status and box show it: not the time the box stays open.
    // The history keeps the end's cause: its stop, the input that failed
    // outputs, what the batch went without.
    QString err;
    // Follows the same order as the status above. made_some_cause already includes what the run
    // went without, so `without` is appended only in the three cases that made nothing. The last
    // one covers both a known cause and no cause at all.
    if (n > 0)
        err = made_some_cause(card.stop ? stopped_end_text(card.stop, n, true) : QString(), card.tally,
                              card.went_without);
    else if (card.stop)
        err = stopped_end_text(card.stop, n, true) + without;
    else if (!estimate_cause.isEmpty())
        err = QStringLiteral("一条都没出（") + estimate_cause + QStringLiteral("）") + without;
    else
        err = made_none_cause(card.tally, card.bad_files) + without;
    // For a run that made outputs and has nothing to report `err` is empty, and the entry is
    // marked ok.
    e.history = run_history_entry(n, sec, card.output, mode, textform::cp_left(err, 200));
    e.notice = e.status;
    return e;
}

}  // namespace

// The same key that batch_card_end uses, so a card's entries come together whether it ran alone or
// in a batch.
QString history_key(const QueuedCard& card)
{
    return _name_with_index(card.data);
}

// A batch card goes to one function with or without an error, because batch_card_end weighs the
// error against a stop itself. A card run alone is split here, and the error is dereferenced only
// after the test. What the card went without is attached afterwards, so all three endings report
// it alike.
CardEnd card_end(const QueuedCard& card, const EndInput& in)
{
    CardEnd e = card.kind == QueuedCard::Kind::batch ? batch_end(card, in)
                : in.error                          ? alone_error_end(card, *in.error, in.now)
                                                    : alone_done_end(card, in);
    if (!card.went_without.isEmpty())
        e.went_without = CardWentWithout{history_key(card), card.went_without};
    return e;
}

// The fixed "已停止" keeps the entry from being ok even when outputs were made. The mode is read
// straight from the card, not through stamped_mode, so it is filed even without a start stamp.
Json stopped_history(const QueuedCard& card, long long outputs, double now)
{
    return run_history_entry(outputs, run_seconds(card, now), card.output,
                             value_text_or_empty(model::CardView(card.data).dedup_mode_value()), QStringLiteral("已停止"));
}

QString stopped_running_text(const QueuedCard& card)
{
    return card.kind == QueuedCard::Kind::alone ? QStringLiteral("已停止：立刻中断") : QStringLiteral("已停止");
}

// Only a card run alone has such a text; none tells the caller that a batch card has nothing to
// show here.
std::optional<QString> stopped_live_text(const QueuedCard& card)
{
    if (card.kind == QueuedCard::Kind::alone)
        return QStringLiteral("已停止（当前条作废）");
    return std::nullopt;
}

}  // namespace ovx

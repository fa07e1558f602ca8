// The run's first steps: the card's exclusions and today's use counts, then,
// when the batch joins clips by stream copy, which clips can be joined that
// way and whether the whole batch can.
#include "common/formatting.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"
#include "engine/model/track.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace ovx::mix {

namespace tk = model::track_key;

namespace {

// Whether map `m` holds a true-like value under the text `key`.
bool truthy_at(const Json& m, const QString& key)
{
    if (!m.is_object())
        return false;
    const auto it = m.find(u8(key));
    return it != m.end() && json_truthy(*it);
}

// Null, a list or an empty map in the analysis all come back as an empty object, so callers need
// only ask empty().
Json map_or_empty(const Json& v)
{
    return v.is_object() && !v.empty() ? v : Json::object();
}

// The file names of the first three paths, joined by "、".
QString first_three_names(const QStringList& paths)
{
    QStringList names;
    for (qsizetype i = 0; i < paths.size() && i < 3; ++i)
        names << base_name(paths[i]);
    return names.join(QStringLiteral("、"));
}

// The members of a list of paths whose entry in `ok` is true, in order.
QStringList ok_members(const Json& list, const Json& ok)
{
    QStringList out;
    // Anything but a list counts as nothing found.
    if (!list.is_array())
        return out;
    for (const Json& p : list) {
        const QString s = str_of(p);
        if (truthy_at(ok, s))
            out << s;
    }
    return out;
}

}  // namespace

// The exclusions come first because what follows reads tracks_ as they left it: a track's use map
// is fetched only if the track is still there. The flat map is set whether or not per-track maps
// were made.
void MixWorker::run_start(RunState& st)
{
    tracks_ = _drop_excluded(tracks_);
    hold_back_growing(st);

    // Per-track use maps only when the card and every track have an identity;
    // otherwise the whole batch counts against the flat map.
    track_used_map_.reset();
    if (!card_uid_.isEmpty()) {
        // One track without an id is enough to turn the per-track maps off for the whole batch.
        bool all = true;
        if (tracks_.is_array())
            for (const Json& t : tracks_)
                if (is_empty(t) || id_text(member(t, tk::TID)).isEmpty())
                    all = false;
        if (all) {
            Json m = Json::object();
            if (tracks_.is_array())
                for (const Json& t : tracks_) {
                    const QString tid = id_text(member(t, tk::TID));
                    // Keyed by track id, so two tracks with the same id share one entry.
                    m[u8(tid)] = used_for_scope(card_uid_, tid);
                }
            track_used_map_ = std::move(m);
        }
    }
    used_live_flat_ = opt_.used_count.is_object() ? opt_.used_count : Json::object();
}

// Returns false only after it has ended the batch with an error, true when the run may go on. On
// the copy-join road it fills st.analysis, ok_clips, cand, same_n, total and can, which
// check_whole_batch reads. tracks_ itself is not narrowed here.
bool MixWorker::check_per_track(RunState& st)
{
    st.only_same = _only_same_now();
    if (!st.only_same)
        return true;
    Q_EMIT status(QStringLiteral("正在核对素材规格…"));

    // The tracks with their part in the batch made a plain flag.
    Json checked = Json::array();
    if (tracks_.is_array()) {
        std::size_t i = 0;
        for (const Json& t : tracks_) {
            Json copy = t;
            // The batch's own list goes by position and wins over the track's flag; tracks past
            // its end keep theirs, or count as enabled. With a list of [false] and two tracks, the
            // first is off and the second follows its own flag.
            const bool en = opt_.enabled && opt_.enabled->size() > i ? (*opt_.enabled)[i]
                                                                     : bool_or(t, tk::ENABLED, true);
            // Written as a real boolean, because the loops below read it with get<bool>(), which
            // throws on any other type.
            copy[tk::ENABLED] = en;
            checked.push_back(std::move(copy));
            ++i;
        }
    }

    dedup::CardAnalysisRun run = seams_.media.analyze(checked, param_cache_);
    // The cache goes into the analysis and the returned one takes its place, for the next call to
    // start from.
    param_cache_ = std::move(run.cache);
    st.analysis = std::move(run.result);
    // A reference into the run state: st.analysis must not be replaced while the rest of this
    // method reads it.
    const Json& an = st.analysis;
    st.ok_clips = map_or_empty(member(an, "ok_clips"));
    const Json cok = map_or_empty(member(an, "copy_ok"));
    const long long dropped = whole_or(member(an, "copy_dropped"), 0, "copy_dropped");
    const long long unk = whole_or(member(an, "copy_unknown"), 0, "copy_unknown");

    // The dropped clips are of two kinds: those that miss the card's standard,
    // named by what they miss, and those that meet it but carry another
    // SPS/PPS (or one that cannot be read). Only the second kind is an
    // incompatibility between the clips.
    QStringList off_std;
    // Only enabled tracks count, and a clip listed in two of them is counted twice.
    for (const Json& t : checked)
        if (t[tk::ENABLED].get<bool>() && member(t, tk::CLIPS).is_array())
            for (const Json& c : member(t, tk::CLIPS))
                if (!truthy_at(st.ok_clips, str_of(c)))
                    off_std << str_of(c);
    // Capped by the analysis's own count so that drop cannot go below zero. With 7 dropped and 5
    // off the standard, off is 5 and drop is 2; with 3 dropped and 5 off, off is 3 and drop is 0.
    const long long off = dropped != 0 ? std::min<long long>(off_std.size(), dropped) : 0;
    const long long drop = dropped - off;
    const QString off_why = dedup::miss_summary(member(an, "miss"), off_std);
    const std::optional<long long> sets = int_of(member(an, "param_sets"));

    if (off != 0)
        Q_EMIT status(off_why.isEmpty()
                          ? QStringLiteral("⚠ 跟标准不一样，无法直接拼接：已跳过 %1 个素材（其余照常出）").arg(off)
                          : QStringLiteral("⚠ 跟标准不一样，无法直接拼接：已跳过 %1 个素材（%2；其余照常出）")
                                .arg(off)
                                .arg(off_why));
    // The wording depends on how many could not be read. With drop at 2, an unk of 2 says that
    // none could be confirmed, an unk of 1 says one of the two could not be read, and 0 speaks of
    // incompatible parameters alone.
    if (drop != 0) {
        QString line;
        if (unk != 0 && unk >= drop)
            line = QStringLiteral("⚠ 无法确认编码参数（读不到 SPS/PPS），无法直接拼接：已跳过 %1 个素材（其余照常出）")
                       .arg(drop);
        else if (unk != 0)
            line = QStringLiteral("⚠ 编码参数不兼容，无法直接拼接：已跳过 %1 个素材（其中 %2 个读不到 SPS/PPS，无法确认；其余兼容的照常出）")
                       .arg(drop)
                       .arg(unk);
        else
            line = QStringLiteral("⚠ 编码参数不兼容，无法直接拼接：已跳过 %1 个素材（其余兼容的照常出）").arg(drop);
        Q_EMIT status(line);
    }

    // Candidate tracks: each with its joinable clips only; enabled tracks left
    // without one are named.
    st.cand = Json::array();
    QStringList empty;
    for (const Json& t : checked) {
        const bool en = t[tk::ENABLED].get<bool>();
        Json kept = Json::array();
        const Json& clips = member(t, tk::CLIPS);
        if (clips.is_array())
            for (const Json& c : clips) {
                const QString p = str_of(c);
                // A clip must meet the standard and, when the analysis gave any copy verdicts,
                // have a true one too. An empty copy_ok map leaves the standard as the only test.
                if (truthy_at(st.ok_clips, p) && (cok.empty() || truthy_at(cok, p)))
                    kept.push_back(c);
            }
        Json copy = t;
        // Asked before the list is moved into the copy, since kept holds nothing reliable
        // afterwards.
        const bool none = kept.empty();
        copy[tk::CLIPS] = std::move(kept);
        copy[tk::ENABLED] = en;
        st.cand.push_back(std::move(copy));
        // A disabled track without joinable clips is not named, so it cannot stop the batch or
        // switch its mode.
        if (en && none) {
            const QString name = text_or_empty(member(t, tk::NAME));
            empty << (name.isEmpty() ? QStringLiteral("?") : name);
        }
    }
    st.same_n = whole_or(member(an, "same"), 0, "same");
    st.total = whole_or(member(an, "total"), 0, "total");

    // What the candidates can make; a generator failure leaves the target.
    const long long target = count_;
    st.can = target;
    // A trial run of the generator under the batch's own options: only the number of combinations
    // is kept, the combinations themselves are dropped.
    try {
        GenerateOptions o;
        o.per_track_spec = opt_.per_track_spec;
        o.enabled = opt_.enabled;
        o.strategy = opt_.strategy;
        o.use_counts = opt_.use_counts;
        // The use counts and used combinations are lent as pointers into opt_, not copied; null
        // stands for none given.
        o.used_count = opt_.used_count.is_object() ? &opt_.used_count : nullptr;
        o.fill_clips = opt_.fill_clips;
        o.even_spread = opt_.even_spread;
        o.used_combos = opt_.used_combos ? &*opt_.used_combos : nullptr;
        o.lead_tracks = opt_.lead_tracks;
        o.mutex_groups = opt_.mutex_groups;
        st.can = static_cast<long long>(generate_combos(st.cand, target, o).combos.size());
    } catch (const std::exception&) {
        st.can = target;
    }

    // One enabled track without a joinable clip decides this, even if st.can is above zero.
    if (!empty.isEmpty()) {
        if (auto_mode_) {
            // Only st.cand was cut down, so tracks_ still offers the re-encode every clip.
            set_compress(true);
            Q_EMIT status(QStringLiteral("视频参数不一样，自动改用压体积"));
            st.only_same = false;  // no whole-batch check: every clip is re-encoded
            return true;
        }
        // Each piece of the message has its numbers filled in before it is appended. A percent
        // sign in a track name added later is therefore never taken for a placeholder.
        QString msg = QStringLiteral(
                          "能一起拼的素材不够。\n\n这张卡 %1 个素材里，只有 %2 个规格一致、能一起拼，能出 %3 条（目标 %4 条）。"
                          "\n\n两条路：\n① 在卡片上勾「压体积」—— 全部素材都能用，重新压一遍\n② 去「素材规整」把这些文件夹统一处理一遍 —— 之后出片最快")
                          .arg(st.total)
                          .arg(st.same_n)
                          .arg(st.can)
                          .arg(target);
        if (off != 0) {
            msg += QStringLiteral("\n\n其中 %1 个素材跟标准不一样").arg(off) +
                   (off_why.isEmpty() ? QString() : QStringLiteral("（%1）").arg(off_why)) +
                   QStringLiteral("，无法直接拼接、已跳过");
            if (sets && *sets > 0)
                msg += QStringLiteral("；这张卡的素材共 %1 套参数").arg(*sets);
            msg += QStringLiteral("。去「素材规整」统一处理一遍，或勾「压体积」、改用成片模式重编码，都能用上。");
        }
        if (drop != 0) {
            if (unk != 0 && unk >= drop) {
                msg += QStringLiteral("\n\n其中 %1 个素材读不到 SPS/PPS，无法确认编码参数、不能直接拼接，已跳过；勾「压体积」或改用成片模式会重编码，能全部用上。")
                           .arg(drop);
            } else {
                msg += QStringLiteral("\n\n其中 %1 个素材是编码参数不兼容（SPS/PPS / 参考帧不同，多半是 CPU 与 GPU 规整混在一起），无法直接拼接、已跳过；勾「压体积」或改用成片模式会重编码，能全部用上。")
                           .arg(drop);
                if (unk != 0)
                    msg += QStringLiteral("\n另有 %1 个读不到 SPS/PPS（无法确认编码参数）。").arg(unk);
            }
        }
        msg += QStringLiteral("\n\n（这些轨道一个视频参数相同的素材都没有：%1）").arg(empty.join(QStringLiteral("、")));

        // The status line gives one cause, clips off the standard before incompatible ones, while
        // the error text lists both.
        QString short_text;
        if (off != 0)
            short_text = QStringLiteral("素材跟标准不一样，无法直接拼接，已中止");
        else if (drop != 0)
            short_text = unk != 0 && unk >= drop ? QStringLiteral("无法确认编码参数（读不到 SPS/PPS），无法直接拼接，已中止")
                                                 : QStringLiteral("编码参数不兼容，无法直接拼接，已中止");
        else
            short_text = QStringLiteral("能一起拼的素材不够，已中止");
        Q_EMIT status(short_text);
        // Raised before the error goes out, so whatever reads the flag while handling that signal
        // already finds the finish claimed.
        finish_emitted_.store(true);
        Q_EMIT error(msg);
        return false;
    }
    // Fewer outputs than asked is no reason to stop: it is only announced.
    if (st.can < target)
        Q_EMIT status(QStringLiteral("素材规格一致，本次最多能出 %1 条（目标 %2）").arg(st.can).arg(target));
    return true;
}

// Needs the values check_per_track left in st. It looks for clips that meet the standard but would
// still spoil a stream-copy join, and returns false only after ending the batch with an error.
bool MixWorker::check_whole_batch(RunState& st)
{
    Q_EMIT status(QStringLiteral("正在核对整批能不能直接拼…"));
    // Clips that miss the standard are filtered out: they are not joined by copy, so their faults
    // must not condemn the batch.
    const QStringList lowb = ok_members(member(st.analysis, "lowbr"), st.ok_clips);
    const QStringList badk = ok_members(member(st.analysis, "badkey"), st.ok_clips);

    // With no output possible from the candidates, the quality question is passed over.
    if (st.can > 0 && (!lowb.isEmpty() || !badk.isEmpty())) {
        QStringList reasons;
        if (!lowb.isEmpty())
            reasons << QStringLiteral("%1 个素材画质偏低，接出来的片子可能传不上去：%2")
                           .arg(lowb.size())
                           .arg(first_three_names(lowb));
        if (!badk.isEmpty())
            reasons << QStringLiteral("%1 个视频的开头不完整，硬接会花屏：%2").arg(badk.size()).arg(first_three_names(badk));
        const QString explanation =
            QStringLiteral("这批素材没法直接接在一起。\n\n") + reasons.join(QLatin1Char('\n')) +
            QStringLiteral("\n\n两条路：\n① 勾上「压体积」—— 全部重新处理一遍，慢一点，但都能用\n② 去「素材规整」把这些文件夹统一处理一遍 —— 之后出片最快");
        if (!auto_mode_) {
            Q_EMIT status(QStringLiteral("这批素材没法直接接，已中止"));
            finish_emitted_.store(true);
            Q_EMIT error(explanation);
            return false;
        }
        // From here on the batch re-encodes, which the compress() test below picks up.
        set_compress(true);
        Q_EMIT status(QStringLiteral("这批素材没法直接接，自动改用压体积处理"));
    }

    // Asked only now because the block above may have switched the mode. This is the one place
    // where tracks_ is narrowed to the joinable clips, and only for a batch that stays with stream
    // copy.
    if (!compress()) {
        tracks_ = st.cand;
        Q_EMIT status(QStringLiteral("视频参数相同 %1 / %2 · 整批直接拼").arg(st.same_n).arg(st.total));
    } else {
        // Re-encoding joins every clip: the tracks keep all of theirs.
        Q_EMIT status(QStringLiteral("视频参数相同 %1 / %2 · 整批压体积").arg(st.same_n).arg(st.total));
    }
    return true;
}

}  // namespace ovx::mix

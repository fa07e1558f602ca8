// The compatibility chip in the editor's header: how the card's clips stand
// against its standard (all fit, how many must be converted, how many a
// stream-copy join would skip), and, on a click, the reasons per kind of
// difference.
#include "ui/cards/card_widget.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "engine/normalize/standard_check.h"
#include "ui/common/theme.h"
#include "ui/widgets/soft_dialogs.h"
#include "session/card_decisions.h"
#include "engine/model/track.h"

#include <QCheckBox>
#include <QLabel>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovx {

namespace {

const std::string& text_ref(const Json& v)
{
    return v.get_ref<const std::string&>();
}

bool is_clip_entry(const Json& c)
{
    return c.is_string() && !text_ref(c).empty();
}

// A running 64-bit digest: every value is folded in with a full mix, so equal
// digests mean equal inputs short of a 64-bit collision.
class Digest {
public:
    void add(std::uint64_t v)
    {
        h_ ^= v + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
        h_ = mix(h_);
    }
    void add(const std::string& s) { add(std::uint64_t(std::hash<std::string>{}(s))); }
    void add(const Json& j) { add(std::uint64_t(std::hash<Json>{}(j))); }
    std::uint64_t value() const { return h_; }

private:
    static std::uint64_t mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t h_ = 0x84222325cbf29ce4ULL;
};

// Everything the card analysis reads for the chip: of each picked track its
// name, switch and clip entries; each clip's file stamp (a changed file must
// be looked at again); the card's signature cache; the standard, the
// reference fingerprints and the copy rule.
std::uint64_t chip_inputs_sig(const Json& picked, const Json& cache, const Json& target, const Json& ref_fps,
                              bool copy_strict)
{
    Digest d;
    d.add(std::uint64_t(picked.is_array() ? picked.size() : 0));
    if (picked.is_array())
        for (const Json& t : picked) {
            d.add(member(t, "name"));
            d.add(member(t, "enabled"));
            const Json& clips = member(t, "clips");
            d.add(std::uint64_t(clips.is_array() ? clips.size() : 0));
            d.add(clips.is_array() ? Json() : clips);
            if (clips.is_array())
                for (const Json& c : clips) {
                    d.add(c);
                    if (!is_clip_entry(c))
                        continue;
                    const std::optional<core::FileStat> st = core::fast_stat(qs(text_ref(c)));
                    d.add(std::uint64_t(st.has_value()));
                    if (st) {
                        d.add(std::uint64_t(st->size));
                        d.add(std::uint64_t(st->mtime_ns));
                    }
                }
        }
    d.add(cache);
    d.add(target);
    d.add(ref_fps);
    d.add(std::uint64_t(copy_strict));
    return d.value();
}

// Look-ups by clip path in a map of the scan result: those maps keep their
// insertion order, and a find in one walks it from the start. The first entry
// of a key answers, as a find would.
class PathIndex {
public:
    explicit PathIndex(const Json& m)
    {
        if (!m.is_object())
            return;
        ix_.reserve(m.size());
        for (auto it = m.begin(); it != m.end(); ++it)
            ix_.emplace(std::string_view(it.key()), &it.value());
    }
    const Json* find(const std::string& k) const
    {
        const auto it = ix_.find(std::string_view(k));
        return it == ix_.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<std::string_view, const Json*> ix_;
};

}  // namespace

void CardWidget::_recount_same_chip()
{
    quietly([this] { get_params(); });
    // The compress box's state, written into the card; the card's own value
    // while the editor has no box.
    bool compress = view().compress();
    if (ck_compress) {
        compress = ck_compress->isChecked();
        edit().set_compress(compress);
    }
    // The standard is read once: nothing between the label and the analysis
    // changes the card's cache or tracks.
    std::optional<Json> target;
    quietly([&] { target = _std_target(); });
    quietly([&] { lbl_std->setText(_std_text(target ? *target : _std_target())); });

    const Json& tracks_v = view().tracks_value();
    const Json picked = _apply_pick(json_truthy(tracks_v) ? tracks_v : Json::array());

    // A fresh verdict from the card's own signatures, but only when they cover
    // every clip and no scan of the card is running: this runs on the UI
    // thread after every edit, where no clip may be probed, and the running
    // scan owns the cache until its result is back.
    quietly([&] {
        const Json& cache = view().param_cache();
        if (usage_.param_scanning || !cache.is_object() || !json_truthy(member(cache, "items")))
            return;
        if (!cache_covered(tracks_v, cache))
            return;
        std::atomic<bool> wanted_probe{false};
        dedup::AnalyzeOptions opt;
        opt.ref_fps = _load_ref_fps();
        opt.target = target ? *target : _std_target();
        opt.copy_strict = _only_same_params();
        // The same inputs give the same verdict: the last one is taken again
        // instead of analysing 1,000 clips on every keystroke.
        const std::uint64_t sig = chip_inputs_sig(picked, cache, opt.target, opt.ref_fps, opt.copy_strict);
        if (usage_.chip_memo && usage_.chip_memo->sig == sig) {
            if (!usage_.chip_memo->wanted_probe)
                usage_.same_result = usage_.chip_memo->result;
            return;
        }
        usage_.chip_memo.reset();
        opt.probe = [&wanted_probe](const QString&) -> dedup::ProbeInfo {
            wanted_probe = true;
            throw std::runtime_error("no probing on the UI thread");
        };
        opt.first_frame_is_key = [&wanted_probe](const QString&) {
            wanted_probe = true;
            return true;
        };
        dedup::CardAnalysisRun run = seams.analyze ? seams.analyze(picked, cache, opt)
                                                   : dedup::analyze_card_params(picked, cache, opt);
        if (wanted_probe) {
            usage_.chip_memo = CardWidget::UsageState::ChipAnalysis{sig, true, Json()};
            return;  // a clip changed since the scan: the last result stays
        }
        Json result = json_truthy(run.result) ? std::move(run.result) : Json::object();
        // Kept only when the analysis left the cache as it found it: a cache it
        // rewrote is a new input, read again by the next recount.
        const bool cache_kept = !run.cache.is_object() || run.cache == cache;
        if (cache_kept)
            usage_.chip_memo = CardWidget::UsageState::ChipAnalysis{sig, false, result};
        usage_.same_result = std::move(result);
        if (run.cache.is_object() && !cache_kept)
            edit().set_param_cache(std::move(run.cache));
    });

    // Read in place: the record is changed only once the pass is done.
    static const Json no_map = Json::object();
    const PathIndex ok(member(usage_.same_result.is_object() ? usage_.same_result : no_map, "ok_clips"));

    // Counted without the clips the card leaves out (a run found them cut or
    // damaged; they stay in its tracks until the next scan) and the copies
    // the analysis found cut short: no run takes them, and the estimate does
    // not count them either.
    Json counted;
    quietly([&] { counted = mix::drop_excluded_clips(picked, _excluded_user_set()); });
    if (!counted.is_array())
        counted = picked;
    quietly([&] { counted = dedup::drop_cut_clips(std::move(counted), usage_.same_result); });

    long long total = 0, same = 0, unanalysed = 0;
    Json per_track = Json::array();
    if (counted.is_array())
        for (const Json& t : counted) {
            std::vector<const Json*> entries;
            const Json& clips = member(t, "clips");
            if (clips.is_array())
                for (const Json& c : clips)
                    if (is_clip_entry(c))
                        entries.push_back(&c);
            long long t_same = 0, t_unseen = 0;
            for (const Json* c : entries) {
                const Json* v = ok.find(text_ref(*c));
                if (!v)
                    ++t_unseen;
                else if (json_truthy(*v))
                    ++t_same;
            }
            const bool enabled = model::TrackView(t).enabled();
            const Json& name = member(t, "name");
            QString dir;
            if (!entries.empty()) {
                const QString first = qs(text_ref(*entries.front()));
                const int cut = first.lastIndexOf(QLatin1Char('/'));
                dir = cut < 0 ? QString() : (cut == 0 ? QStringLiteral("/") : first.left(cut));
            }
            const long long t_total = qsizetype(entries.size());
            per_track.push_back(Json{{"name", json_truthy(name) ? u8(mix::text_of(name)) : std::string()},
                                     {"dir", u8(dir)},
                                     {"total", t_total},
                                     {"same", t_same},
                                     {"diff", t_total - t_same},
                                     {"enabled", enabled}});
            if (enabled) {
                total += t_total;
                same += t_same;
                unanalysed += t_unseen;
            }
        }

    if (unanalysed > 0) {
        quietly([this] {
            lbl_same_cnt->setText(QStringLiteral("待检查"));
            lbl_same_cnt->setStyleSheet(_chip_qss(th("text_dim")));
            lbl_same_cnt->setToolTip(QStringLiteral("还没扫过素材参数 —— 点一下卡片或「重扫轨道」就会算"));
            lbl_same_cnt->show();
        });
        return;
    }
    if (!usage_.same_result.is_object())
        usage_.same_result = Json::object();
    Json& stored = usage_.same_result;
    stored["total"] = total;
    stored["same"] = same;
    stored["per_track"] = std::move(per_track);
    const Json& result = usage_.same_result;

    const long long diff = std::max(0LL, total - same);
    long long joinable = 0;
    quietly([&] {
        const Json& cok_v = member(result, "copy_ok");
        if (!cok_v.is_object())
            return;
        const PathIndex cok(cok_v);
        std::set<std::string> seen;
        for (const Json& t : counted)
            if (model::TrackView(t).enabled() && member(t, "clips").is_array())
                for (const Json& c : member(t, "clips"))
                    if (is_clip_entry(c)) {
                        const Json* v = cok.find(text_ref(c));
                        if (v && json_truthy(*v))
                            seen.insert(text_ref(c));
                    }
        joinable = qsizetype(seen.size());
    });
    const long long dropped = is_empty(member(result, "copy_dropped")) ? 0 : int_of(member(result, "copy_dropped")).value_or(0);
    const long long unreadable = is_empty(member(result, "copy_unknown")) ? 0 : int_of(member(result, "copy_unknown")).value_or(0);

    quietly([&] {
        auto show = [&](const QString& text, const char* color, std::optional<QString> tip) {
            lbl_same_cnt->setText(text);
            lbl_same_cnt->setStyleSheet(_chip_qss(th(color)));
            if (tip)
                lbl_same_cnt->setToolTip(*tip);
        };
        if (total == 0) {
            show(QStringLiteral("无素材"), "text_dim", std::nullopt);
        } else if (diff > 0 && compress) {
            show(QStringLiteral("✓ 可直接出 %1").arg(total), "green", QString());
        } else if (diff > 0) {
            show(QStringLiteral("⚠ %1 合格 · %2 要转").arg(same).arg(diff), "orange", QString());
        } else if (dropped > 0 && _only_same_params()) {
            const QString tip =
                unreadable > 0 && unreadable >= dropped
                    ? QStringLiteral("其中 %1 个读不到 SPS/PPS，无法确认编码参数、不能直接拼接，会跳过；勾「压体积」或改用成片模式可全部用上")
                          .arg(dropped)
                    : QStringLiteral("其中 %1 个是另一套编码参数（SPS/PPS 不同，多半 CPU/GPU 规整混了），直出无法直接拼接，会跳过；"
                                     "勾「压体积」或改用成片模式可全部用上")
                          .arg(dropped);
            show(QStringLiteral("⚠ 直拼 %1/%2").arg(joinable).arg(total), "orange", tip);
        } else {
            show(QStringLiteral("✓ 全部合格 %1/%2").arg(same).arg(total), "green", QString());
        }
    });
}

QString CardWidget::_diff_reasons_text(const Json& ok_clips, const Json& /*standard*/, const Json& miss)
{
    // A clip's reasons come from the scan that judged it; a clip the scan left
    // without them is judged again through the normalisation's clip
    // inspection, when there is one.
    const auto probe = norm_services().probe;
    Json target = nullptr;
    quietly([&] { target = _std_target(); });

    std::vector<QString> order;  // keys in the order first met
    std::map<QString, long long> counts;
    if (ok_clips.is_object())
        for (auto it = ok_clips.begin(); it != ok_clips.end(); ++it) {
            if (json_truthy(it.value()))
                continue;
            const QString path = qs(it.key());
            QStringList reasons;
            const Json& stored = member(miss, it.key().c_str());
            if (stored.is_array() && !stored.empty()) {
                for (const Json& r : stored)
                    if (!is_empty(r))
                        reasons << str_of(r);
            } else if (probe) {
                try {
                    const Json info = probe(path);
                    reasons = json_truthy(info) ? normalize::standard_reasons(info, target, nullptr, path)
                                                : QStringList{QStringLiteral("读不出参数")};
                } catch (const std::exception&) {
                    reasons = QStringList{QStringLiteral("读不出参数")};
                }
            }
            // Each kind counts once per clip, in the order the clip gives them.
            std::set<QString> counted;
            for (const QString& r : reasons) {
                const int cut = r.indexOf(QChar(0xFF08));
                QString key = cut < 0 ? r : r.left(cut);
                if (r.contains(QStringLiteral("读不出")))
                    key += QStringLiteral("（读不出）");
                if (!counted.insert(key).second)
                    continue;
                if (!counts.count(key))
                    order.push_back(key);
                ++counts[key];
            }
        }
    if (order.empty())
        return {};
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString& a, const QString& b) { return counts[a] > counts[b]; });
    QStringList lines;
    for (const QString& k : order) {
        // The standard's own value beside the parameter, so the operator sees
        // what the clips are measured against.
        const QString want = k.contains(QChar(0xFF08)) ? QString() : normalize::standard_value(k, target);
        lines << QStringLiteral("· %1：%2 个").arg(k).arg(counts[k]) +
                     (want.isEmpty() ? QString() : QStringLiteral("（标准 %1）").arg(want));
    }
    return QStringLiteral("这些素材跟标准不一样：\n") + lines.join(QLatin1Char('\n'));
}

void CardWidget::_show_diff_reasons()
{
    quietly([this] {
        if (norm_services().merge_card_cache)
            norm_services().merge_card_cache(view().param_cache());
    });
    const Json& src = usage_.same_result;
    const Json& ok = member(src, "ok_clips");
    QString text = _diff_reasons_text(json_truthy(ok) ? ok : Json::object(), member(src, "standard"), member(src, "miss"));
    if (!text.isEmpty()) {
        // Clips that differ from the standard may still be alike: the number
        // of parameter sets says whether they are.
        const std::optional<long long> sets = int_of(member(src, "param_sets"));
        if (sets && *sets > 0)
            text += QStringLiteral("\n\n这张卡的素材共 %1 套编码参数。").arg(*sets);
    } else if (usage_.param_scanning) {
        text = QStringLiteral("正在核对素材参数，核对完再点开看。");
    } else {
        text = QStringLiteral("还没有明细。\n\n可能是因为这批素材还没扫过参数 —— 点一下「重扫轨道」跑一遍，再回来看。");
    }
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("为什么要转"));
    box.setIcon(QMessageBox::Information);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    run_box(box);
}

}  // namespace ovx

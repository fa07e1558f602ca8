// The card's usage figures: per enabled track how many of the clips a run will
// use are new today, still usable or at the track's daily cap, and one line
// for the card (in direct mode: clips, takes, combinations and this batch).
// The two header buttons reset today's use counts of this card and undo that.
#include "ui/cards/card_widget.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/generator/capacity.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/paths.h"
#include "ui/common/toolkit.h"
#include "engine/model/track.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace ovx {

namespace {

// Figures flow from the use store to the labels in one pass over the track rows. Refresh requests
// are first collapsed by a short timer; the pass then matches each enabled row's clips with
// today's counts, updates that row and adds to the card totals. Until the effective tracks have
// status "ok", rows fall back on the clips in the card's record and the summary line shows only a
// checking notice. Reset and undo change the store and then request the same refresh, sharing
// `usage_.used_backup` between them.
struct Stats {
    long long n_new = 0;
    long long n_avail = 0;
    long long n_lim = 0;
};

// Today's counts of a track's clips against its cap `kc` (0: none): a clip is
// new without a use today, at the limit once its count reaches a positive cap,
// still usable otherwise.
Stats clip_stats(const QStringList& clips, long long kc, const Json& used)
{
    long long n_used = 0, n_lim = 0;
    if (used.is_object())
        for (const QString& c : clips) {
            // Entries are looked up by the exact UTF-8 text of the clip. A clip without an entry
            // stays out of `n_used` and so ends up as new.
            const auto it = used.find(u8(c));
            if (it == used.end())
                continue;
            // Starting from 0 leaves the clip among the new ones when no count gets assigned.
            long long n = 0;
            quietly([&] { n = mix::_used_n(*it); });
            if (n <= 0)
                continue;
            ++n_used;
            if (kc > 0 && n >= kc)
                ++n_lim;
        }
    const long long total = clips.size();
    // Limited clips are also counted in `n_used`, so the three figures add up to the list size.
    // Five clips with counts 1, 3, 3 and two without an entry, at a cap of 3, give n_used 3 and
    // n_lim 2: 2 new, 1 usable, 2 at the limit.
    return {std::max(0LL, total - n_used), std::max(0LL, n_used - n_lim), std::max(0LL, n_lim)};
}

// The clip paths of a list value: its non-empty texts.
QStringList clip_list(const Json& v)
{
    QStringList out;
    if (v.is_array())
        for (const Json& c : v)
            if (c.is_string() && !c.get_ref<const std::string&>().empty())
                out << qs(c.get_ref<const std::string&>());
    return out;
}

// A count with "," between thousands, exactly (it may pass 64 bits).
QString grouped(const mix::BigUInt& v)
{
    const QString digits = v.to_qstring();
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        // The digits still to come decide where a comma goes: "1234567" gets one before index 1 (6
        // left) and index 4 (3 left), giving 1,234,567. The test on `i` keeps "123" from starting
        // with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

// fmt_count of a combination space that may pass 64 bits.
QString fmt_space(const mix::BigUInt& v)
{
    const std::optional<std::uint64_t> u = v.to_u64();
    // The second test guards the signed cast below: a value can fit 64 unsigned bits and still
    // exceed long long.
    if (!u || *u > std::uint64_t(std::numeric_limits<long long>::max()))
        return QStringLiteral("≥1亿亿");
    return fmt_count(static_cast<long long>(*u));
}

}  // namespace

// ---- refresh ---------------------------------------------------------------------

void CardWidget::_refresh_used()
{
    // A burst of requests ends in one pass; whatever changes before the timer fires is picked up
    // by it.
    if (usage_.used_pending)
        return;
    usage_.used_pending = true;
    // The timer is the editor's: a refresh pending when the editor goes goes with it.
    QTimer::singleShot(30, this, guarded_slot("_refresh_used_now", [this] { _refresh_used_now(); }));
}

void CardWidget::_refresh_used_now()
{
    // Cleared before any work and before the early returns, so a later request can schedule a new
    // pass.
    usage_.used_pending = false;
    const Json& d = data();
    const model::CardView card(d);
    const QString uid = mix::id_text(card.uid_value());
    const Json& tracks_v = card.tracks_value();
    mix::UsedStore& store = seams.used_store ? *seams.used_store() : mix::used_store();
    // Held in a local for the whole pass, because `used` in the row loop refers into it.
    const Json by_track = store.used_by_track_for(tracks_v.is_array() ? tracks_v : Json::array(), uid);

    const std::vector<TrackRow> rows = _ordered_rows();
    if (rows.empty()) {
        lbl_used->setText(QString());
        return;
    }
    // `cb_mode` starts out null, so it is tested before the mode is asked for.
    const bool direct = cb_mode && mode() == QLatin1String("direct");
    const auto [eff, status] = _effective_tracks();
    const bool pending = status != QLatin1String("ok");
    // Holds pointers into `eff`, which must therefore stay alive and unchanged until the row loop
    // ends. If a name occurs twice, the later track replaces the earlier one.
    QHash<QString, const Json*> eff_by_name;
    if (!pending && eff.is_array())
        for (const Json& t : eff)
            eff_by_name.insert(mix::text_of(member(t, "name")), &t);

    long long t_new = 0, t_avail = 0, t_lim = 0, total = 0;
    QStringList takes;
    // Starts at 1 because each enabled track multiplies it: tracks contributing 15 and 4
    // combinations leave 60.
    mix::BigUInt space(1);
    const long long card_count = direct ? card.count_or_zero() : 0;
    // Stands in for the track of a row that the card no longer holds. It is static so that the
    // reference `t` stays valid.
    static const Json no_map = Json::object();
    const Json& per_track = member(usage_.same_result, "per_track");

    bool rows_widened = false;
    for (const TrackRow& r : rows) {
        const Json* tp = row_track(r);
        const Json& t = tp ? *tp : no_map;
        const QString name = mix::text_of(member(t, "name"));
        QLabel* info = tracks_.info.value(name);
        // A disabled track is skipped before any sum, so it adds nothing to the totals, the takes
        // or the combination space.
        if (!r.chk_en->isChecked()) {
            if (info)
                info->setText(QStringLiteral("已停用"));
            continue;
        }
        QStringList clips = clip_list(member(t, "clips"));
        // Once the scan vouches for the tracks, the clips a run would use replace the recorded
        // ones. A track absent from the effective list keeps its recorded clips.
        if (!pending)
            if (const Json* e = eff_by_name.value(name))
                clips = clip_list(member(*e, "clips"));
        const long long n_clips = clips.size();

        if (QLabel* name_lbl = tracks_.name_lbl.value(name)) {
            // A stored count of 0 falls back to the number of listed clips. The label then shows
            // both numbers only when they differ, for example 8/10 when a run uses 8 of 10 clips.
            long long scanned = model::TrackView(t).count();
            if (scanned == 0)
                scanned = clip_list(member(t, "clips")).size();
            name_lbl->setText(n_clips == scanned ? QStringLiteral("%1 (%2素材)").arg(name).arg(scanned)
                                                 : QStringLiteral("%1 (%2/%3素材)").arg(name).arg(n_clips).arg(scanned));
            name_lbl->setToolTip(QString());
        }

        // The cap comes from the row's spin box, so the figures follow what the control shows.
        const long long kc = r.sp_use->value();
        const QString tid = mix::track_key(t);
        const Json& used = member(by_track, u8(tid).c_str());
        const Stats st = clip_stats(clips, kc, used);
        t_new += st.n_new;
        t_avail += st.n_avail;
        t_lim += st.n_lim;
        total += n_clips;

        long long diff = 0;
        // The first entry with the track's name decides; without a scan result or a matching entry
        // `diff` stays 0, and the row shows no warning.
        if (per_track.is_array())
            for (const Json& e : per_track)
                if (mix::text_of(member(e, "name")) == name) {
                    diff = int_of(member(e, "diff")).value_or(0);
                    break;
                }

        if (info) {
            QString text;
            // The test for clips matters: an empty track has 0 new of 0 and would otherwise read
            // as entirely unused.
            if (n_clips > 0 && st.n_new == n_clips)
                text = QStringLiteral("全部未使用");
            else
                text = QStringLiteral("新 %1 · 可用 %2 · ").arg(st.n_new).arg(st.n_avail) +
                       (kc > 0 ? QStringLiteral("到限 %1").arg(st.n_lim) : QStringLiteral("不限次"));
            if (diff != 0)
                text += QStringLiteral("\u3000·\u3000<span style=\"color:#c07414; font-weight:600;\">%1 个视频参数不一样</span>")
                            .arg(diff);
            info->setText(text);
        }
        // Compares with isHidden() rather than isVisible(), since the latter is also false while a
        // parent is hidden. Only a real change sets `rows_widened`, so the height is synced at
        // most once per pass.
        if (QPushButton* go = tracks_.go_to.value(name); go && go->isHidden() != (diff == 0)) {
            go->setVisible(diff != 0);
            rows_widened = true;
        }
        if (QWidget* row_w = tracks_.row_widget.value(name)) {
            // The row is tinted when clips differ in their parameters, and also when the track has
            // no clips to use.
            const QString sheet = diff != 0 || n_clips == 0
                                      ? QStringLiteral("background: rgba(192,116,20,0.12); border-radius: 4px;")
                                      : QString();
            // A style sheet set again restyles the whole row: only a change is set.
            if (row_w->styleSheet() != sheet)
                row_w->setStyleSheet(sheet);
        }

        if (direct) {
            // A missing take and a take of 0 both count as 1; a negative one is raised to 0 where
            // the combinations are computed.
            long long take = int_of(member(t, "take")).value_or(1);
            if (take == 0)
                take = 1;
            long long n_pick = 0;
            const Json& picked = member(t, "picked");
            // With a pick list, only picks still among the run's clips count. Both sides are
            // compared by path_key, and the set absorbs repeated picks. An empty array is still a
            // pick list and gives 0.
            if (picked.is_array()) {
                QSet<QString> keys;
                for (const Json& p : picked)
                    if (p.is_string() && !textform::strip(qs(p.get_ref<const std::string&>())).isEmpty())
                        keys.insert(platform::path_key(qs(p.get_ref<const std::string&>())));
                for (const QString& c : clips)
                    if (keys.contains(platform::path_key(c)))
                        ++n_pick;
            } else if (!clip_list(member(t, "clips")).isEmpty()) {
                n_pick = n_clips;
            } else {
                // Without a pick list or listed clips, the track's stored count is the only figure
                // left to use.
                n_pick = model::TrackView(t).count();
            }
            takes << QString::number(take);
            space *= mix::comb_count(std::max(0LL, n_pick), std::max(0LL, take));
        }
    }
    // A row whose go-to button came or went is fitted to the list again.
    if (rows_widened)
        QTimer::singleShot(0, this, guarded_slot("_sync_track_height", [this] { _sync_track_height(); }));

    if (direct) {
        if (pending) {
            lbl_used->setText(QStringLiteral("直出：素材参数核对中…"));
            return;
        }
        // This batch: the card's count, or the whole space when that is less
        // (or the count is unset).
        const QString batch = card_count > 0 && space.at_least(card_count) ? grouped(mix::BigUInt(std::uint64_t(card_count)))
                                                                          : grouped(space);
        // With every row disabled, `takes` is empty and `space` is still 1, so the line shows 0
        // clips, take 1 and 1 combination. For the batch, a count of 50 against a space of 60
        // shows 50, against 30 it shows 30.
        lbl_used->setText(QStringLiteral("直出：共 %1 素材 · 每轨拿 %2 次 · 组合 %3 · 本批 %4")
                              .arg(total)
                              .arg(takes.isEmpty() ? QStringLiteral("1") : takes.join(QLatin1Char('/')))
                              .arg(fmt_space(space))
                              .arg(batch));
        return;
    }
    if (pending) {
        lbl_used->setText(QStringLiteral("素材参数核对中…"));
        return;
    }
    // Without the test on `total`, a card with no clips would be reported as entirely unused.
    if (total > 0 && t_new == total)
        lbl_used->setText(QStringLiteral("本卡：%1 个素材 · 全部未使用").arg(total));
    else
        lbl_used->setText(QStringLiteral("本卡：新%1 · 仍可用%2 · 到限%3").arg(t_new).arg(t_avail).arg(t_lim));
}

void CardWidget::set_record_enabled(bool enabled)
{
    quietly([&] {
        btn_reset_used->setEnabled(enabled);
        btn_undo->setEnabled(enabled);
    });
}

// ---- reset and undo ---------------------------------------------------------------

void CardWidget::_reset_used()
{
    const QString color = QStringLiteral("#d0a070");
    if (!_confirm_danger(this, QStringLiteral("重置已用记录"), QStringLiteral("确定重置本卡的已用记录？"),
                         QStringLiteral("只恢复本卡素材的「次」数，不动已出排列和目录防重记录，\n"
                                        "也不影响别的卡片。重置后同一批素材能继续用，但已出排列不会重出。")))
        return;
    const QString uid = mix::id_text(view().uid_value());
    // The store files use counts under this id, so without one there is nothing to address and the
    // reset stops.
    if (uid.isEmpty()) {
        refresh_status(QStringLiteral("这张卡还没有身份标识，先重开一次软件再试"), color);
        return;
    }
    mix::UsedStore& store = seams.used_store ? *seams.used_store() : mix::used_store();
    const Json used = store.used_for_card(uid);
    // Returning here leaves an earlier backup in place, so pressing reset again on a card with no
    // counts does not take away the undo.
    if (!used.is_object() || used.empty()) {
        refresh_status(QStringLiteral("本卡今天还没有已用记录，不用重置"), color);
        return;
    }
    // Must be taken before the reset empties the records. It supplies the number in the status
    // text and tells undo that there is something to restore; a later reset replaces it.
    usage_.used_backup = used;
    store.reset_used(uid);
    _refresh_used();
    _refresh_est();
    refresh_status(QStringLiteral("已重置 %1 个素材次数（已出排列保留，可撤销）").arg(qsizetype(usage_.used_backup.size())),
                   color);
}

void CardWidget::_undo_used()
{
    const QString color = QStringLiteral("#d0a070");
    // The backup lives in this editor only, so a newly made editor refuses to undo until it has
    // done a reset itself.
    if (!usage_.used_backup.is_object() || usage_.used_backup.empty()) {
        refresh_status(QStringLiteral("没有可恢复的记录（本次还没重置过）"), color);
        return;
    }
    const QString uid = mix::id_text(view().uid_value());
    mix::UsedStore& store = seams.used_store ? *seams.used_store() : mix::used_store();
    // The store restores from what it kept itself: it is given only the card's id, not the backup.
    store.undo_reset_used(uid);
    // Emptied so that a second undo is refused until the next reset.
    usage_.used_backup = Json::object();
    _refresh_used();
    _refresh_est();
    refresh_status(QStringLiteral("已恢复本卡的已用记录"), color);
}

}  // namespace ovx

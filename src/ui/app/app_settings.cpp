// Window settings: written back as one map; the switches of the global bar
// (record uses, automatic clean-up, parallel jobs, encoder choice) and its
// separator; the capacity estimate; the output box; the stale use-record
// clean-up.
#include "ui/app/app.h"

#include "session/cards/estimate_rules.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "config/encoder_choice.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/mix_engine/generator/capacity.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "session/cards/out_root.h"
#include "session/run/card_checks.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "engine/model/card.h"
#include "engine/model/track.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QProgressBar>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace ovx {

bool HalvaneApp::_save_settings(const QString& what)
{
    return _kept_stores().save(KeptStore::settings, st_.settings.values.compose(), what);
}

bool HalvaneApp::_save_settings_record(const QString& what)
{
    return _kept_stores().save(KeptStore::settings, st_.settings.values.record(), what);
}

bool HalvaneApp::_save_effect_sets(const QString& what, QString* error)
{
    return _kept_stores().save(KeptStore::params, st_.run.global_dedup_params, what, error);
}

QString HalvaneApp::resolve_out_root(const Json& data, const QString& grp) const
{
    // The one rule of every card's output root (session/cards/out_root.h),
    // read against this window's roots and group folders.
    OutRootWindow w;
    w.final_out_root = st_.settings.values.final_out_root;
    w.output_root = st_.settings.values.output_root;
    w.group_dir = [this](const QString& g, const QString& block) { return const_cast<HalvaneApp*>(this)->_group_dir(g, block); };
    return resolve_out_root_from(data, &w, grp);
}

void HalvaneApp::_apply_record_state()
{
    const bool on = st_.settings.values.record_use;
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets))
        if (auto* w = qobject_cast<CardWidget*>(e.data()))
            w->set_record_enabled(on);
    if (btn_reset_all)
        btn_reset_all->setEnabled(on);
    if (btn_undo_all)
        btn_undo_all->setEnabled(on);
    if (!on && lbl_notice)
        lbl_notice->setText(QStringLiteral("记录已关：运行不写已用记录（联动显示只反映存量）"));
}

void HalvaneApp::_on_record_toggled(bool on)
{
    st_.settings.values.record_use = on;
    _save_settings(QStringLiteral("「记录已用」的勾选"));
    _apply_record_state();
}

void HalvaneApp::_on_auto_clean_toggled(bool on)
{
    st_.settings.values.auto_clean_enable = on;
    _save_settings(QStringLiteral("「自动清理记录」的勾选"));
}

void HalvaneApp::_on_parallel_changed(const QString& mode)
{
    QComboBox* cb = _parallel_cbs.value(mode);
    if (!cb)
        return;
    const QVariant data = cb->currentData();
    st_.settings.values.jobs.set(mode, data.isValid() && data.toLongLong() != 0 ? data.toLongLong() : 2);
    _save_settings(QStringLiteral("并行数"));
}

void HalvaneApp::_on_enc_crf_changed(int /*index*/)
{
    const QString choice = cb_encoder ? cb_encoder->currentData().toString() : QString();
    Json& params = st_.run.global_dedup_params;
    if (params.is_object())
        for (auto& [mode, p] : params.items())
            if (p.is_object())
                p["encoder"] = u8(choice);
    _save_effect_sets(QStringLiteral("编码器选择"));
    quietly([&] { set_force_encoder(choice); });
    _apply_enc_chip(std::nullopt, true);
}

QFrame* HalvaneApp::_gbar_vsep()
{
    auto* line = new QFrame();
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(18);
    line->setStyleSheet(QStringLiteral("color: ") + th("card_border") + QStringLiteral(";"));
    return line;
}

std::optional<CardEstimate> HalvaneApp::_calc_estimate(QWidget* w0)
{
    QWidget* sel = st_.list.selected_card.data();
    auto* w = qobject_cast<CardWidget*>(w0 ? w0 : sel);
    if (!w)
        return std::nullopt;
    if (seams.estimate)
        return seams.estimate(w);
    const Json& d = w->data();
    CardEstimate r;
    r.target = model::CardView(d).count_or_zero();
    // The tracks as they will run; none while the clips' check has no verdict.
    auto [tracks, status] = w->_effective_tracks();
    r.status = status;
    if (status != QStringLiteral("ok") || !tracks.is_array())
        return r;
    // Clips the card excludes (a run found them cut short or damaged) stay in
    // its tracks until the next scan: a run will not use them, nor may the
    // estimate.
    try {
        Json kept;
        if (const std::optional<QString> why = excluded_track_block(tracks, w->_excluded_set(), &kept)) {
            r.ok = false;
            r.why = *why;
        }
        tracks = std::move(kept);
    } catch (...) {
        // an unreadable exclusion list excludes nothing here, as in a run
    }
    // Nor copies the analysis found cut short: a run leaves them out once it
    // reads them.
    if (r.ok)
        quietly([&] {
            Json kept;
            if (const std::optional<QString> why = cut_track_block(tracks, w->same_result(), &kept)) {
                r.ok = false;
                r.why = *why;
            }
            tracks = std::move(kept);
        });
    if (!r.ok)
        return r;
    const Json& same = w->same_result();
    const Json& per_track = member(same, "per_track");
    if (tracks.is_array())
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const Json& t = tracks[i];
            if (!model::TrackView(t).enabled() || !is_empty(member(t, "clips")))
                continue;
            long long diff = 0;
            const QString name = str_of(member(t, "name"));
            if (per_track.is_array())
                for (const Json& p : per_track)
                    if (str_of(member(p, "name")) == name) {
                        diff = int_of(member(p, "diff")).value_or(0);
                        break;
                    }
            const QString shown = member(t, "name").is_null() ? QStringLiteral("?") : name;
            r.ok = false;
            if (diff > 0) {
                // The track's clips as the scan judged them, named by what
                // they miss; they may well be alike among themselves.
                QStringList clips;
                quietly([&] {
                    const Json picked = w->_apply_pick(model::CardView(d).tracks_value());
                    if (picked.is_array() && i < picked.size())
                        clips = model::TrackView(picked[i]).clips();
                });
                const QString why = clips.isEmpty() ? QString() : dedup::miss_summary(member(same, "miss"), clips);
                r.why = QStringLiteral("轨道「%1」没有合标准的素材（%2 个跟标准不一样%3），去素材规整处理后才能用")
                            .arg(shown)
                            .arg(diff)
                            .arg(why.isEmpty() ? QString() : QStringLiteral("：") + why);
            } else {
                r.why = QStringLiteral("轨道「%1」的素材合标准，但跟其他轨道的编码参数（SPS/PPS）不同，无法直接拼接，"
                                       "去素材规整处理后才能用")
                            .arg(shown);
            }
            return r;
        }
    const Json by_track = _used_store().used_by_track_for(tracks, value_text(model::CardView(d).uid_value()));
    const mix::CapacityEstimate e = mix::estimate_card_space(tracks, r.target, nullptr, nullptr, &by_track);
    r.space = e.space;
    r.used = e.done_today;
    r.avail = e.avail;
    r.ok = e.ok;
    r.why = e.why;
    // What the card's last run learned and the count cannot show: every
    // combination made in today's folder, every output under the rate floor.
    if (!r.avail.is_zero())
        quietly([&] {
            // The folder a run of the card would make today, by the run's own rule.
            if (const std::optional<RunVerdict> v = standing_verdict(d, run_batch_dir(d, w->_out_root_now()))) {
                r.avail = mix::BigUInt();
                r.ok = false;
                r.why = v->why();
                r.from_run = true;
            }
        });
    return r;
}

void HalvaneApp::_refresh_estimate(QWidget* w)
{
    QWidget* selected = st_.list.selected_card;
    if (w && selected && w != selected)
        return;
    const std::optional<CardEstimate> r = _calc_estimate(w);
    if (!r) {
        if (lbl_est_empty)
            lbl_est_empty->show();
        for (QWidget* row : _est_rows)
            row->hide();
        return;
    }
    if (lbl_est_empty)
        lbl_est_empty->hide();
    for (QWidget* row : _est_rows)
        row->show();
    const bool checking = r->status != QStringLiteral("ok");
    const QString mark = r->ok ? th("green") : th("red");
    const QString space = checking ? QStringLiteral("…") : fmt_count(r->space.to_qstring());
    const QString avail = fmt_count(r->avail.to_qstring());
    if (lbl_est_space) {
        lbl_est_space->setText(space);
        set_style_sheet(lbl_est_space, QStringLiteral("color: ") + (checking ? th("text_dim") : th("text_bright")) +
                                           QStringLiteral("; font-size: 22px; font-weight: 500;"));
    }
    if (lbl_est_used)
        lbl_est_used->setText(QStringLiteral("今日已出 ") + QLocale(QLocale::English).toString(r->used));
    if (lbl_est_avail) {
        lbl_est_avail->setText(checking ? QStringLiteral("核对中")
                                        : QStringLiteral("余量 ") + avail + (r->ok ? QStringLiteral(" ✓") : QStringLiteral(" ✗")));
        set_style_sheet(lbl_est_avail,
                        QStringLiteral("color: ") + mark +
                            QStringLiteral("; font-size: 11px; font-weight: 600; background: transparent; border: none;"));
    }
    if (lbl_est_target)
        lbl_est_target->setText(QStringLiteral("目标 ") + QString::number(r->target));
    const QString plain = QStringLiteral("color: ") + th("text_main") +
                          QStringLiteral("; font-size: 11px; background: transparent; border: none;");
    if (lbl_est_used)
        set_style_sheet(lbl_est_used, plain);
    if (lbl_est_target)
        set_style_sheet(lbl_est_target, plain);
    if (est_progress) {
        int v = 0;
        quietly([&] {
            if (r->target > 0)
                v = int(std::min<long long>(100, r->used * 100 / r->target));
        });
        set_bar(est_progress, est_progress->maximum(), v);
    }
    QString bg = r->ok ? QStringLiteral("#e1f5ee") : QStringLiteral("#fcebeb");
    QString fg = r->ok ? QStringLiteral("#0f6e56") : QStringLiteral("#a32d2d");
    if (checking) {
        bg = QStringLiteral("#f1efe8");
        fg = QStringLiteral("#6e6a5e");
    }
    const QString short_of = QStringLiteral("最多只能出 %1 条 · 达不到目标 %2 条").arg(r->avail.to_qstring()).arg(r->target);
    // A clean-water card without a picture at its picture's path does not
    // run, whatever its clips allow: the banner says why before a start does.
    QString border_problem;
    quietly([&] {
        if (auto* card = qobject_cast<CardWidget*>(w ? w : selected))
            if (const BorderCheck b = border_check(card->data()); b.missing())
                border_problem = b.problem();
    });
    QString text, tip;
    if (!border_problem.isEmpty()) {
        text = border_problem + QStringLiteral(" · 清水卡没有广审图不出片");
        tip = QStringLiteral("在卡片上点「选单图」选一张图片（透明底 PNG）");
        bg = QStringLiteral("#fcebeb");
        fg = QStringLiteral("#a32d2d");
    } else if (checking) {
        // No verdict on any clip yet, or on the clips a rescan brought in.
        if (!r->why.isEmpty())
            text = r->why;
        else if (r->status == QLatin1String("noscan"))
            text = QStringLiteral("正在核对素材参数…");
        else
            text = QStringLiteral("素材有变动，正在重新核对参数…");
    } else if (r->ok) {
        text = QStringLiteral("素材充足 · 可直接开跑");
    } else if (r->avail.is_zero() && !r->why.isEmpty()) {
        text = r->why;
        tip = short_of;
    } else {
        text = short_of;
        tip = r->why;
    }
    if (lbl_est_banner) {
        lbl_est_banner->setText(text);
        lbl_est_banner->setToolTip(plain_tip(tip));
        set_style_sheet(lbl_est_banner, QStringLiteral("background: ") + bg + QStringLiteral("; color: ") + fg +
                                            QStringLiteral("; font-size: 11px; border-radius: 4px; padding: 3px;"));
        lbl_est_banner->show();
    }
}

namespace {

// The output line of every built editor, after a folder that some of them
// resolve to has changed.
template <class Items>
void refresh_editors_out(const Items& items)
{
    for (CardListItem* it : items)
        if (auto* w = qobject_cast<CardWidget*>(it->editor()))
            quietly([w] { w->_refresh_out(); });
}

}  // namespace

void HalvaneApp::_pick_output_root()
{
    const QString caption = QStringLiteral("选择输出目录（建卡时自动填 输出目录\\产品名）");
    const QString start = _effective_output_root();
    const QString path = seams.choose_out_dir ? seams.choose_out_dir(this, caption, start)
                                              : QFileDialog::getExistingDirectory(this, caption, start);
    if (path.isEmpty())
        return;
    if (st_.layout.current_block == QStringLiteral("final")) {
        st_.settings.values.final_out_root = path;
        _refresh_out_label();
        refresh_editors_out(st_.list.items);  // the block's cards write there from now on
        _save_settings(QStringLiteral("输出目录"));
        if (lbl_notice)
            lbl_notice->setText(QStringLiteral("去重版块的产出目录已设：") + path);
        return;
    }
    const QString group = st_.list.current_group;
    if (!group.isEmpty()) {
        try {
            _set_group_dir(group, path);
            _refresh_out_label();
            if (lbl_notice)
                lbl_notice->setText(QStringLiteral("「") + group + QStringLiteral("」的产出目录已设：") + path);
            return;
        } catch (...) {
            // storing with the group failed: the folder becomes the global root
        }
    }
    st_.settings.values.output_root = path;
    _refresh_out_label();
    _save_settings(QStringLiteral("输出目录"));
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("输出目录已设：") + path + QStringLiteral("（新卡自动填输出 = 输出目录\\产品名）"));
}

void HalvaneApp::_clear_output_root()
{
    if (st_.layout.current_block == QStringLiteral("final")) {
        st_.settings.values.final_out_root.clear();
        _refresh_out_label();
        refresh_editors_out(st_.list.items);
        _save_settings(QStringLiteral("输出目录"));
        if (lbl_notice)
            lbl_notice->setText(QStringLiteral("去重版块的产出目录已清"));
        return;
    }
    const QString group = st_.list.current_group;
    if (!group.isEmpty()) {
        try {
            _set_group_dir(group, QString());
            _refresh_out_label();
            if (lbl_notice)
                lbl_notice->setText(QStringLiteral("「") + group + QStringLiteral("」的产出目录已清空（这个组现在没有目录）"));
            return;
        } catch (...) {
            // clearing with the group failed: the global root is cleared
        }
    }
    st_.settings.values.output_root.clear();
    _refresh_out_label();
    _save_settings(QStringLiteral("输出目录"));
}


void HalvaneApp::_refresh_out_label()
{
    const QString root = _effective_output_root();
    const QString group = st_.list.current_group;
    QString pill, pill_bg, missing;
    if (st_.layout.current_block == QStringLiteral("final")) {
        pill = QStringLiteral("去重");
        pill_bg = QStringLiteral("#BA7517");
        missing = QStringLiteral("未选择（点「选目录」给去重版块设一个）");
    } else if (!group.isEmpty()) {
        pill = group;
        pill_bg = th("orange");
        missing = QStringLiteral("未选择（「%1」还没设输出目录）").arg(group);
    } else {
        pill = QStringLiteral("全部");
        pill_bg = th("green");
        missing = QStringLiteral("未选择（点「选目录」给「全部」设一个）");
    }
    if (lbl_out_group) {
        lbl_out_group->setText(pill);
        lbl_out_group->setStyleSheet(QStringLiteral("color: #ffffff; background: ") + pill_bg +
                                     QStringLiteral("; border-radius: 8px;padding: 1px 7px; font-size: 11px;"));
    }
    if (!lbl_out_root)
        return;
    if (!root.isEmpty()) {
        lbl_out_root->setText(root);
        lbl_out_root->setStyleSheet(QStringLiteral("color: ") + th("text_bright") +
                                    QStringLiteral("; font-size: 13px; font-weight: 600;"));
        lbl_out_root->setToolTip(QString());
    } else {
        lbl_out_root->setText(missing);
        lbl_out_root->setStyleSheet(QStringLiteral("color: #e06c5c; font-size: 12px; font-weight: 600;"));
        lbl_out_root->setToolTip(QStringLiteral(
            "这个位置没设产出目录 ⇒ 在这儿新建的卡出片时会被跳过（一条都不出）。点左边的「选目录」设一个。"));
    }
}

void HalvaneApp::_update_out_stat()
{
    if (!lbl_out_stat)
        return;
    lbl_out_stat->setText(QStringLiteral("产出：成功 %1 · 失败 %2").arg(st_.run.queue.ok_count()).arg(st_.run.queue.failure_count()));
    lbl_out_stat->setStyleSheet(QStringLiteral("color: ") + (st_.run.queue.failure_count() ? th("red") : th("green")) +
                                QStringLiteral("; font-size: 12px; font-weight: 500; padding: 2px;"));
}

void HalvaneApp::_auto_clean_stale()
{
    if (!st_.settings.values.auto_clean_enable || st_.run.queue.busy())
        return;
    // Records are judged stale by the cards: with a card missing from the list
    // (a cards file that did not load whole, a card that did not read) they
    // would all look stale.
    if (!st_.cards.cards_ready || _cards_store().load_trouble() || !st_.cards.unloaded.empty()) {
        ui_log(QStringLiteral("自动清理跳过：卡片没有全部载入，不清理次数记录"));
        return;
    }
    try {
        const double now = seams.now ? seams.now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const double last = require_num_or0(setting::last_auto_clean.read(st_.settings.values.record()),
                                            setting::last_auto_clean.key);
        if (now - last < 518400)
            return;
        mix::UsedStore& store = _used_store();
        const QSet<QString> used = store.used_all_paths();
        if (used.isEmpty()) {
            st_.settings.values.put(setting::last_auto_clean, Json(now));
            _save_settings(QString());
            return;
        }
        QSet<QString> keep;
        for (const CardPtr& rec : _each_card_data()) {
            const Json& tracks = model::CardView(*rec).tracks_value();
            if (!tracks.is_array())
                continue;
            for (const Json& t : tracks) {
                const Json& clips = member(t, "clips");
                if (clips.is_array())
                    for (const Json& c : clips)
                        if (c.is_string())
                            keep.insert(qs(c.get<std::string>()));
            }
        }
        for (const QString& f : std::as_const(st_.settings.fill_clips))
            keep.insert(f);
        QStringList stale;
        for (const QString& p : used)
            if (!keep.contains(p))
                stale << p;
        stale.sort();
        if (!stale.isEmpty()) {
            // Kept as the undo snapshot: the undo of all brings them back.
            store.drop_used_paths(stale, true);
            if (btn_undo_all)
                btn_undo_all->setEnabled(true);
            for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets))
                if (auto* w = qobject_cast<CardWidget*>(e.data()))
                    w->_refresh_used();
            ui_log(QStringLiteral("自动清理：%1 条陈旧次数记录（6 天周期）").arg(stale.size()));
            ui_log(QStringLiteral("自动清理移除（可撤销）：") + stale.join(QStringLiteral(" | ")));
            if (lbl_notice)
                lbl_notice->setText(QStringLiteral("自动清理 %1 条陈旧记录 ✅").arg(stale.size()));
        } else {
            ui_log(QStringLiteral("自动清理：无陈旧记录"));
        }
        st_.settings.values.put(setting::last_auto_clean, Json(now));
        _save_settings(QString());
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("自动清理异常: ") + textform::cp_left(QString::fromUtf8(e.what()), 80));
    }
}

QString HalvaneApp::_effective_output_root()
{
    if (st_.layout.current_block == QLatin1String("final"))
        return textform::strip(st_.settings.values.final_out_root);
    if (!st_.list.current_group.isEmpty())
        return textform::strip(_group_dir(st_.list.current_group));
    return textform::strip(st_.settings.values.output_root);
}

}  // namespace ovx

// Timed runs: the plan list in the settings, the 20-second tick that fires,
// queues or offers plans, the missed-run bar, the schedule chip, the plans
// dialog and the dry check of the cards the plans would run. The decisions
// themselves are in ui/schedule/; this part reads the window and applies them.
#include "ui/app/app.h"

#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/generator/capacity.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/used_store.h"
#include "session/launch_args.h"
#include "session/schedule/firing.h"
#include "ui/schedule/plans_dialog.h"
#include "ui/widgets/soft_dialogs.h"
#include "engine/model/card.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <any>
#include <climits>

namespace ovx {

using schedule::plan_block;
using schedule::plan_stamp;
using schedule::plan_text;

namespace {

// Sets the window's silent flag for the life of one call.
struct SilentRun {
    explicit SilentRun(RunQueue& queue) : queue_(queue) { queue_.set_auto_silent(true); }
    ~SilentRun() { queue_.set_auto_silent(false); }
    SilentRun(const SilentRun&) = delete;
    SilentRun& operator=(const SilentRun&) = delete;
    RunQueue& queue_;
};

}  // namespace

QDateTime HalvaneApp::_schedule_now() const
{
    return seams.clock ? seams.clock() : QDateTime::currentDateTime();
}

// ---------------- plan list ----------------

Json HalvaneApp::_schedule_plans()
{
    return schedule::read_plans(st_.settings.values.record(), st_.settings.values.schedule_mode);
}

void HalvaneApp::_save_schedule_plans(const Json& plans, const QString& what)
{
    Json list = Json::array();
    if (plans.is_array())
        for (const Json& p : plans)
            list.push_back(p);
    st_.settings.values.put(setting::schedule_plans, list);
    // A failed write is kept and written again (kept_stores.h).
    _save_settings_record(what);
}

// ---------------- the tick ----------------

void HalvaneApp::_check_schedule()
{
    if (!st_.settings.values.schedule_enable)
        return;
    const QDateTime now = _schedule_now();
    const Json plans = _schedule_plans();
    if (plans.empty()) {
        _hide_missed_prompt();
        return;
    }
    // A plan waits only for a run: a worker, or a run being prepared or
    // started with no box open. A box before a run does not hold it.
    const RunQueue::TimedStart start = st_.run.queue.timed_start();
    if (start == RunQueue::TimedStart::wait) {
        _hide_missed_prompt();
        _queue_on_time_plans(now);
        return;
    }
    const Json sorted = schedule::sorted_by_time(plans);
    const schedule::TickDecision d = schedule::decide_tick(sorted, now);
    const QDate today = schedule::day_of(now);
    if (d.hit < 0) {
        if (start == RunQueue::TimedStart::go_first)
            _hide_missed_prompt();
        else if (d.missed >= 0)
            _show_missed_prompt(sorted[std::size_t(d.missed)], d.missed_sec, today);
        else
            _hide_missed_prompt();
        return;
    }
    _hide_missed_prompt();
    if (start == RunQueue::TimedStart::go_first)
        _give_way_to_plan();
    _fire_plan(sorted[std::size_t(d.hit)], sorted, today);
}

void HalvaneApp::_queue_on_time_plans(const std::optional<QDateTime>& at)
{
    // Any failure ends the call without a word: nothing here may stop the tick.
    quietly([&] {
        const QDateTime now = at.value_or(_schedule_now());
        Json plans = schedule::sorted_by_time(_schedule_plans());
        const schedule::QueueResult r = schedule::queue_on_time(plans, st_.run.queue.timed(), now);
        for (const QString& t : r.dropped)
            ui_log(QStringLiteral("schedule: 排队已满 %1 个，丢弃 %2").arg(QString::number(schedule::QUEUE_MAX), t));
        if (r.queued.isEmpty())
            return;
        _save_schedule_plans(plans, QString());
        ui_log(QStringLiteral("schedule: 批跑中到点 ⇒ 排队 %1（当前批结束后自动开始，队列 %2 个）")
                   .arg(schedule::list_text(r.queued), QString::number(st_.run.queue.timed().size())));
        quietly([&] {
            lbl_notice->setText(
                QStringLiteral("⏰ 定时任务已排队：%1，当前这批跑完自动开始").arg(r.queued.join(QStringLiteral("、"))));
        });
    });
}

void HalvaneApp::_fire_plan(const Json& plan, const std::optional<Json>& plans, const QDate& day)
{
    if (is_empty(plan))
        return;
    const QString t = plan_text(plan, "time");
    const QString g = plan_text(plan, "group");
    const QString b = plan_block(plan);
    const QString m = plan_text(plan, "mode");
    const QString block_shown = b == QLatin1String("mix")     ? QStringLiteral("混剪")
                                : b == QLatin1String("final") ? QStringLiteral("去重")
                                                              : QStringLiteral("全部版块");
    // The stamp names the day of the occurrence answered, not the day the
    // firing happens to end on.
    const QDate on = day.isValid() ? day : schedule::day_of(_schedule_now());
    const QString all = QStringLiteral("全部");
    ui_log(QStringLiteral("schedule: 触发计划 %1（版块 %2 / 模式 %3 / 分组 %4）")
               .arg(t, b.isEmpty() ? all : b, m.isEmpty() ? all : m, g.isEmpty() ? all : g));
    quietly([&] {
        const QString who = !g.isEmpty() ? g : b.isEmpty() ? QStringLiteral("全部启用卡") : QStringLiteral("全部卡");
        lbl_notice->setText(QStringLiteral("⏰ 定时运行：%1 · %2「%3」").arg(t, block_shown, who));
    });
    {
        SilentRun silent(st_.run.queue);
        const std::optional<QString> block = b.isEmpty() ? std::nullopt : std::optional<QString>(b);
        if (seams.run_all)
            seams.run_all(m, g, block);
        else
            run_all(m, g, block);
    }
    Json list = plans ? *plans : _schedule_plans();
    const QString stamp = plan_stamp(on, t);
    // Of equal plans, the first not yet stamped for this occurrence: a second
    // plan of the same time, group and block is then not fired again and again.
    const int i = schedule::find_plan(list, t, g, b, "last", stamp);
    if (i >= 0) {
        list[std::size_t(i)]["last"] = u8(stamp);
        list[std::size_t(i)].erase("skipped");
    }
    _save_schedule_plans(list, QString());
    ui_log(st_.run.queue.batch_mode() ? QStringLiteral("schedule: 已触发并开始跑批")
                              : QStringLiteral("schedule: 触发未开始（预检拦下/无启用卡），今天这个点不再重试"));
}

// ---------------- missed-run bar ----------------

QString HalvaneApp::_human_ago(const Json& sec)
{
    return schedule::human_ago(sec);
}

void HalvaneApp::_show_missed_prompt(const Json& plan, long long diff_sec, const QDate& day)
{
    const QString t = plan_text(plan, "time");
    if (st_.schedule.missed_time == t)
        return;  // the bar already stands for this time: no new text, no new line
    st_.schedule.missed_time = t;
    st_.schedule.missed_day = day.isValid() ? day : schedule::day_of(_schedule_now());
    Json rec = Json::object();
    rec["time"] = u8(t);
    rec["block"] = u8(plan_block(plan));
    rec["group"] = u8(plan_text(plan, "group"));
    rec["mode"] = u8(plan_text(plan, "mode"));
    st_.schedule.missed_plan = rec;
    const QString group = plan_text(rec, "group");
    quietly([&] {
        lbl_missed->setText(QStringLiteral("⏰ 错过定时 %1「%2」（%3），要补跑吗？")
                                .arg(t, group.isEmpty() ? QStringLiteral("全部卡") : group,
                                     _human_ago(Json(diff_sec))));
        wg_missed->show();
    });
    ui_log(QStringLiteral("schedule: 错过计划 %1（已过 %2 分钟）⇒ 等用户点「现在补跑」")
               .arg(t, QString::number(diff_sec / 60)));
}

void HalvaneApp::_hide_missed_prompt()
{
    if (st_.schedule.missed_time.isEmpty())
        return;
    st_.schedule.missed_time.clear();
    st_.schedule.missed_plan = nullptr;
    quietly([this] { wg_missed->hide(); });
}

void HalvaneApp::_on_missed_run()
{
    const Json p = st_.schedule.missed_plan;
    const QDate day = st_.schedule.missed_day;
    _hide_missed_prompt();
    if (!is_empty(p))
        _fire_plan(p, std::nullopt, day);
}

void HalvaneApp::_on_missed_skip()
{
    const Json p = st_.schedule.missed_plan;
    const QDate day = st_.schedule.missed_day.isValid() ? st_.schedule.missed_day : schedule::day_of(_schedule_now());
    _hide_missed_prompt();
    if (is_empty(p))
        return;
    const QString t = plan_text(p, "time");
    Json plans = _schedule_plans();
    const int i = schedule::find_plan(plans, t, plan_text(p, "group"), plan_block(p));
    if (i >= 0)
        plans[std::size_t(i)]["skipped"] = u8(plan_stamp(day, t));
    _save_schedule_plans(plans, QStringLiteral("「今天不跑」的选择"));
    ui_log(QStringLiteral("schedule: 用户点了「今天不跑」%1（今天不再提示）").arg(t));
}

// ---------------- chip and the older single daily time ----------------

void HalvaneApp::_refresh_schedule_dot()
{
    quietly([this] {
        const schedule::ChipLook look = schedule::chip_look(st_.settings.values.schedule_enable, _schedule_plans());
        schedule_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(look.dot));
        lbl_schedule_next->setText(look.summary);
        lbl_schedule_next->setStyleSheet(
            QStringLiteral("font-size: 11px; background: transparent; color: %1;").arg(look.text));
        btn_schedule_plans->setStyleSheet(
            QStringLiteral("QPushButton { border: none; background: transparent; font-size: 12px; font-weight: 600; "
                           "padding: 0; color: %1; }")
                .arg(look.text));
        sch_box->setStyleSheet(QStringLiteral("QFrame#schChip { background: %1; border: 1px solid %2; border-radius: 11px; }")
                                   .arg(look.frame_bg, look.frame_border));
    });
}

void HalvaneApp::_on_schedule_time_changed(int /*value*/)
{
    if (!st_.settings.values.schedule_enable)
        return;
    lbl_notice->setText(QStringLiteral("定时时间已改动：%1:%2（点「确定」生效）")
                            .arg(sp_schedule_hour->value(), 2, 10, QLatin1Char('0'))
                            .arg(sp_schedule_min->value(), 2, 10, QLatin1Char('0')));
}

void HalvaneApp::_on_schedule_mode_changed(int /*index*/)
{
    const QVariant data = cb_schedule_mode->currentData();
    // Into the record at once, ahead of the save's own pass over the window's keys.
    st_.settings.values.put(setting::schedule_mode, data.isValid() ? data.toString() : QString());
    _save_settings(QStringLiteral("定时模式"));
}

void HalvaneApp::_on_schedule_confirm()
{
    st_.settings.values.schedule_time = QStringLiteral("%1:%2")
                                            .arg(sp_schedule_hour->value(), 2, 10, QLatin1Char('0'))
                                            .arg(sp_schedule_min->value(), 2, 10, QLatin1Char('0'));
    st_.settings.values.put(setting::schedule_last_fired, QString());
    _save_settings(QStringLiteral("定时时间"));
    lbl_notice->setText(QStringLiteral("✅ 定时已设为每天 ") + st_.settings.values.schedule_time +
                        QStringLiteral("（当天生效，重启保留）"));
    ui_log(QStringLiteral("schedule: 确定定时 ") + st_.settings.values.schedule_time);
}

// ---------------- plans dialog ----------------

void HalvaneApp::_open_schedule_plans()
{
    schedule::PlansDialog dlg(_schedule_plans(), st_.settings.values.schedule_enable, st_.layout.current_block,
                              member(st_.settings.values.record(), setting::card_groups.key), this);
    dlg.on_save = [this](const Json& keep_in, const QList<Json>& opened_as, bool on) {
        // A plan may have fired while the dialog was open: its stamp, stored
        // since, is kept rather than the one the dialog opened with.
        Json keep = keep_in;
        schedule::take_stored_stamps(keep, opened_as, _schedule_plans());
        st_.settings.values.put(setting::schedule_enable, on);
        _save_schedule_plans(keep, QStringLiteral("定时计划"));
        _refresh_schedule_dot();
        quietly([&] { _precheck_schedule_dialog(keep, on); });
    };
    st_.schedule.plans_dialog = &dlg;
    dlg.exec();
    st_.schedule.plans_dialog = nullptr;
}

// ---------------- the cards the plans would run, and their check ----------------

QList<schedule::PlanCard> HalvaneApp::_cards_for_plans(const Json& plans)
{
    QList<schedule::PlanCard> entries;
    for (const ListItemView& v : _list_item_views()) {
        schedule::PlanCard c;
        c.editor = v.card.data();
        c.record = v.card ? _editor_data(v.card) : v.pending_data;
        entries << c;
    }
    QList<schedule::PlanCard> editors;
    for (const QPointer<QWidget>& w : st_.cards.card_widgets)
        if (w)
            editors << schedule::PlanCard{_editor_data(w), w.data()};
    return schedule::cards_for_plans(plans, entries, editors,
                                     member(st_.settings.values.record(), setting::card_groups.key));
}

QDialog* HalvaneApp::_busy_pop(const QString& text)
{
    auto* dlg = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
    dlg->setObjectName(QStringLiteral("busyPop"));
    dlg->setModal(true);
    dlg->setStyleSheet(QStringLiteral("QDialog { background: #FFFDF7; border: 1px solid #E0DAC9; border-radius: 10px; }"));
    auto* lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(26, 18, 26, 18);
    auto* label = new QLabel(text, dlg);
    label->setStyleSheet(QStringLiteral("font-size: 13px; color: #4A4842; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    lay->addWidget(label);
    dlg->adjustSize();
    quietly([&] {
        const QRect g = window()->frameGeometry();
        dlg->move(g.center().x() - dlg->width() / 2, g.center().y() - dlg->height() / 2);
    });
    dlg->show();
    QApplication::processEvents();
    return dlg;
}

void HalvaneApp::_precheck_schedule_dialog(const Json& plans, bool schedule_on)
{
    if (!schedule::plans_worth_checking(plans, schedule_on))
        return;
    const QList<schedule::PlanCard> scope = _cards_for_plans(plans);
    const QString title = QStringLiteral("定时检查");
    if (scope.isEmpty()) {
        SoftMessageBox::warning(this, title, schedule::no_match_text());
        return;
    }

    schedule::CheckHooks hooks;
    hooks.resolve_out_root = [this](const Json& card, const QString& grp) { return resolve_out_root(card, grp); };
    hooks.only_same_params = [this](QObject* e) { return _editor_only_same_params(qobject_cast<QWidget*>(e)); };
    hooks.same_result = [this](QObject* e) { return _editor_same_result(qobject_cast<QWidget*>(e)); };
    hooks.effective_tracks = [this](QObject* e) { return _editor_effective_tracks(qobject_cast<QWidget*>(e)); };
    hooks.used_by_track_for = [](const Json& tracks, const QString& uid) { return mix::used_by_track_for(tracks, uid); };
    hooks.load_combos = [] { return std::any(mix::load_combos()); };
    hooks.estimate = [](const Json& tracks, long long target, const Json& used, const std::any& combos) {
        const mix::CapacityEstimate e =
            mix::estimate_card_space(tracks, target, nullptr, std::any_cast<mix::ComboSet>(&combos), &used);
        // Short of the target, what is still possible is below it and fits.
        return schedule::Capacity{static_cast<long long>(e.avail.to_u64().value_or(LLONG_MAX)), e.target, e.ok, e.why};
    };
    hooks.music = [this](const Json& card) { return card_music(card, st_.run.global_dedup_params); };

    QPointer<QDialog> pop;
    if (scope.size() >= 4)
        pop = _busy_pop(schedule::busy_text(int(scope.size())));
    schedule::CheckResult result;
    try {
        result = schedule::check_cards(scope, hooks);
    } catch (...) {
        quietly([&] {
            if (pop) {
                pop->close();
                pop->deleteLater();
            }
        });
        throw;
    }
    quietly([&] {
        if (pop) {
            pop->close();
            pop->deleteLater();
            QApplication::processEvents();
        }
    });

    int enabled = 0;
    for (const ListItemView& v : _list_item_views()) {
        Json rec = v.card ? _editor_data(v.card) : Json();
        if (is_empty(rec))
            rec = is_empty(v.pending_data) ? Json::object() : v.pending_data;
        if (model::CardView(rec).enabled())
            ++enabled;
    }
    const schedule::Report rep = schedule::report(result, schedule::scope_note(int(scope.size()), enabled));
    if (rep.warning)
        SoftMessageBox::warning(this, title, rep.text);
    else
        SoftMessageBox::information(this, title, rep.text);
}

}  // namespace ovx

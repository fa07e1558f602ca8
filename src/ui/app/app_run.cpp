// Runs: the run of all cards with its pre-check, the waiting timed batches,
// the batch plan and run queue, the run clock, and the run of one card.
//
// All run control is on the UI thread. A preparation in progress is known by
// its token, compared by identity: the very list of a batch's cards
// (batch_preparation) or the record made for a one-card request
// (single_preparation). Every later step of a preparation (a background
// result, a poll, the answer of a box) first tests that its token is still the
// window's; Stop ends a preparation by dropping the token.
#include "ui/app/app.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "config/abort.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "history/history_store.h"
#include "session/cards/card_names.h"
#include "session/cards/out_root.h"
#include "session/run/card_end.h"
#include "session/run/run_errors.h"
#include "session/run/single_checks.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"
#include "engine/model/card.h"
#include "engine/model/track.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <set>

namespace ovx {

// ---------------- small helpers ----------------

double HalvaneApp::run_now() const
{
    return seams.now ? seams.now() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void HalvaneApp::_notice(const QString& text)
{
    quietly([&] {
        if (lbl_notice)
            lbl_notice->setText(text);
    });
}

int HalvaneApp::_run_box(QMessageBox& box)
{
    if (seams.before_box)
        seams.before_box(box);
    if (seams.run_box)
        if (const std::optional<int> answer = seams.run_box(box))
            return *answer;
    return box.exec();
}

void HalvaneApp::_run_info(const QString& title, const QString& text, bool warning)
{
    SoftMessageBox box(this);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    _run_box(box);
}

void HalvaneApp::_clear_run_queue()
{
    // The running card finishes; no further card of the batch starts.
    st_.run.queue.clear_queued_cards();
}

bool HalvaneApp::_is_busy() const
{
    return st_.run.queue.busy() || bool(st_.run.single_preparation);
}

// ---------------- the run of all cards ----------------

void HalvaneApp::run_all(const std::optional<QString>& scope, const std::optional<QString>& group,
                         const std::optional<QString>& block)
{
    if (_is_busy()) {
        ui_log(QStringLiteral("run_all: 已有卡片在准备或运行"));
        if (st_.run.queue.auto_silent()) {
            if (const std::optional<int> waiting = st_.run.queue.offer_timed(scope, group, block))
                _notice(QStringLiteral("⏰ 定时任务已排队：当前这批跑完自动开始（等待 %1 个）").arg(*waiting));
            return;
        }
        _run_info(QStringLiteral("忙"), QStringLiteral("已有卡片在跑"));
        return;
    }

    st_.run.run_scope = scope;
    st_.run.run_group = group;
    st_.run.run_block = block;
    const QList<ScopedCard> scoped = _scoped_enabled(true);
    if (scoped.isEmpty()) {
        if (st_.run.queue.auto_silent()) {
            ui_log(QStringLiteral("run_all: 没有启用的卡片（静默跳过）"));
            _notice(QStringLiteral("定时运行：没有启用的卡片，本次未跑"));
            if (st_.run.queue.has_timed())
                QTimer::singleShot(0, this, guarded_slot("_start_pending_batch", [this] { _start_pending_batch(); }));
        } else {
            _run_info(QStringLiteral("提示"), QStringLiteral("没有启用的卡片"));
        }
        return;
    }

    st_.run.queue.reset_counts();

    const QString grp = group.value_or(QString());
    auto cards = std::make_shared<BatchList>();
    bool unreadable = false;
    for (const ScopedCard& sc : scoped) {
        CardListItem* item = sc.item && st_.list.items.contains(sc.item) ? sc.item : nullptr;
        CardWidget* candidate = item ? qobject_cast<CardWidget*>(item->editor()) : sc.editor;
        CardPtr source;
        if (candidate) {
            candidate->get_params();
            source = candidate->card();
        } else if (item) {
            source = item->pending_data() ? item->pending_data() : item->data();
        }
        if (!source)
            source = std::make_shared<Json>(Json::object());
        try {
            Json data = batch_working_copy(*source);
            const QString root = resolve_out_root(data, grp);
            cards->push_back(std::make_shared<BatchCard>(std::move(data), source, root, item, item ? nullptr : candidate));
        } catch (const ValueError&) {
            unreadable = true;
            ui_log(QStringLiteral("卡片配置无法读取：") + run_error_literal(std::current_exception()));
            if (item) {
                item->set_cached_status(QStringLiteral("失败：卡片配置无法读取"));
                item->set_status(item->cached_status(), QStringLiteral("#e08080"));
            }
        }
    }
    if (cards->empty()) {
        _notice(QStringLiteral("批次结束，没有可运行的卡片"));
        _start_pending_batch();
        return;
    }

    st_.run.queue.begin_batch(unreadable);
    st_.run.batch_preparation = cards;
    _sync_run_busy();
    _set_global_locked(true);
    for (const BatchCardPtr& c : *cards)
        c->set_locked(true);
    _notice(QStringLiteral("正在检查 %1 张卡的素材…").arg(cards->size()));

    // The check works on copies made here; the stored records stay on this thread.
    std::vector<PrecheckInput> inputs;
    inputs.reserve(cards->size());
    for (const BatchCardPtr& c : *cards)
        inputs.push_back({c->data, c->output_root});
    auto precheck = seams.precheck;
    auto scan = seams.scan;
    _thread_back<PrecheckResult>(
        [inputs = std::move(inputs), precheck, scan] {
            if (precheck)
                return precheck(inputs);
            PrecheckServices services;
            services.scan = scan;
            return prepare_batch_cards(inputs, services);
        },
        [this, cards](std::optional<PrecheckResult> result) { _prepared(cards, std::move(result)); });
}

void HalvaneApp::_prepared(const std::shared_ptr<BatchList>& cards, std::optional<PrecheckResult> result)
{
    if (st_.run.batch_preparation != cards || st_.tray.closing)
        return;
    if (!result) {
        _notice(QStringLiteral("批量预检失败，请查看素材目录"));
    } else {
        try {
            _apply_batch_plan(cards, *result);
        } catch (...) {
            quietly([&] { ui_log(QStringLiteral("批量预检失败：") + run_error_literal(std::current_exception())); });
            _notice(QStringLiteral("批量预检失败，请查看诊断日志"));
        }
    }
    if (st_.run.batch_preparation != cards)
        return;
    st_.run.batch_preparation.reset();
    std::set<const QueuedCard*> queued;
    for (const QueuedCardPtr& c : st_.run.queue.queued_cards())
        queued.insert(c.get());
    for (const BatchCardPtr& c : *cards)
        if (!queued.count(c.get()))
            c->set_locked(false);
    if (!queued.empty()) {
        _run_next();
        return;
    }
    st_.run.queue.end_batch();
    _sync_run_busy();
    _set_global_locked(false);
    _start_pending_batch();
}

void HalvaneApp::_start_pending_batch()
{
    if (!st_.run.queue.has_timed() || _is_busy())
        return;
    const PendingBatch entry = *st_.run.queue.take_timed();
    _notice(QStringLiteral("⏰ 上一批已结束，开始执行排队中的定时任务"));
    st_.run.queue.set_auto_silent(true);
    try {
        run_all(pending_scope(entry), pending_value(entry, "group"), pending_value(entry, "block"));
    } catch (...) {
        st_.run.queue.set_auto_silent(false);
        throw;
    }
    st_.run.queue.set_auto_silent(false);
}

// ---------------- the batch plan and the run queue ----------------

void HalvaneApp::_apply_batch_plan(const std::shared_ptr<BatchList>& cards, const PrecheckResult& result)
{
    if (!result.missing_border.isEmpty() && !st_.run.queue.batch_silent()) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("缺广审图，已中止"));
        box.setText(missing_border_text(result.missing_border));
        box.setStandardButtons(QMessageBox::Ok);
        _run_box(box);
        return;
    }
    if (!result.warnings.isEmpty() && !st_.run.queue.batch_silent()) {
        SoftMessageBox box(this);
        box.setWindowTitle(QStringLiteral("预检"));
        box.setText(precheck_question_text(result.warnings));
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
        QAbstractButton* yes = box.button(QMessageBox::Yes);
        yes->setText(QStringLiteral("继续运行"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        _run_box(box);
        if (box.clickedButton() != yes) {
            if (st_.run.batch_preparation == cards)
                _notice(QStringLiteral("已取消"));
            return;
        }
    }
    // A box runs its own event loop: the preparation may have been stopped or
    // replaced meanwhile.
    if (st_.run.batch_preparation != cards)
        return;

    bool changed = false;
    QList<QueuedCardPtr> queued;
    for (const PrecheckEntry& e : result.prepared) {
        if (e.index < 0 || std::size_t(e.index) >= cards->size())
            continue;
        const BatchCardPtr& card = (*cards)[std::size_t(e.index)];
        if (e.tracks) {
            const model::CardView stored_card(*card->storage);
            const Json& stored = stored_card.tracks_value();
            if (!card->storage->is_object() || !stored_card.has_tracks() || stored != *e.tracks) {
                model::CardEdit(card->data).set_tracks(*e.tracks);
                Json saved = Json::array();
                if (e.tracks->is_array())
                    for (const Json& t : *e.tracks)
                        saved.push_back(t);
                if (CardWidget* view = card->view()) {
                    view->_apply_scanned_tracks(std::move(saved));
                    view->set_locked(true);
                    quietly([&] { view->check_clips_if_uncovered(); });
                } else {
                    model::CardEdit(*card->storage).set_tracks(std::move(saved));
                }
                changed = true;
            }
        }
        if (e.warning && !e.warning->isEmpty()) {
            st_.run.queue.set_batch_had_failure(true);
            card->set_status(*e.warning, QStringLiteral("#e0a060"));
            ui_log(QStringLiteral("预检：") + _name_with_index(card->data) + QLatin1Char(' ') + *e.warning);
            continue;
        }
        card->set_status(QStringLiteral("待运行"));
        queued.append(card);
    }
    if (changed)
        save_cards();
    _refresh_card_stats();
    if (queued.isEmpty()) {
        _notice(QStringLiteral("批次结束，没有可运行的卡片"));
        return;
    }
    clear_abort();
    st_.run.queue.set_queued_cards(queued);
    st_.run.src_missing_batch = 0;
    _notice(QStringLiteral("队列：%1 个卡片，依次运行").arg(queued.size()));
}

void HalvaneApp::_run_next()
{
    if (st_.run.queue.running_card() || st_.run.queue.has_workers() || !st_.run.queue.batch_mode() ||
        (st_.run.batch_preparation && !st_.run.batch_preparation->empty()))
        return;
    bool stop = false;
    quietly([&] {
        if (is_aborted()) {
            ui_log(QStringLiteral("_run_next: 已要求立即停，不再启动后续卡片"));
            st_.run.queue.clear_queued_cards();
            st_.run.queue.set_batch_mode(false);
            stop = true;
        }
    });
    if (stop) {
        _sync_run_busy();
        return;
    }
    while (st_.run.queue.has_queued_cards()) {
        const QueuedCardPtr card = st_.run.queue.take_next_card();
        if (_launch_card(card))
            return;
        if (!st_.run.queue.batch_mode())
            return;
    }
    // The batch's end writes history entries a full disk kept back, or says
    // they still wait.
    QString history_left;
    quietly([&] {
        if (!history::history_store().retry_kept())
            history_left = history::history_store().kept_notice();
    });
    QString over = batch_over_notice(st_.run.queue.batch_had_failure(), st_.run.queue.full_disks(),
                                     st_.run.queue.records_stop(), st_.run.queue.records_held());
    if (!history_left.isEmpty())
        over += QStringLiteral("　") + history_left;
    _notice(over);
    st_.run.queue.end_batch();
    _sync_run_busy();
    _set_global_locked(false);
    _stop_run_clock();
    quietly([this] { _trim_materialized_cards(); });
    _start_pending_batch();
}

// ---------------- the run clock ----------------

void HalvaneApp::_start_run_clock()
{
    quietly([this] {
        if (!st_.run.queue.start_clock(run_now()))
            return;
        if (!st_.run.run_timer) {
            st_.run.run_timer = new QTimer(this);
            st_.run.run_timer->setInterval(1000);
            connect(st_.run.run_timer, &QTimer::timeout, this, guarded_slot("_tick_run_clock", [this] { _tick_run_clock(); }));
        }
        st_.run.run_timer->start();
    });
}

void HalvaneApp::_tick_run_clock()
{
    quietly([this] {
        if (!st_.run.queue.clock_running() || !lbl_notice)
            return;
        if (const std::optional<QString> text = st_.run.queue.clock_text(run_now()))
            lbl_notice->setText(*text);
    });
}

void HalvaneApp::_stop_run_clock()
{
    quietly([this] {
        st_.run.queue.stop_clock();
        if (st_.run.run_timer)
            st_.run.run_timer->stop();
    });
}

// ---------------- the run of one card ----------------

namespace {
// How long a one-card run waits for its folder scan before it goes on with
// the card's stored tracks.
constexpr int SINGLE_SCAN_TIME_OUT_MS = 60000;
}  // namespace

void HalvaneApp::_end_single_preparation(const std::shared_ptr<SinglePreparation>& preparation)
{
    if (!preparation || st_.run.single_preparation != preparation)
        return;
    st_.run.single_preparation.reset();
    if (!st_.run.queue.running_card())
        _start_pending_batch();
}

std::shared_ptr<SingleCard> HalvaneApp::_single_card(CardWidget* editor)
{
    CardListItem* item = nullptr;
    for (CardListItem* it : std::as_const(st_.list.items))
        if (it->editor() == editor) {
            item = it;
            break;
        }
    const CardPtr record = editor->card();
    return std::make_shared<SingleCard>(*record, record, resolve_out_root(*record, st_.list.current_group), editor,
                                        item);
}

void HalvaneApp::run_one(QWidget* widget)
{
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return;
    // The editor hands over its card: from here on the run works on the
    // record, its output root resolved once, and shows on the editor.
    const std::shared_ptr<SingleCard> one = _single_card(w);
    const model::CardView card(*one->storage);
    ui_log(QStringLiteral("run_one: ") + (card.has_product() ? str_of(card.product_value()) : QStringLiteral("?")) +
           QStringLiteral(" 点击"));
    if (_is_busy()) {
        _run_info(QStringLiteral("忙"), QStringLiteral("已有卡片在准备或运行，先停止或等它完成"));
        // A card that a run holds stays locked.
        if (!st_.run.queue.holds(w))
            one->set_locked(false);
        return;
    }
    quietly([] { clear_abort(); });
    st_.run.queue.reset_counts();

    // The token stands from here on, so that a timed run falling due while a
    // folder box below is open finds the window busy and waits for this card.
    auto preparation = std::make_shared<SinglePreparation>();
    preparation->widget = w;
    preparation->id = w;
    preparation->card = one;
    st_.run.single_preparation = preparation;
    bool ok = _check_out_dir_alive(one->output_root);
    if (!ok) {
        ui_log(QStringLiteral("run_one: 产出目录不可用，中止"));
    } else {
        ok = !one->gone() && _check_src_dir_alive(w);
        if (!ok)
            ui_log(QStringLiteral("run_one: 素材目录不存在，中止（防空跑）"));
    }
    if (!ok) {
        if (st_.run.single_preparation == preparation)
            one->set_locked(false);
        _end_single_preparation(preparation);
        return;
    }
    // Stopped while a folder box was open: Stop has released the card.
    if (one->gone() || st_.run.single_preparation != preparation) {
        _end_single_preparation(preparation);
        return;
    }
    _proceed_run_one(w);
}

void HalvaneApp::_proceed_run_one(QWidget* widget)
{
    const std::shared_ptr<SinglePreparation> preparation = st_.run.single_preparation;
    if (!preparation || !preparation->card || !preparation->is(widget))
        return;
    const std::shared_ptr<SingleCard> one = preparation->card;
    const QString root = value_text(model::CardView(*one->storage).src_dir_value());
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        _proceed_run_one_after_scan(widget, std::nullopt);
        return;
    }
    one->set_status(QStringLiteral("扫描素材中..."), QStringLiteral("#e0a060"));
    // The card's exclusions go along, as in the batch pre-check and the
    // editor's own rescan: excluded clips stay out of the tracks and the estimate.
    QSet<QString> excluded;
    quietly([&] { excluded = mix::card_excluded_paths(*one->storage); });
    // The wait ends once, by whichever comes first: the scan's answer, its
    // time-out (the stored tracks go on) or the editor closed (the
    // preparation ends). Stop ends the preparation and with it the wait.
    auto settle = [this, preparation]() -> bool {
        if (!preparation || st_.run.single_preparation != preparation || preparation->scan_over)
            return false;
        preparation->scan_over = true;
        QObject::disconnect(preparation->editor_gone);
        return true;
    };
    // Queued: the preparation ends after the editor's removal, not inside it.
    preparation->editor_gone = connect(
        widget, &QObject::destroyed, this,
        [this, settle, preparation] {
            if (settle())
                _end_single_preparation(preparation);
        },
        Qt::QueuedConnection);
    _later(SINGLE_SCAN_TIME_OUT_MS, [this, settle, preparation] {
        run_guarded(QStringLiteral("run_one.scan"), [&] {
            if (!settle())
                return;
            if (preparation->card->gone()) {
                _end_single_preparation(preparation);
                return;
            }
            preparation->card->set_status(QStringLiteral("扫描超时，用已有轨道继续"), QStringLiteral("#e0a060"));
            _proceed_run_one_after_scan(preparation->widget.data(), std::nullopt);
        });
    });
    auto scan = seams.scan;
    _thread_back<std::optional<Json>>(
        [root, excluded, scan] {
            // A failed scan goes on with the stored tracks, as a timed-out one.
            std::optional<Json> tracks;
            quietly([&] { tracks = scan ? scan(root, excluded) : mix::scan_product_tracks(root, excluded); });
            return tracks;
        },
        [this, settle, preparation](std::optional<std::optional<Json>> tracks) {
            if (!settle())
                return;
            if (preparation->card->gone()) {
                _end_single_preparation(preparation);
                return;
            }
            _proceed_run_one_after_scan(preparation->widget.data(), tracks ? *tracks : std::nullopt);
        });
}

void HalvaneApp::_proceed_run_one_after_scan(QWidget* widget, const std::optional<Json>& tracks)
{
    const std::shared_ptr<SinglePreparation> preparation = st_.run.single_preparation;
    if (!preparation || !preparation->card || !preparation->is(widget))
        return;
    try {
        _validate_single_card(preparation->card, tracks, preparation);
    } catch (...) {
        _end_single_preparation(preparation);
        throw;
    }
    _end_single_preparation(preparation);
}

void HalvaneApp::_validate_single_card(const std::shared_ptr<SingleCard>& one, const std::optional<Json>& tracks,
                                       const std::shared_ptr<SinglePreparation>& preparation)
{
    QPointer<CardWidget> w = one ? one->editor : nullptr;
    bool listed = false;
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets))
        listed = listed || (e && e.data() == w.data());
    if (!w || !listed)
        return;
    quietly([&] { one->set_status(QStringLiteral("待跑")); });
    quietly([&] { one->set_locked(false); });
    // The fresh scan goes into the editor's rows, the rows into the record.
    if (tracks && tracks->is_array() && !tracks->empty() && w->rescan_auto(*tracks))
        quietly([&] { w->check_clips_if_uncovered(); });
    w->get_params();
    // The record itself, held by the run, so that it outlives an editor
    // closed while a box below is open.
    Json& data = *one->storage;

    const model::CardView card(data);
    if (const std::optional<RunBlock> block = tracks_block(data)) {
        _run_info(block->title, block->text, block->warning);
        if (block->unconfirmed_copies && !one->gone()) {
            one->set_status(QStringLiteral("有复制轨来源待确认，请确认后再运行"), QStringLiteral("#e0a060"));
            one->set_locked(false);
        }
        return;
    }
    if (one->gone())
        return;
    if (one->output_root.isEmpty()) {
        // Which folder: a card of the dedup block writes only to the block's own.
        const bool block_root = mix::text_of(card.dedup_mode_value()) == QLatin1String("final");
        _run_info(QStringLiteral("提示"),
                  QStringLiteral("先选输出目录") +
                      (block_root ? QStringLiteral("：去重版块的卡都出到版块底部的「产出目录」，那里还没选")
                                  : QStringLiteral("：这张卡的产出目录和底部的「输出目录」都还没选")));
        return;
    }
    const std::optional<CardEstimate> est = _calc_estimate(w);
    if (est && !est->ok) {
        if (est->avail.is_zero() && est->from_run) {
            // What the last run learned: said, and the operator decides.
            SoftMessageBox box(this);
            box.setWindowTitle(QStringLiteral("出不了新的"));
            box.setIcon(QMessageBox::Question);
            box.setText(run_verdict_question(*est));
            QPushButton* go = box.addButton(QStringLiteral("继续运行"), QMessageBox::AcceptRole);
            QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            box.setDefaultButton(cancel);
            box.setEscapeButton(cancel);
            _run_box(box);
            if (box.clickedButton() != go)
                return;
            ui_log(QStringLiteral("手动跑：上次运行的结果（%1），用户选择继续").arg(textform::strip(est->why)));
        } else if (est->avail.is_zero()) {
            _run_info(QStringLiteral("出不了片"), zero_case_text(*est), true);
            return;
        } else {
            SoftMessageBox box(this);
            box.setWindowTitle(QStringLiteral("素材不足"));
            box.setIcon(QMessageBox::Question);
            box.setTextFormat(Qt::RichText);
            box.setText(QStringLiteral("<b>目标 %1 条，当前素材可能出不满</b>").arg(est->target));
            box.setInformativeText(
                QStringLiteral("本次会按当前产出目录实际能新增的成片收尾：能出多少就出多少，不会复用这个目录里已经出过的排列凑数。\n"
                               "（换到别的产出目录时，排列记录各自独立，可以重新出。）\n\n要现在继续跑吗？"));
            QPushButton* go = box.addButton(QStringLiteral("继续运行"), QMessageBox::AcceptRole);
            QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            box.setDefaultButton(go);
            box.setEscapeButton(cancel);
            _run_box(box);
            if (box.clickedButton() != go)
                return;
            ui_log(QStringLiteral("手动跑：目标 %1，用户选择继续（按实际可新增收尾）").arg(est->target));
        }
    }
    const Json& mode = card.dedup_mode_value();
    if (const std::optional<RunBlock> block = border_block(data)) {
        _run_info(block->title, block->text, block->warning);
        return;
    }
    ui_log(QStringLiteral("run_one: 准备启动 worker (count=") + str_of(card.count_value()) +
           QStringLiteral(", mode=") + str_of(mode) + QStringLiteral(")"));
    if (!one->gone() && st_.run.single_preparation == preparation) {
        // The run's working copy: the record as it stands when it starts.
        one->data = data;
        _launch_card(one);
    }
}

}  // namespace ovx

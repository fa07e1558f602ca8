// Runs: the run of all cards with its pre-check, the waiting timed batches,
// the batch plan and run queue, the run clock, and the run of one card.
//
// All run control is on the UI thread. A batch's preparation is known by its
// token, compared by identity: the very list of its cards
// (batch_preparation); every later step of it (the background result, the
// answer of a box) first tests that its token is still the window's, and Stop
// ends it by dropping the token. The preparation of a card run alone, its
// rules and those of every start are session/run's (card_prep.h,
// card_checks.h); this part draws and asks.
#include "ui/app/app.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "config/abort.h"
#include "history/history_store.h"
#include "session/cards/card_names.h"
#include "session/cards/out_root.h"
#include "session/launch_args.h"
#include "session/run/batch_plan.h"
#include "session/run/card_end.h"
#include "session/run/run_errors.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"
#include "engine/model/card.h"

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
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
    const AskingBox open(st_.run, &box);
    return box.exec();
}

HalvaneApp::AskingBox::AskingBox(RunState& run, QDialog* box) : run_(run), box_(box)
{
    // A box before a run: a timed plan that goes first closes it unanswered.
    if (run_.queue.asking())
        run_.asking_boxes.append(box_);
}

HalvaneApp::AskingBox::~AskingBox()
{
    run_.asking_boxes.removeAll(box_);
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
    return st_.run.queue.occupied();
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
        if (CardEditorFace* face = card_face(candidate)) {
            // The editor's values, read once through its face.
            source = face->face_params();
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
    for (const BatchCardPtr& c : *cards) {
        // The music as the launch will read it; one it cannot read fails
        // the card's launch with its own words.
        Json music;
        quietly([&] { music = card_music(c->data, st_.run.global_dedup_params); });
        inputs.push_back({c->data, c->output_root, std::move(music)});
    }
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
    std::vector<model::CardRecordPtr> stored;
    stored.reserve(cards->size());
    for (const BatchCardPtr& c : *cards)
        stored.push_back(c->storage);
    const BatchPlan plan = plan_batch(result, stored, st_.run.queue.batch_silent());
    // The boxes come before any card of the batch runs: a timed plan that
    // falls due while one is open goes first.
    if (plan.stop_text) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("缺广审图，已中止"));
        box.setText(*plan.stop_text);
        box.setStandardButtons(QMessageBox::Ok);
        const QuestionScope asking(st_.run.queue);
        _run_box(box);
        return;
    }
    if (plan.question) {
        const QuestionScope asking(st_.run.queue);
        SoftMessageBox box(this);
        box.setWindowTitle(QStringLiteral("预检"));
        box.setText(*plan.question);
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
    for (const BatchPlan::Step& step : plan.steps) {
        const BatchCardPtr& card = (*cards)[std::size_t(step.index)];
        if (step.tracks) {
            model::CardEdit(card->data).set_tracks(*step.tracks);
            Json saved = Json::array();
            if (step.tracks->is_array())
                for (const Json& t : *step.tracks)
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
        if (step.skip) {
            st_.run.queue.set_batch_had_failure(true);
            card->set_status(*step.skip, QStringLiteral("#e0a060"));
            ui_log(QStringLiteral("预检：") + _name_with_index(card->data) + QLatin1Char(' ') + *step.skip);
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
        const quint64 batch = st_.run.queue.batch_number();
        const QueuedCardPtr card = st_.run.queue.take_next_card();
        if (_launch_card(card))
            return;
        // A plan due while the card's question was open took the window's
        // runs: its batch goes on from its own check, never from here.
        if (!st_.run.queue.batch_mode() || st_.run.queue.batch_number() != batch)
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
                                     st_.run.queue.records_stop(), st_.run.queue.records_held(),
                                     st_.run.queue.went_without());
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
    // The editor hands over its card: from here on the run works on the
    // record, its output root resolved once, and shows on the editor. The
    // preparation is session/run/card_prep.h's.
    if (auto* w = qobject_cast<CardWidget*>(widget))
        prep_->request(_single_card(w));
}

}  // namespace ovx

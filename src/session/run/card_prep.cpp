// The preparation of a card run alone.
#include "session/run/card_prep.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "config/abort.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/model/card.h"
#include "session/run/run_texts.h"

#include <utility>

namespace ovx {

// The token of one preparation: made anew for every request.
struct CardPrep::Prep {
    QueuedCardPtr card;
    // Its folder scan is over (answered, timed out or its editor gone), and
    // the watch on the editor's end while it runs.
    bool scan_over = false;
    QMetaObject::Connection editor_gone;
};

CardPrep::CardPrep(RunQueue& queue, CardRun& road, PrepHost& host, QObject* parent)
    : QObject(parent), queue_(queue), road_(road), host_(host)
{
}

CardPrep::~CardPrep()
{
    if (current_)
        QObject::disconnect(current_->editor_gone);
}

QueuedCardPtr CardPrep::card() const
{
    return current_ ? current_->card : nullptr;
}

RunQuestion verdict_question(const CardEstimate& est)
{
    return RunQuestion{QStringLiteral("出不了新的"), run_verdict_question(est), {}, false, false};
}

RunQuestion shortfall_question(long long target)
{
    return RunQuestion{
        QStringLiteral("素材不足"), QStringLiteral("<b>目标 %1 条，当前素材可能出不满</b>").arg(target),
        QStringLiteral("本次会按当前产出目录实际能新增的成片收尾：能出多少就出多少，不会复用这个目录里已经出过的排列凑数。\n"
                       "（换到别的产出目录时，排列记录各自独立，可以重新出。）\n\n要现在继续跑吗？"),
        true, true};
}

// ---------------- request ----------------

CardPrep::PrepPtr CardPrep::begin(const QueuedCardPtr& card)
{
    auto p = std::make_shared<Prep>();
    p->card = card;
    current_ = p;
    queue_.set_preparing(true);
    return p;
}

void CardPrep::request(const QueuedCardPtr& card)
{
    if (!card)
        return;
    const model::CardView view(*card->storage);
    ui_log(QStringLiteral("run_one: ") + (view.has_product() ? str_of(view.product_value()) : QStringLiteral("?")) +
           QStringLiteral(" 点击"));
    if (queue_.occupied()) {
        host_.refusal(RunBlock{QStringLiteral("忙"), QStringLiteral("已有卡片在准备或运行，先停止或等它完成")});
        // A card that a run holds stays locked.
        if (!queue_.holds(card->view_object()))
            card->set_locked(false);
        return;
    }
    quietly([] { clear_abort(); });
    queue_.reset_counts();

    // The token stands from here on: another request finds the window busy.
    // The folder checks may open boxes, before any run: a timed plan falling
    // due meanwhile goes first (run_queue.h).
    const PrepPtr p = begin(card);
    bool ok;
    {
        QuestionScope asking(queue_);
        ok = host_.output_usable(card->output_root);
    }
    if (!ok) {
        ui_log(QStringLiteral("run_one: 产出目录不可用，中止"));
    } else {
        QuestionScope asking(queue_);
        ok = !card->gone() && host_.source_usable(*card);
        if (!ok)
            ui_log(QStringLiteral("run_one: 素材目录不存在，中止（防空跑）"));
    }
    if (!ok) {
        if (current_ == p)
            card->set_locked(false);
        end(p);
        return;
    }
    // Stopped while a folder box was open: Stop has released the card.
    if (card->gone() || current_ != p) {
        end(p);
        return;
    }
    scan(p);
}

// ---------------- scan ----------------

void CardPrep::scan(const PrepPtr& p)
{
    const SourceCheck src = source_check(*p->card->storage);
    if (!src.reachable) {
        after_scan(p, std::nullopt);
        return;
    }
    p->card->set_status(QStringLiteral("扫描素材中..."), QStringLiteral("#e0a060"));
    // The card's exclusions go along, as in the batch pre-check and the
    // editor's own rescan: excluded clips stay out of the tracks and the estimate.
    QSet<QString> excluded;
    quietly([&] { excluded = mix::card_excluded_paths(*p->card->storage); });
    // The wait ends once, by whichever comes first: the scan's answer, its
    // time-out (the stored tracks go on) or the editor closed (the
    // preparation ends). Stop ends the preparation and with it the wait.
    auto settle = [this, p]() -> bool {
        if (current_ != p || p->scan_over)
            return false;
        p->scan_over = true;
        QObject::disconnect(p->editor_gone);
        return true;
    };
    // Queued: the preparation ends after the editor's removal, not inside it.
    if (QObject* editor = p->card->view_object())
        p->editor_gone = connect(
            editor, &QObject::destroyed, this,
            [this, settle, p] {
                if (settle())
                    end(p);
            },
            Qt::QueuedConnection);
    host_.later(scan_time_out_ms, [this, settle, p] {
        run_guarded(QStringLiteral("run_one.scan"), [&] {
            if (!settle())
                return;
            if (p->card->gone()) {
                end(p);
                return;
            }
            p->card->set_status(QStringLiteral("扫描超时，用已有轨道继续"), QStringLiteral("#e0a060"));
            after_scan(p, std::nullopt);
        });
    });
    host_.scan(src.path, excluded, [this, settle, p](std::optional<Json> tracks) {
        if (!settle())
            return;
        if (p->card->gone()) {
            end(p);
            return;
        }
        after_scan(p, tracks);
    });
}

void CardPrep::after_scan(const PrepPtr& p, const std::optional<Json>& tracks)
{
    if (!p || current_ != p)
        return;
    try {
        validate(p, tracks);
    } catch (...) {
        end(p);
        throw;
    }
    end(p);
}

void CardPrep::validate_now(const QueuedCardPtr& card, const std::optional<Json>& tracks)
{
    if (!card || preparing())
        return;
    after_scan(begin(card), tracks);
}

// ---------------- validate ----------------

void CardPrep::refuse(const PrepPtr& p, const RunBlock& box)
{
    end(p);
    host_.refusal(box);
}

bool CardPrep::ask(const PrepPtr& p, const RunQuestion& q)
{
    bool go;
    {
        QuestionScope asking(queue_);
        go = host_.question(q);
    }
    // A box runs its own event loop: Stop, or a timed plan that went first,
    // may have ended the preparation meanwhile.
    return go && current_ == p && !p->card->gone();
}

void CardPrep::validate(const PrepPtr& p, const std::optional<Json>& tracks)
{
    QueuedCard& one = *p->card;
    if (one.gone() || !host_.editor_held(one))
        return;
    quietly([&] { one.set_status(QStringLiteral("待跑")); });
    quietly([&] { one.set_locked(false); });
    // The editor's values, read once: the fresh scan goes into its rows, the
    // rows into the card's record, and the estimate of the card as it is now.
    const std::optional<CardEstimate> est = host_.read_editor(one, tracks);
    if (current_ != p || one.gone())
        return;
    // The record itself, held by the run, so that it outlives an editor
    // closed while a box below is open.
    Json& data = *one.storage;
    const model::CardView card(data);

    if (const std::optional<RunBlock> block = tracks_block(data)) {
        if (block->unconfirmed_copies) {
            one.set_status(QStringLiteral("有复制轨来源待确认，请确认后再运行"), QStringLiteral("#e0a060"));
            one.set_locked(false);
        }
        refuse(p, *block);
        return;
    }
    if (const std::optional<RunBlock> block = root_block(data, one.output_root)) {
        refuse(p, *block);
        return;
    }
    // Before the capacity questions: a card that cannot run without its
    // picture is refused at once, not after the operator said to go on.
    if (const std::optional<RunBlock> block = border_block(data)) {
        refuse(p, *block);
        return;
    }
    if (est && !est->ok) {
        if (est->avail.is_zero() && est->from_run) {
            // What the last run learned: said, and the operator decides.
            if (!ask(p, verdict_question(*est)))
                return;
            ui_log(QStringLiteral("手动跑：上次运行的结果（%1），用户选择继续").arg(textform::strip(est->why)));
        } else if (est->avail.is_zero()) {
            refuse(p, RunBlock{QStringLiteral("出不了片"), zero_case_text(*est), true});
            return;
        } else {
            if (!ask(p, shortfall_question(est->target)))
                return;
            ui_log(QStringLiteral("手动跑：目标 %1，用户选择继续（按实际可新增收尾）").arg(est->target));
        }
    }
    ui_log(QStringLiteral("run_one: 准备启动 worker (count=") + str_of(card.count_value()) +
           QStringLiteral(", mode=") + str_of(card.dedup_mode_value()) + QStringLiteral(")"));
    if (!one.gone() && current_ == p) {
        // The run's working copy: the record as it stands when it starts.
        one.data = data;
        road_.launch(p->card);
    }
}

// ---------------- end ----------------

void CardPrep::end(const PrepPtr& p)
{
    if (!p || current_ != p)
        return;
    QObject::disconnect(p->editor_gone);
    current_.reset();
    queue_.set_preparing(false);
    // A timed batch that arrived during the preparation starts now; one that
    // finds the card launched waits for its run's end.
    if (!queue_.running_card())
        host_.start_pending();
}

QueuedCardPtr CardPrep::drop()
{
    if (!current_)
        return nullptr;
    const PrepPtr p = std::exchange(current_, nullptr);
    QObject::disconnect(p->editor_gone);
    queue_.set_preparing(false);
    return p->card;
}

}  // namespace ovx

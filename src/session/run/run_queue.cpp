// The run side's widget-free state: the batch in hand, waiting timed batches, counts, clock.
#include "session/run/run_queue.h"

#include "common/text_forms.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "session/run/run_texts.h"

namespace ovx {

namespace {

QString repr_opt(const std::optional<QString>& s)
{
    return s ? textform::repr(*s) : QStringLiteral("None");
}

}  // namespace

// ---- the batch in hand ----

QueuedCardPtr RunQueue::take_next_card()
{
    return cards_.isEmpty() ? QueuedCardPtr() : cards_.takeFirst();
}

bool RunQueue::holds(const QObject* editor) const
{
    if (!editor)
        return false;
    if (running_.shows_on(editor))
        return true;
    for (const QueuedCardPtr& c : cards_)
        if (c->view_object() == editor)
            return true;
    return false;
}

void RunQueue::begin_batch(bool had_failure)
{
    batch_mode_ = true;
    batch_silent_ = auto_silent_;
    batch_had_failure_ = had_failure;
}

void RunQueue::end_batch()
{
    batch_mode_ = false;
    batch_silent_ = false;
}

// ---- the end of a card's run ----

void RunQueue::release(const RunCard& card)
{
    if (running_ == card)
        running_ = RunCard();
}

void RunQueue::card_end_filed(bool workers_left)
{
    if (batch_mode_)
        Q_EMIT next_card_due();
    else if (!workers_left)
        Q_EMIT run_over();
}

// ---- waiting batches ----

PendingBatch pending_batch_of(const std::optional<QString>& scope, const std::optional<QString>& group,
                              const std::optional<QString>& block)
{
    auto v = [](const std::optional<QString>& s) { return s ? Json(u8(*s)) : Json(nullptr); };
    return Json{{"scope", v(scope)}, {"group", v(group)}, {"block", v(block)}};
}

std::optional<QString> pending_value(const PendingBatch& p, const char* key)
{
    const Json& v = member(p, key);
    if (v.is_null())
        return std::nullopt;
    return mix::text_of(v);
}

std::optional<QString> pending_scope(const PendingBatch& p)
{
    if (p.is_object() && p.contains("scope"))
        return pending_value(p, "scope");
    const std::optional<QString> mode = pending_value(p, "mode");
    if (!mode || mode->isEmpty())
        return std::nullopt;
    return mode;
}

std::optional<int> RunQueue::offer_timed(const std::optional<QString>& scope, const std::optional<QString>& group,
                                         const std::optional<QString>& block)
{
    if (timed_.size() >= PENDING_MAX) {
        ui_log(QStringLiteral("run_all: 定时批次排队已满 5 个，丢弃本次（scope=%1 group=%2）")
                   .arg(repr_opt(scope), repr_opt(group)));
        return std::nullopt;
    }
    timed_.append(pending_batch_of(scope, group, block));
    ui_log(QStringLiteral("run_all: 定时批次排队（当前批还在跑，结束后自动开始；队列 %1 个）").arg(timed_.size()));
    return int(timed_.size());
}

std::optional<PendingBatch> RunQueue::take_timed()
{
    if (timed_.isEmpty())
        return std::nullopt;
    PendingBatch entry = timed_.takeFirst();
    ui_log(QStringLiteral("run_all: 开始排队中的定时批次 group=%1（还剩 %2 个等待）")
               .arg(repr_of(member(entry, "group")))
               .arg(timed_.size()));
    return entry;
}

void RunQueue::cancel_timed()
{
    if (timed_.isEmpty())
        return;
    ui_log(QStringLiteral("stop_all: 取消 %1 个排队中的定时批次").arg(timed_.size()));
    timed_.clear();
}

// ---- counts ----

void RunQueue::reset_counts()
{
    ok_ = 0;
    failed_ = 0;
    Q_EMIT counts_changed();
}

void RunQueue::count_ok(int outputs)
{
    ok_ += outputs;
    Q_EMIT counts_changed();
}

void RunQueue::count_failure(int n)
{
    failed_ += n;
    Q_EMIT counts_changed();
}

// ---- clock ----

bool RunQueue::start_clock(double now)
{
    if (t0_ != 0.0)
        return false;
    t0_ = now;
    last_status_.clear();
    return true;
}

void RunQueue::stop_clock()
{
    t0_ = 0.0;
}

std::optional<QString> RunQueue::clock_text(double now) const
{
    if (t0_ == 0.0)
        return std::nullopt;
    return run_clock_text(now, t0_, last_status_);
}

}  // namespace ovx

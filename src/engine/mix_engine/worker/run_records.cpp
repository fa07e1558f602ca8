// The batch's records: a combination record, use count or overlay use that
// cannot be written is kept and tried again (after each output, at the end of
// the batch, and for combination records through the publication journal at
// the next start); meanwhile the batch makes no further output: it stops for
// its records (a BatchStop like any other cause), and its end says why.
#include "common/threads.h"
#include "engine/dedup_engine/variation/overlays.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"

namespace ovx::mix {

std::optional<RecordTrouble> MixWorker::record_trouble() const
{
    std::lock_guard lk(trouble_mu_);
    if (end_stop_.kind != BatchStop::Kind::records_unwritable)
        return std::nullopt;
    return records_trouble(end_stop_);
}

std::optional<RecordTrouble> retry_kept_records(const QString& last_file)
{
    RecordTrouble why;
    if (!combo_history().finish_batch(&why))
        return why;
    if (used_store().save_trouble()) {
        used_store().save_within(0.0);
        used_store().wait_used_flushed(2.0);
        if (const auto t = used_store().save_trouble())
            return record_trouble_of(used_store().paths().used_file, t->first, t->second);
    }
    if (!last_file.isEmpty())
        return probe_records_folder(last_file);
    return std::nullopt;
}

void MixWorker::stop_for_records(RunState& st)
{
    std::optional<RecordTrouble> why;
    {
        std::lock_guard lk(st.prog_lock);
        why = st.record_trouble;
    }
    if (why)
        stop_batch(st, records_stop(*why), false);  // records_failed said it
}

void MixWorker::records_failed(RunState& st, const RecordTrouble& why)
{
    const QString line = QStringLiteral("⚠ ") + record_trouble_text(why);
    bool first;
    {
        std::lock_guard lk(st.prog_lock);
        first = !st.record_trouble;
        st.record_trouble = why;
        if (first)
            st.records_said = line;
    }
    if (first)
        Q_EMIT status(line);
}

bool MixWorker::retry_records(RunState& st)
{
    std::optional<RecordTrouble> last;
    {
        std::lock_guard lk(st.prog_lock);
        last = st.record_trouble;
    }
    RecordTrouble why;
    bool ok = combo_history().retry_pending(&why);
    if (ok && ov_save_due_.load()) {
        QString err;
        int e = 0;
        if (save_ov_used(ov_used_, &err, &e))
            ov_save_due_.store(false);
        else {
            ok = false;
            why = record_trouble_of(OV_USED_FILE(), e, err);
        }
    }
    if (ok && opt_.record_use && used_store().save_trouble()) {
        // The use counts are written by their own saver: ask it now and wait
        // for its answer.
        used_store().save_within(0.0);
        used_store().wait_used_flushed(2.0);
        if (const auto t = used_store().save_trouble()) {
            ok = false;
            why = record_trouble_of(used_store().paths().used_file, t->first, t->second);
        }
    }
    // Nothing was left to write (the journal refused a publication, which
    // was then dropped): the folder that refused it takes a small write now,
    // or the trouble stands.
    if (ok && last)
        if (const std::optional<RecordTrouble> still = probe_records_folder(last->path)) {
            ok = false;
            why = *still;
        }
    std::lock_guard lk(st.prog_lock);
    if (ok)
        st.record_trouble.reset();
    else
        st.record_trouble = why;
    return ok;
}

bool MixWorker::records_writable(RunState& st)
{
    {
        std::lock_guard lk(st.prog_lock);
        if (!st.record_trouble)
            return true;
    }
    return retry_records(st);
}

void MixWorker::save_overlay_uses(RunState& st, bool changed)
{
    if (!changed && !ov_save_due_.load())
        return;
    QString err;
    int e = 0;
    bool ok = false;
    quietly([&] { ok = save_ov_used(ov_used_, &err, &e); });
    ov_save_due_.store(!ok);
    if (!ok)
        records_failed(st, record_trouble_of(OV_USED_FILE(), e, err));
}

void MixWorker::end_records(RunState& st)
{
    RecordTrouble why;
    bool ok = combo_history().finish_batch(&why);
    if (ok && ov_save_due_.load()) {
        QString err;
        int e = 0;
        if (save_ov_used(ov_used_, &err, &e)) {
            ov_save_due_.store(false);
        } else {
            ok = false;
            why = record_trouble_of(OV_USED_FILE(), e, err);
        }
    }
    if (ok && opt_.record_use) {
        // The batch's last uses were handed to their saver at the start of the
        // end (flush_pending); its answer is in by now, or within moments.
        used_store().wait_used_flushed(2.0);
        if (const auto t = used_store().save_trouble()) {
            ok = false;
            why = record_trouble_of(used_store().paths().used_file, t->first, t->second);
        }
    }
    std::optional<RecordTrouble> left;
    {
        std::lock_guard lk(st.prog_lock);
        if (ok)
            st.record_trouble.reset();
        else
            st.record_trouble = why;
        left = st.record_trouble;
    }
    // Records left waiting are the batch's end, whatever else stopped it; a
    // batch that stopped for its records whose records went in since still
    // says why it stopped, and that nothing was lost.
    BatchStop end = st.stop;
    if (left)
        end = records_stop(*left);
    else if (end.kind == BatchStop::Kind::records_unwritable)
        end.waiting = false;
    if (end != st.stop) {
        st.stop = end;
        Q_EMIT batch_stopped(end);
    }
    {
        std::lock_guard lk(trouble_mu_);
        end_stop_ = end;
    }
    if (end.kind == BatchStop::Kind::records_unwritable) {
        // Said once: again only when the end has news (the records went in
        // since, or another file refused them).
        const QString line = QStringLiteral("⚠ ") + record_trouble_text(records_trouble(end));
        bool news;
        {
            std::lock_guard lk(st.prog_lock);
            news = line != st.records_said;
            st.records_said = line;
        }
        if (news)
            Q_EMIT status(line);
    }
}

}  // namespace ovx::mix

// One output of a batch: its number and name, its stage folder inside the
// output folder, its music, the join, the verification, the publication under
// its final name and its records. A failure fails this output only; the stage
// folder goes on every way out.
#include "common/casefold.h"
#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/abort.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/engine_globals.h"
#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "engine/mix_engine/join/qing_params.h"
#include "engine/mix_engine/join/stage_dirs.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"
#include "engine/naming/publish.h"
#include "platform/outside_file.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <thread>

namespace ovx::mix {

namespace {

// "[%H:%M:%S] 出片失败 <step>: <name>", and " — <reason>" when there is one.
void log_output_failure(const QString& step, const QString& name, const QString& reason)
{
    QString line = QStringLiteral("[%1] 出片失败 %2: %3")
                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), step, name);
    if (!reason.isEmpty())
        line += QStringLiteral(" — ") + reason;
    dedup_error_log(line);
}

}  // namespace

void clean_failed(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    for (int i = 0; i < 4; ++i) {
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0 || ::unlink(p.constData()) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) == 0) {
        std::printf("[清理] 删不掉半成品：%s\n", p.constData());
        std::fflush(stdout);
    }
}

JobResult MixWorker::process_one_wrapped(RunState& st, const Combo& combo, int idx)
{
    const JobResult failed{false, QString(), combo};
    JobSlots::JobEnd before;
    const auto give_up = [this] { return canceled_.load() || write_stopped_.load(); };
    if (!st.sem->acquire_in_turn(idx, std::chrono::milliseconds(500), give_up, &before))
        return failed;
    SlotHold slot(*st.sem, std::move(before));
    JobResult r = [&] {
        while (!pause_evt_.wait(std::chrono::hours(1))) {
        }
        if (give_up())
            return failed;
        if (!records_writable(st))
            return failed;  // no join for an output that could not be recorded
        return process_one(st, combo, slot);
    }();
    // Booked after the job whose slot this one took; the job that takes this
    // one's slot waits until the pool has this result in its queue.
    slot.after_the_job_before();
    r.handed_over = slot.pass_end_on();
    return r;
}

Json MixWorker::join_params(const RunState& st) const
{
    if (st.final_dedup)
        return st.mode_params;
    if (compress()) {
        // A plain re-encode to one format: no variation, no border picture.
        Json p = clean_qing_params(dedup::DEFAULT_PARAMS());
        p["encoder"] = "auto";
        p["_compress"] = true;
        p["border_enable"] = false;
        p["overlays"] = Json::array();
        return p;
    }
    return Json();
}

void MixWorker::report_bad_file(RunState& st, const QString& path, const QString& reason,
                                const std::optional<platform::FileStamp>& judged, bool announce)
{
    // Written while its join read it: held back, no verdict on the file.
    if (reason == BAD_CLIP_GROWING) {
        hold_back(st, path);
        return;
    }
    bool first;
    {
        std::lock_guard lk(st.prog_lock);
        first = add_excluded(platform::path_key(path));
        if (first)
            st.bad_clips.append({path, reason});
    }
    if (!first)
        return;
    // The failure log keeps the whole path; the status names the file.
    dedup_error_log(QStringLiteral("[%1] 素材排除: %2 — %3")
                        .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), path, reason));
    if (announce)
        Q_EMIT status(QStringLiteral("⚠ 素材已排除：%1（%2）").arg(QFileInfo(path).fileName(), reason));
    // Outside the lock: the card editor's callback runs on this job's thread.
    if (opt_.on_bad_file)
        opt_.on_bad_file(path, reason, judged);
}

bool MixWorker::holds_left_out(const Combo& combo) const
{
    const QSet<QString> out = excluded();
    return std::any_of(combo.cbegin(), combo.cend(), [&](const QString& c) { return out.contains(platform::path_key(c)); });
}

JobResult MixWorker::process_one(RunState& st, const Combo& combo, SlotHold& slot)
{
    const JobResult failed{false, QString(), combo};
    const JobResult tried_and_failed{false, QString(), combo, true};
    QString step = QStringLiteral("命名");
    QString name;
    QString stage_dir;
    struct StageRemoval {
        const QString& dir;
        ~StageRemoval()
        {
            if (!dir.isEmpty())
                drop_stage_dir(dir);
        }
    } removal{stage_dir};

    try {
        // A clip left out since the round drew this combination: it is not
        // made, and the refill draws in its place.
        if (holds_left_out(combo))
            return failed;
        long long seq;
        {
            std::lock_guard lk(st.prog_lock);
            seq = ++out_seq_;
        }
        name = QStringLiteral("%1_%2.mp4").arg(opt_.batch_tag).arg(seq, 4, 10, QLatin1Char('0'));
        if (opt_.name_fn) {
            const QString given = opt_.name_fn(combo);
            if (!given.isEmpty())
                name = given;
        }
        const QString requested = QDir(output_dir_).filePath(name);
        if (is_aborted() || write_stopped_.load())
            return failed;

        step = QStringLiteral("暂存");
        stage_dir = make_stage_dir(output_dir_);
        const QString staged = stage_dir + QLatin1Char('/') + name;

        step = QStringLiteral("配乐");
        JoinCall call;
        call.bgm = music_for_output(st);

        step = QStringLiteral("拼接");
        call.clips = combo;
        call.output_path = staged;
        call.dedup_params = join_params(st);
        call.on_bad_file = [this, &st](const QString& p, const QString& why, const auto& judged) {
            report_bad_file(st, p, why, judged);
        };
        call.allow_prep = !_only_same_now();
        call.out_bitrate = out_bitrate_;
        call.ov_used = st.final_dedup ? &ov_used_ : nullptr;
        bool joined;
        std::optional<WriteFailure> write_failed;
        {
            // The slot bounds the joins alone: this output's checks and its
            // publication run beside the next output's join.
            struct JoinEnd {
                SlotHold& slot;
                ~JoinEnd() { slot.give_back(); }
            } join_end{slot};
            // A disk that refused a write stops the joins still to come
            // before this slot goes to the next one.
            try {
                joined = seams_.media.join(call);
            } catch (const std::system_error& e) {
                if (!stopped() && stops_batch(e.code().value()))
                    write_stopped_.store(true);
                throw;
            }
            write_failed = write_failure_take();
            if (!joined && write_failed)
                write_stopped_.store(true);
        }
        const std::optional<InputFailure> input_failed = input_failure_take();
        const QString note = copy_note_take();
        const std::optional<RateShortfall> low = rate_shortfall_take();
        const std::optional<LengthShortfall> short_out = length_shortfall_take();
        const std::optional<TrackDrift> drift = track_drift_take();
        if (!note.isEmpty())
            Q_EMIT status(note);
        if (!joined) {
            clean_failed(staged);
            if (is_aborted())
                return failed;
            JobResult r = tried_and_failed;
            if (write_failed) {
                // The disk, not the clips: no join starts after this one
                // (stopped above; the booking names the cause and ends the
                // batch).
                r.write_failure = write_failed;
                log_output_failure(QStringLiteral("写入"), name,
                                   QString::fromStdString(std::generic_category().message(write_failed->err)) + QStringLiteral("：") +
                                       write_failed->path);
            } else if (holds_left_out(combo)) {
                // Refused for a clip this join or another one left out: nothing
                // was made, so no output failed; the card's end names the clip.
                return failed;
            } else if (low && low->first_bps > 0) {
                // Dropped by the rate floor: the one place the operator can read why.
                r.low_rate_bps = std::max(low->first_bps, low->best_bps);
                OutputTally one{1, 1, r.low_rate_bps};
                QString why = below_floor_text(one);
                if (low->best_bps > 0)
                    why += QStringLiteral("（原始 %1 kbps，补码率重编码后 %2 kbps），已丢弃")
                               .arg(std::llround(double(low->first_bps) / 1000.0))
                               .arg(std::llround(double(low->best_bps) / 1000.0));
                else
                    why += QStringLiteral("，补码率重编码失败，已丢弃");
                log_output_failure(QStringLiteral("码率"), name, why);
            } else if (short_out) {
                log_output_failure(QStringLiteral("时长"), name,
                                   QStringLiteral("成片只有 %1 秒，素材合计 %2 秒，已丢弃")
                                       .arg(textform::fixed(short_out->out_s, 2), textform::fixed(short_out->want_s, 2)));
            } else if (input_failed) {
                // An input other than the clips: the card's end names it.
                r.input_fault = input_fault_of(st, call, *input_failed);
                if (r.input_fault)
                    log_output_failure(step, name, input_fault_text(*r.input_fault));
            } else if (drift) {
                // Where the tracks start is said only when they start apart.
                const QString starts =
                    std::fabs(drift->picture_start_s - drift->sound_start_s) > 0.0005
                        ? QStringLiteral("画面从 %1 秒起、声音从 %2 秒起，")
                              .arg(textform::fixed(drift->picture_start_s, 3), textform::fixed(drift->sound_start_s, 3))
                        : QString();
                log_output_failure(QStringLiteral("音画"), name,
                                   QStringLiteral("成片%5画面 %1 秒、声音 %2 秒（应为 %3 / %4 秒），音画对不上，已丢弃")
                                       .arg(textform::fixed(drift->picture_s, 2), textform::fixed(drift->sound_s, 2),
                                            textform::fixed(drift->want_picture_s, 2),
                                            textform::fixed(drift->want_sound_s, 2), starts));
            }
            return r;
        }

        step = QStringLiteral("校验");
        if (const auto heads = st.heads) {
            std::unique_lock lk(heads->mu);
            heads->cv.wait(lk, [&] { return heads->done; });
        }
        if (!seams_.media.verify_output(staged, combo.value(0))) {
            clean_failed(staged);
            // A Stop ends the check's own run: the output was not found wanting.
            if (stopped())
                return failed;
            log_output_failure(step, name, QStringLiteral("成片不完整"));
            return tried_and_failed;
        }

        step = QStringLiteral("发布");
        slot.after_the_job_before();  // published after the output whose slot this one took
        Json round_id;
        {
            std::lock_guard lk(st.prog_lock);
            if (cancel_evt_.is_set() || canceled_.load() || is_aborted())
                return failed;  // stopped: the made output is dropped with its stage folder
            round_id = member(st.round_state, "round");
        }
        if (!round_id.is_null())
            require_int(round_id, "round");  // a record that cannot be written fails before publishing
        // No output without its record: while records cannot be written the
        // made output is dropped with its stage folder.
        if (!records_writable(st))
            return failed;
        RecordTrouble why;
        const std::optional<long long> ticket = combo_history().begin_publication(
            combo, RecordMeta{output_dir_, base_name(requested), round_id, round_key_}, staged, &why);
        if (!ticket) {
            records_failed(st, why);
            return failed;
        }
        struct Unpublished {
            long long ticket;
            bool published = false;
            ~Unpublished()
            {
                if (!published)
                    quietly([this] { combo_history().publication_dropped(ticket); });
            }
        } unpublished{*ticket};
        if (!naming::publish_output(staged, requested)) {
            std::lock_guard lk(st.prog_lock);
            st.name_skips << base_name(requested);
            return failed;
        }
        unpublished.published = true;
        if (seams_.after_publish)
            seams_.after_publish(requested);

        // Published: whatever follows, the output stands and is this job's result.
        step = QStringLiteral("记录");
        {
            std::lock_guard lk(st.prog_lock);
            st.round_used.insert(combo);
            st.dir_recorded.insert(combo);
            st.used_names.insert(fold_case(name));
        }
        // In the day file before the worker books it, outside the lock so that
        // the other jobs go on meanwhile; one that fails is kept (and the
        // journal has it) and the batch makes no further output.
        if (!combo_history().publication_done(*ticket, &why))
            records_failed(st, why);
        save_overlay_uses(st, dedup::ov_take_dirty());
        return JobResult{true, requested, combo};
    } catch (const InputFaultError& e) {
        if (!stopped()) {
            log_output_failure(step, name, input_fault_text(e.fault));
            JobResult r = tried_and_failed;
            r.input_fault = e.fault;
            return r;
        }
    } catch (const std::system_error& e) {
        // A stage folder, a scratch folder or a publication the disk refused.
        if (!stopped()) {
            log_output_failure(step, name, QString::fromUtf8(e.what()));
            if (stops_batch(e.code().value())) {
                write_stopped_.store(true);
                JobResult r = tried_and_failed;
                QString path;
                if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
                    path = QFile::decodeName(QByteArray::fromStdString(fe->path1().string()));
                // Read before this output's stage folder goes.
                r.write_failure = write_failure_at(e.code().value(), path.isEmpty() ? output_dir_ : path);
                return r;
            }
        }
    } catch (const std::exception& e) {
        if (!stopped())
            log_output_failure(step, name, QString::fromUtf8(e.what()));
    } catch (...) {
        if (!stopped())
            log_output_failure(step, name, QString());
    }
    return stopped() ? failed : tried_and_failed;
}

}  // namespace ovx::mix

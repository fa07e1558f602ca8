#pragma once
// The batch worker of one card run. The window builds one per run on the UI
// thread, connects its signals and starts it; the batch then runs on the
// worker's own thread and on a pool of job threads. Stop (force_cancel) ends it
// at once with its ffmpeg children; the exclusion filter and the refill bring
// the card's exclusions and newly copied clips into a running batch.
//
// Signal names: the list of published outputs goes out on `batch_finished`,
// since QThread's own finished() (no arguments, emitted when the thread has
// ended) keeps its name; the window takes the result from batch_finished or
// error and acts on the card only on finished().

#include "common/json.h"
#include "engine/mix_engine/generator/combo_generator.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/record_trouble.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "engine/mix_engine/worker/event_flag.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "engine/mix_engine/worker/run_seams.h"
#include "engine/mix_engine/worker/worker_args.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ovx::mix {

struct RunState;
struct JobResult;
class SlotHold;

// How long a new clip's size must hold still before a refill admits it.
inline constexpr std::chrono::milliseconds REFILL_SETTLE{1500};

class MixWorker : public QThread {
    Q_OBJECT

public:
    MixWorker(Json tracks, long long count, QString output_dir, MixWorkerOptions opt = {}, QObject* parent = nullptr);
    ~MixWorker() override;

    // ---- cancellation (any thread; the window's Stop calls force_cancel) ----
    // Soft: the batch stops taking new work; running joins finish and are discarded.
    void cancel();
    // Sets the abort flag, the cancel event and flag and the pause gate, kills
    // every registered child process with its tree on this thread, then leaves
    // a daemon reaper that kills again while any is left. Returns at once.
    // Catches nothing: a failed step leaves the later ones undone (the window's
    // Stop catches it); a reaper that cannot start throws std::runtime_error.
    void force_cancel();
    // The reaper's turns: stop when count() is 0, else kill() and pause; at most
    // `turns` turns. Returns how many kill passes it made.
    static int _reap(const std::function<int()>& count, const std::function<void()>& kill, int turns = 10,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(200));

    // ---- exclusions and the copy-join test ----
    // The tracks without the excluded clips (by path key, or by bare file name
    // exactly), each a copy with "count" recomputed; the tracks themselves,
    // untouched, when nothing is excluded. Null counts as an empty list.
    Json _drop_excluded(Json tracks) const;
    // Copy-join mode: no compression and the direct mode ("" or "direct").
    bool _only_same_now() const;

    // ---- refill (the worker's thread, between pool passes) ----
    // One fresh track {name, path, clips, count} per existing source folder of
    // the current tracks, excluded clips dropped.
    Json _scan_refill_sources() const;
    // The current tracks refreshed from a scan, in their order, reduced to
    // their picks. A clip new to the worker is admitted only when its size is
    // the same, above 0, before and after one REFILL_SETTLE wait for all of them.
    Json _refresh_refill_tracks(const Json& scanned) const;

    // ---- state (read by the run, its jobs and tests) ----
    const Json& tracks() const { return tracks_; }
    long long count() const { return count_; }
    const QString& output_dir() const { return output_dir_; }
    const QString& card_uid() const { return card_uid_; }
    const QString& round_key() const { return round_key_; }
    const QString& round_adopt_key() const { return round_adopt_key_; }
    long long parallel() const { return parallel_; }
    const Json& out_bitrate() const { return out_bitrate_; }
    // The card's signature cache; after a copy-join run, as the stream-copy
    // check left it (the window applies it to the card once the thread ended).
    const Json& param_cache() const { return param_cache_; }
    const QString& dedup_mode() const { return dedup_mode_; }
    const QString& src_dir() const { return src_dir_; }
    bool auto_mode() const { return auto_mode_; }
    bool compress() const { return compress_.load(); }
    // The run's switch to re-encoding (before the job pool starts).
    void set_compress(bool on) { compress_.store(on); }
    QSet<QString> excluded() const;
    // A clip a job found unusable (its path key); true when it was not yet excluded.
    bool add_excluded(const QString& key);
    bool canceled() const { return canceled_.load(); }
    bool finish_emitted() const { return finish_emitted_.load(); }
    const EventFlag& cancel_evt() const { return cancel_evt_; }
    const EventFlag& pause_evt() const { return pause_evt_; }
    long long out_seq() const { return out_seq_; }
    const Json& ov_used() const { return ov_used_; }
    // Today's use maps of the run: per track (tid text -> use map) when the
    // card and every track have an identity, else none; and the flat map.
    const std::optional<Json>& track_used_map() const { return track_used_map_; }
    const Json& used_live_flat() const { return used_live_flat_; }
    // Jobs allowed at once: the run's job count less the slots the load guard held back.
    long long cur_parallel() const { return cur_parallel_; }
    // Set before the run's result goes out (batch_finished or error): why some
    // of the batch's records (combination records, use counts, overlay uses)
    // could not be written; none when every one was. It is the batch's
    // records stop (batch_stopped), as its end left it.
    std::optional<RecordTrouble> record_trouble() const;

    // What the run asks of the media tools and of the machine; members left
    // empty use the real ones. Set before start().
    void set_seams(RunSeams seams) { seams_ = std::move(seams); }

Q_SIGNALS:
    // Published outputs so far (at most target), and the target.
    void progress(int done, int target);
    void status(const QString& line);
    // After each output that failed: the batch's running tally.
    void outputs_failed(const ovx::mix::OutputTally& tally);
    // At the start, once per input it could not hold: the whole batch goes
    // without it (its status line says so as it happens; the end names it).
    void went_without(const ovx::mix::WentWithout& lost);
    // The batch stops before its target for this cause (batch_stop.h),
    // before its result: once, and a records stop once more at the end when
    // what it left changed (its records went in, or records left waiting
    // take the place of another cause).
    void batch_stopped(const ovx::mix::BatchStop& stop);
    // The batch made outputs and its output folder now holds every
    // combination the card's clips allow (the records of its round and
    // folder): the next batch into that folder can make none. Before its
    // result, at most once; not for a batch that stopped for a cause.
    void folder_used_up();
    // The outputs this batch published; emitted at most once.
    void batch_finished(const QStringList& outputs);
    void error(const QString& reason);
    void spec_report(const ovx::Json& report);

protected:
    // The batch: preflight, set-up, rounds, job passes with refill rounds and
    // the end of the batch, inside one failure frame; exactly one of
    // batch_finished and error goes out.
    void run() override;

private:
    // ---- the run's phases (run*.cpp), sharing one RunState ----
    // Each preflight phase answers false when it stopped the run early (its
    // status and error already sent).
    void run_steps(RunState& st);
    void run_start(RunState& st);
    bool check_per_track(RunState& st);
    bool check_whole_batch(RunState& st);
    void batch_setup(RunState& st);
    // The files the plan names once for all outputs, held (held_inputs.h);
    // false when the batch cannot go on without its picture.
    bool hold_inputs(RunState& st);
    void open_rounds(RunState& st);
    void fix_parallel(RunState& st);
    void pool_setup(RunState& st);
    void run_passes(RunState& st);
    void run_one_pass(RunState& st);
    void book(RunState& st, const JobResult& r, bool guard_disk);
    // Ends the batch for `stop` (the first cause only): its status line
    // (unless the caller has its own), the cause to the card, and no further
    // output.
    void stop_batch(RunState& st, BatchStop stop, bool announce = true);
    // The cause of a write that no output can get past.
    BatchStop write_stop(const WriteFailure& f) const;
    void book_uses(RunState& st, const Combo& combo);
    void load_guard(RunState& st);
    // ---- the batch's records ----
    // True when the batch's records can be written: nothing is kept back, or
    // what was kept went in now. A job asks before its join and before it
    // publishes; the worker after each output.
    bool records_writable(RunState& st);
    bool retry_records(RunState& st);
    // A write of a record failed: the batch stops making outputs; said once.
    void records_failed(RunState& st, const RecordTrouble& why);
    // The records still cannot be written: the batch stops for them.
    void stop_for_records(RunState& st);
    // The overlay uses after a publication (and again while a save failed).
    void save_overlay_uses(RunState& st, bool changed);
    void end_records(RunState& st);
    void start_scratch_upkeep(RunState& st);
    // A refill round; true when it left combinations for another pass.
    bool refill_round(RunState& st);
    void begin_new_round(RunState& st);
    // Every combination of the clips is in one of the `made` sets or has its
    // output's name taken in the folder (`st.used_names`), and the clips allow
    // any at all.
    bool all_made(const RunState& st, const std::vector<const ComboSet*>& made) const;
    // The batch stops as used up.
    void note_used_up(RunState& st);
    // At the end of a batch that made outputs: folder_used_up when nothing is left.
    void note_folder_full(RunState& st);
    void end_of_batch(RunState& st);
    // Starts the decode check of the batch's first two outputs (at most) on a
    // thread of its own, once; end_of_batch reports it.
    void start_smoke(RunState& st);
    void failure_report(RunState& st, const QString& message);
    void final_step(RunState& st);
    void report_slow_finish();

    // ---- the combination source and one output ----
    std::vector<Combo> gen(RunState& st, long long n);
    JobResult process_one_wrapped(RunState& st, const Combo& combo, int idx);
    // Gives `slot` back as soon as the output's join has ended; publishes after
    // the job whose slot it took.
    JobResult process_one(RunState& st, const Combo& combo, SlotHold& slot);
    // Excludes the clip for the rest of the batch, once: logs it, names it in
    // a status line (unless `announce` is false: the caller has its own) and
    // tells the card.
    // `judged`: the file as it was when it was found unusable.
    void report_bad_file(RunState& st, const QString& path, const QString& reason,
                         const std::optional<platform::FileStamp>& judged, bool announce = true);
    // A clip of the combination has been left out during this batch.
    bool holds_left_out(const Combo& combo) const;
    // Clips of the tracks that a process holds open for writing are held back
    // from this run (growing.cpp); called at its start.
    void hold_back_growing(RunState& st);
    // Keeps a clip still being written out of the rest of the run, once:
    // logs it, names it in a status line and in went_without; the card makes
    // no exclusion of it.
    void hold_back(RunState& st, const QString& path);
    // A Stop (force_cancel, or the process-wide abort flag): the runs of that
    // moment were killed, and what they left is no failure of the output.
    bool stopped() const;
    // A clip in two failed combinations and in no published output is
    // decoded alone; a damaged one is reported bad and named.
    void suspect_clips(RunState& st, const Combo& combo);
    Json join_params(const RunState& st) const;
    // The output's music from the batch's held record; throws InputFaultError
    // when the batch started with music and none can be had for this output.
    Json music_for_output(const RunState& st) const;
    // The input other than the clips that failed an output's join, as the
    // card names it; none for a clip (the clips' own checks name those).
    std::optional<InputFault> input_fault_of(const RunState& st, const JoinCall& call,
                                             const InputFailure& failure) const;

    // The arguments as given; the normalised ones are the members below.
    MixWorkerOptions opt_;
    Json tracks_;
    const long long count_;
    const QString output_dir_;
    const QString card_uid_;
    const QString round_key_;
    const QString round_adopt_key_;
    const long long parallel_;
    const Json out_bitrate_;
    Json param_cache_;
    const QString dedup_mode_;
    const QString src_dir_;
    const bool auto_mode_;
    std::atomic<bool> compress_;

    mutable std::mutex excluded_mu_;  // jobs add while the run may read
    QSet<QString> excluded_;

    // Cancel state: one way only, never reset.
    EventFlag pause_evt_{true};
    EventFlag cancel_evt_{false};
    std::atomic<bool> canceled_{false};
    std::atomic<bool> finish_emitted_{false};
    // A job's write failed on a disk that takes no further output: no join
    // starts any more; outputs joined before are still published.
    std::atomic<bool> write_stopped_{false};

    Json ov_used_;             // today's overlay uses, loaded once per batch
    std::atomic<bool> ov_save_due_{false};  // a save of them failed: tried again
    mutable std::mutex trouble_mu_;
    BatchStop end_stop_;  // the run's stop as its end left it (record_trouble())
    long long out_seq_ = 0;    // under the run's progress lock
    ComboPlans combo_plans_;   // filled by the combination source
    LeadState lead_state_;     // carried from one combination batch to the next

    // Set by the run's start (the worker's thread only).
    std::optional<Json> track_used_map_;
    Json used_live_flat_ = Json::object();
    long long cur_parallel_ = 0;

    RunSeams seams_;
};

// Outside a batch (a batch of all cards before its next card): what earlier
// batches had to keep of their combination records and use counts is
// written now, and the folder of `last_file` (the file whose write stopped
// the last batch) takes a small write. None when nothing is left waiting,
// else why it still cannot be written.
std::optional<RecordTrouble> retry_kept_records(const QString& last_file = {});

}  // namespace ovx::mix

#pragma once
// The state one batch run shares between its phases (run*.cpp) and its jobs:
// the batch's mode and target, its round sets, the job pool's counters and
// locks. Made on the worker's thread at the start of run() and dropped with it.
//
// Who touches what while a pass of jobs runs: the jobs change round_used,
// dir_recorded, used_names and name_skips (and the worker's output number)
// only while holding prog_lock; the worker's thread alone changes results,
// round_tried, done_count (under prog_lock) and the guards' counters. Between
// two passes no job runs and the worker's thread owns everything.

#include "common/json.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/record_trouble.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "engine/mix_engine/worker/event_flag.h"
#include "engine/mix_engine/worker/held_inputs.h"
#include "engine/mix_engine/worker/load_guard.h"
#include "engine/mix_engine/worker/output_tally.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace ovx::mix {

// What one job hands back: published (with the output's path) or not; a job
// that tried and failed (not one given up for a Stop) says so, with the video
// rate when the output was dropped for being under the floor.
struct JobResult {
    bool ok = false;
    QString out_path;
    Combo combo;
    bool failed = false;
    long long low_rate_bps = 0;
    // The write that failed it, when no further output can be written either.
    std::optional<WriteFailure> write_failure = std::nullopt;
    // The input other than its clips that failed it (its picture, music, an overlay, the encoder).
    std::optional<InputFault> input_fault = std::nullopt;
    // Set by the pool once the result is in its queue: the job that took this
    // one's slot hands its own result over only after that.
    std::shared_ptr<EventFlag> handed_over = nullptr;
};

// A counting semaphore for the joins of a pass. A slot given back goes to a
// waiting acquire() (the worker holding a slot back under load) before any
// job: otherwise the job threads, which go straight on to their next job,
// would take every slot first and keep the worker from booking anything until
// the pass has run out of jobs. Among the jobs, a free slot goes to the one
// earliest in the pass: more job threads wait than there are slots (an
// output's checks run beside the next join), and outputs still start in the
// order of the pass's combinations.
//
// A job gives its slot back when its join ends and its output is not yet
// checked or published. The slot carries the end of that job along: the job
// that takes it publishes and hands back its result only after that one has,
// so outputs are published and booked in the order their slots passed on, as
// when a slot was given back only at the end of its job.
class JobSlots {
public:
    // Set when the job that gave a slot back has ended; empty for a slot no job gave back.
    using JobEnd = std::shared_ptr<const EventFlag>;

    explicit JobSlots(long long n) : free_(std::size_t(std::max(0LL, n))) {}
    // Waits for a slot in the job's `turn` (its place in the pass), asking
    // `give_up` after every `poll` without one; false when it gave up. The
    // end of the slot's last job goes to `before`.
    template <class GiveUp>
    bool acquire_in_turn(long long turn, std::chrono::milliseconds poll, GiveUp give_up, JobEnd* before)
    {
        std::unique_lock lk(mu_);
        const auto mine = waiting_.insert(turn);
        for (;;) {
            if (cv_.wait_for(lk, poll,
                             [&] { return !free_.empty() && holders_back_ == 0 && waiting_.begin() == mine; })) {
                waiting_.erase(mine);
                *before = std::move(free_.front());
                free_.pop_front();
                const bool more = !free_.empty() && !waiting_.empty();
                lk.unlock();
                if (more)
                    cv_.notify_all();  // the next turn may take the next free slot
                return true;
            }
            if (give_up()) {
                waiting_.erase(mine);
                lk.unlock();
                cv_.notify_all();  // a later turn may be first now
                return false;
            }
        }
    }
    // The worker holding a slot back: it keeps the slot's job end for the job
    // that gets the slot when release() gives it back.
    void acquire()
    {
        std::unique_lock lk(mu_);
        ++holders_back_;
        cv_.wait(lk, [this] { return !free_.empty(); });
        --holders_back_;
        held_.push_back(std::move(free_.front()));
        free_.pop_front();
        const bool more = !free_.empty();
        lk.unlock();
        if (more)
            cv_.notify_all();
    }
    // A job's slot with its end, or (no end) the slot the worker held back last.
    void release(JobEnd end = {})
    {
        {
            std::lock_guard lk(mu_);
            if (!end && !held_.empty()) {
                end = std::move(held_.back());
                held_.pop_back();
            }
            free_.push_back(std::move(end));
        }
        // All: a waiting acquire() must hear of it, whoever else waits.
        cv_.notify_all();
    }
    // Jobs waiting for their turn now.
    std::size_t waiting() const
    {
        std::lock_guard lk(mu_);
        return waiting_.size();
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<JobEnd> free_;           // one per free slot
    std::vector<JobEnd> held_;          // the slots the worker holds back
    int holders_back_ = 0;              // acquire() calls waiting
    std::multiset<long long> waiting_;  // turns of the jobs waiting
};

// One job's slot: given back once, when its join has ended or at the latest
// when the job ends; the job's end is told to whoever takes the slot next.
class SlotHold {
public:
    SlotHold(JobSlots& slots, JobSlots::JobEnd before)
        : slots_(slots), before_(std::move(before)), end_(std::make_shared<EventFlag>())
    {
    }
    ~SlotHold()
    {
        give_back();
        if (!end_passed_)
            end_->set();
    }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    void give_back()
    {
        if (held_) {
            held_ = false;
            slots_.release(end_);
        }
    }
    // The job's end, for the caller to set once the job's result is handed
    // over (not when this hold goes).
    std::shared_ptr<EventFlag> pass_end_on()
    {
        end_passed_ = true;
        return end_;
    }
    // Waits until the job whose slot this one took has ended.
    void after_the_job_before() const
    {
        if (before_)
            while (!before_->wait(std::chrono::hours(1))) {
            }
    }

private:
    JobSlots& slots_;
    const JobSlots::JobEnd before_;
    const std::shared_ptr<EventFlag> end_;
    bool held_ = true;
    bool end_passed_ = false;
};

// A one-shot timer on a daemon thread of its own. Its action runs after
// `delay` unless cancel() came first; once cancel() has returned the action
// neither runs nor is still running, so it may safely touch its owner.
class OneShotTimer {
public:
    // Empty when the thread could not be started.
    static std::shared_ptr<OneShotTimer> start(const QString& name, std::chrono::milliseconds delay,
                                               std::function<void()> action);
    void cancel();

private:
    std::mutex mu_;  // held while the action runs
    std::condition_variable cv_;
    bool cancelled_ = false;
};

inline constexpr std::chrono::milliseconds SLOW_FINISH_AFTER{60000};

// A decode run on a thread of its own while the batch goes on (the check of
// its first outputs, the heads of its first clips); only this struct is
// shared with that thread.
struct SmokeRun {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<QString> paths;  // the samples, in the order of the results
    std::vector<int> bad;        // positions in `paths` that failed
};

struct RunState {
    // ---- result (17.101) ----
    QStringList results;  // published outputs, in booking order
    std::shared_ptr<OneShotTimer> finish_guard;

    // ---- preflight values of the copy-join road ----
    bool only_same = false;
    Json analysis;          // CardAnalysis
    Json ok_clips;          // clip -> matches the card's standard
    Json cand;              // candidate tracks: joinable clips only
    long long same_n = 0, total = 0;
    long long can = 0;      // outputs the candidate tracks can make

    // ---- batch set-up ----
    QString dedup;
    Json mode_params = Json::object();  // its files held, once hold_inputs ran
    // The files the plan names once for all outputs, held at the start; the
    // music record (its file held, or its folder) every output takes.
    std::shared_ptr<HeldInputs> held;
    Json music;
    long long target = 0;
    Json round_state;  // null: no round
    ComboSet round_used, dir_recorded, round_tried, blocked_base;
    // Combinations of the folder that are of the round as well: in round_used
    // already, so dir_recorded takes them in only when a new round needs the
    // folder's set on its own.
    std::vector<Combo> dir_in_round;
    QSet<QString> used_names;  // case-folded names taken in the output folder
    bool dir_new = false, dir_emptied = false, dir_ok = true, new_round_done = false;
    std::vector<Combo> combos;  // the next pass's combinations

    // ---- job pool ----
    long long parallel = 1;  // the batch's job count, fixed once
    bool final_dedup = false;
    QSet<QString> fill_set;
    long long done_count = 0;
    OutputTally tally;  // failed outputs, booked by the worker's thread
    QHash<QString, int> input_fails;  // failed outputs per input that failed them (the tally keeps the most)
    int floor_streak = 0;  // booked outputs in a row dropped under the rate floor
    BatchStop stop;        // why the batch stopped before its target; set once
    // Clips of failed outputs (not those dropped for their rate): how many
    // failed combinations held each, the clips seen in a published output,
    // and the clips already decoded to find the damaged one.
    QHash<QString, int> clip_fails;
    QSet<QString> clips_ok, clips_checked;
    std::mutex prog_lock;
    // Clips this batch found unusable and excluded (path, reason), in the
    // order found; under prog_lock. The end of a short batch names them.
    QList<QPair<QString, QString>> bad_clips;
    // Clips held back because they were still being written, in the order
    // met; under prog_lock. No exclusions: the end of a short batch names them.
    QList<WentWithout> held_back;
    QStringList name_skips;
    // Why the batch's records cannot be written now (under prog_lock): while
    // it stands the batch makes no further output; the kept records are
    // tried again after each output and at the end.
    std::optional<RecordTrouble> record_trouble;
    // The records' line the status said last (under prog_lock): the end says
    // it again only when it changed.
    QString records_said;
    std::unique_ptr<JobSlots> sem;
    LoadGuard guard;
    double cpu_probe = 0.0;  // the last reading of the others' load
    long long refill_rounds = 0;
    double last_tmp_flush = 0.0, last_tmp_cap = 0.0;  // steady seconds
    std::shared_ptr<SmokeRun> smoke;  // started once two outputs are booked
    // The heads of a pass's first clips, decoded on a thread of their own
    // while the pass's first joins run; an output's check waits for it.
    std::shared_ptr<SmokeRun> heads;
};

// Seconds on the steady clock.
double run_clock_s();

// ---- one output's files (run_output.cpp) ----

// Up to 4 tries to remove a file that failed its checks; prints
// "[清理] 删不掉半成品：<path>" when it is still there.
void clean_failed(const QString& path);

}  // namespace ovx::mix

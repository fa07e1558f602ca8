#pragma once
// What the launch and the end of a card's run (card_run.h) ask of the window
// that holds them: its clock, what every worker is handed besides its card,
// the output drive's free space, the window's look while cards run, its
// boxes, and what an end touches besides the card itself (the cards file,
// the run history, the side list's counts, the notice line, the encoder
// chip, the preview and the capacity panel). The window implements it; the
// card's own look is the card's (queued_card.h), so nothing here names an
// editor.

#include "common/json.h"
#include "platform/disks.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "session/launch_args.h"
#include "session/run/card_end.h"
#include "session/run/queued_card.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace ovx {

class RunHost {
public:
    virtual ~RunHost() = default;

    // ---- the clock and what every worker gets ----
    // Seconds since the epoch: the run's stamps, its end and its history.
    virtual double now() = 0;
    // What the window hands every worker besides the card (without the use
    // counts, which are read when the worker is made, and the run's silence,
    // which is the queue's).
    virtual LaunchSettings launch_settings() = 0;
    // Today's flat use counts, a fresh copy.
    virtual Json used_counts() = 0;
    // The worker's question whether new material came since it last asked.
    virtual std::function<bool()> new_materials() = 0;
    // Free bytes of the drive that holds `folder`; none: cannot be told.
    virtual std::optional<quint64> disk_free(const QString& folder) = 0;
    // The mount point of the drive that holds `folder` (the disk's identity).
    virtual QString disk_of(const QString& folder) = 0;
    // Files the drive that holds `folder` may still take; none: cannot be told.
    virtual std::optional<quint64> files_free(const QString& folder)
    {
        const std::optional<std::uint64_t> n = platform::files_free(folder);
        return n ? std::optional<quint64>(*n) : std::nullopt;
    }
    // Writes what earlier cards had to keep of their records (combination
    // records, use counts) and tries the folder of `last_file`, whose write
    // stopped the last card; none when nothing is left waiting, else why it
    // still cannot be written.
    virtual std::optional<mix::RecordTrouble> retry_records(const QString& last_file) = 0;
    // A worker for the card, not yet started.
    virtual mix::MixWorker* make_worker(Json tracks, long long count, QString output_dir,
                                        mix::MixWorkerOptions opt) = 0;

    // ---- the window while cards run ----
    virtual void set_global_locked(bool locked) = 0;
    virtual void start_clock() = 0;
    virtual void stop_clock() = 0;
    // The running card or the listed workers changed.
    virtual void busy_changed() = 0;

    // ---- the boxes ----
    // The output drive, or the program folder's, is too full for the card
    // ("磁盘空间不足").
    virtual void disk_full_box(const QString& text) = 0;
    // The output drive is nearly full: true to run the card anyway ("磁盘空间偏紧").
    virtual bool disk_tight_go(const QString& text) = 0;
    // The end box of a card run alone that made nothing ("一条都没出") or
    // stopped before its target (a full disk); with `box.open_folder` the
    // operator may open the card's output root.
    virtual void zero_output_box(const EndBox& box, const QueuedCard& card) = 0;

    // ---- what an end touches besides the card ----
    virtual void save_cards() = 0;
    // Files the run's history entry; a warning for the notice line when it
    // could not be written (it is kept and written later), else none.
    virtual std::optional<QString> add_history(const QString& key, const Json& entry) = 0;
    // The side list's counts of done and failed cards.
    virtual void card_stats_changed() = 0;
    virtual void notice(const QString& text) = 0;
    // A card run alone has ended: the encoder chip reads its state anew and
    // the encoder's events of the run are taken.
    virtual void encoder_after_run() = 0;
    // The preview shows the card anew when it is the selected card.
    virtual void preview_if_selected(const QueuedCard& card) = 0;
    // Today's counts changed: the capacity panel shows them.
    virtual void estimate_changed() = 0;
    // Why the card can make nothing now, by the capacity estimate (empty:
    // no reason, or it still can).
    virtual QString zero_output_why(const QueuedCard& card) = 0;
};

}  // namespace ovx

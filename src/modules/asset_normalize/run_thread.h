#pragma once
// The batch thread of the normalisation: one object per batch of folders and
// clips, re-encoded to the standard in place (a normalisation batch, with a
// target per folder) or turned and written below an export root (a rotation
// batch). The run probes every clip first and sets aside those that cannot be
// converted, converts one reference clip per target alone (warm-up), then the
// rest on up to three workers, reports every clip, and stops a batch that
// keeps failing or runs out of disk space. Stop ends every running encoder at
// once with its process group.
//
// Signals are emitted on the batch thread; finished_all comes last, exactly
// once, after lowq_count and badskip are set.

#include "engine/normalize/ref_fps.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/batch_rules.h"
#include "modules/asset_normalize/convert.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace ovx::core {
template <class R>
class CompletionPool;
}

namespace ovx::asset_normalize {

// What a batch calls outside itself; empty members take the real services.
// Tests put fakes in (a converter for the rule tables, the free space, the
// processor count, a fingerprint store of their own, the date).
struct RunSeams {
    std::function<ConvertResult(const QString& src, const ClipInfo& info, bool use_gpu, const QString& ovx_home,
                                const ConvertOptions& opt)>
        convert;
    std::function<std::optional<ClipInfo>(const QString& path, const std::function<bool()>& stop)> probe;
    std::function<bool(const QString& path, const std::function<bool()>& stop)> decode_first_frame;
    std::function<double(const QString& path)> free_gb;
    std::function<int()> cpu_count;
    std::function<QDate()> today;
    normalize::FingerprintStore* fp_store = nullptr;
};

class RunTh : public QThread {
    Q_OBJECT

public:
    struct JobResult {
        QString status;  // "stopped", "unusable", "skipped", or convert_one's
        QString path;
        QString reason;
    };

    // `rotate` null, 0 or "" gives 0; an empty `out_root` means in place;
    // `target_map` maps folder paths to a NormTarget or null.
    RunTh(QStringList targets, bool use_gpu, QString ovx_home, bool skip_standard, const Json& rotate = 0,
          const QString& out_root = {}, bool fill = false, const Json& target_map = nullptr, RunSeams seams = {},
          QObject* parent = nullptr);
    ~RunTh() override;

    // Sets the stop flag first, then ends the encoder of every running job
    // with its process tree. Any thread, any moment, any number of times;
    // returns without waiting.
    void stop();
    bool _stopped() const { return stop_.load(); }

    // The clip's record with the card cache off; a record with a size but no
    // duration whose first frame decodes is marked _recovery_source_stat
    // (mtime ns, size). None once a stop is asked; a stop ends a running probe.
    std::optional<ClipInfo> _probe_for_run(const QString& path);
    QString _owner_of(const QString& f) const;
    std::optional<QString> _outdir_for(const QString& f);
    std::optional<NormTarget> _target_of(const QString& f) const;
    // One clip: left alone (stopped, unusable, already standard) or converted.
    // Throws what convert_one throws.
    JobResult _job(const QString& f, const std::optional<ClipInfo>& info);

    const QStringList targets;
    const QHash<QString, Json> target_map;  // keyed by path key
    std::atomic<bool> use_gpu;
    const QString ovx_home;
    const bool skip_standard;
    const long long rotate;
    const QString out_root;
    const bool fill;

    // Read by the page once finished_all has come.
    std::atomic<int> lowq_count{0};
    std::atomic<int> badskip{0};

    // Written by the batch thread before the conversion pool starts, read by
    // the jobs (and by tests after the end).
    QHash<QString, Json> _ref_map;
    // Target key -> the fingerprints the page recorded for its products
    // (the store's list at the batch's start): a clip holding one is a
    // product of the page.
    QHash<QString, Json> _own_fps;
    std::atomic<bool> _preheating{false};
    Unusable _unusable;
    // Clips the pre-check found cut short with no record to read (media that
    // runs past the file's end, no index): each fails by that name.
    Unusable _cut_copies;
    // Each clip's other names (its hard links the listing met): they get its
    // product too, so that every name holds one clip.
    QHash<QString, QStringList> _twins;

    // Jobs converting right now (tests).
    int running_jobs() const;

Q_SIGNALS:
    void progress(int done, int total, const QString& text);
    void file_done(const QString& path, const QString& status, const QString& reason);
    void finished_all(int ok, int skipped, int failed, bool aborted, double seconds);

protected:
    void run() override;

private:
    struct RunState;
    using ConvPool = core::CompletionPool<JobResult>;

    void run_batch(RunState& s);
    void precheck(RunState& s);
    void warmup(RunState& s);
    void parallel(RunState& s);
    void finish(RunState& s);
    // The free-space rule: true when the batch was stopped for it.
    bool free_space_low(RunState& s);
    void abort_all(RunState& s);

    int cpus() const;
    double free_gb_of(const QString& p) const;
    normalize::FingerprintStore& fps() const;
    ConvertResult convert(const QString& src, const ClipInfo& info, const ConvertOptions& opt);

    RunSeams seams_;
    std::atomic<bool> stop_{false};
    mutable std::mutex plock_;
    std::vector<std::shared_ptr<ProcHolder>> holders_;
    OutDirs outdirs_;
};

}  // namespace ovx::asset_normalize

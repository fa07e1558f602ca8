/*
 * Sets up a batch worker from the card's options and guards the exclusion set that its jobs and
 * the run share. The worker_* helpers normalise the raw options once, and the members built from
 * them are what the accessors hand out.
 */
#include "engine/mix_engine/worker/mix_worker.h"

#include "engine/mix_engine/stores/ov_used.h"

#include <utility>

namespace ovx::mix {

// opt_ is declared first in the class, so it is initialised first and the later initialisers can
// read it; the parameter has been moved from by then.
MixWorker::MixWorker(Json tracks, long long count, QString output_dir, MixWorkerOptions opt, QObject* parent)
    : QThread(parent),
      opt_(std::move(opt)),
      tracks_(std::move(tracks)),
      count_(count),
      output_dir_(std::move(output_dir)),
      card_uid_(worker_text_id(opt_.card_uid)),
      round_key_(worker_text_id(opt_.round_key)),
      round_adopt_key_(worker_text_id(opt_.round_adopt_key)),
      parallel_(worker_parallel(opt_.parallel, platform::cpu_counts())),
      out_bitrate_(worker_out_bitrate(opt_.out_bitrate)),
      param_cache_(worker_param_cache(opt_.param_cache)),
      dedup_mode_(opt_.dedup_mode),
      src_dir_(opt_.src_dir),
      auto_mode_(opt_.auto_mode),
      compress_(opt_.compress),
      excluded_(worker_excluded(opt_.excluded)),
      ov_used_(load_ov_used())
{
}

MixWorker::~MixWorker()
{
    // The window keeps the worker until its thread has ended; a worker dropped
    // earlier waits for its batch rather than leave the thread without its object.
    wait();
}

bool MixWorker::_only_same_now() const
{
    return !compress_.load() && (dedup_mode_.isEmpty() || dedup_mode_ == QStringLiteral("direct"));
}

QSet<QString> MixWorker::excluded() const
{
    std::lock_guard lk(excluded_mu_);
    return excluded_;
}

bool MixWorker::add_excluded(const QString& key)
{
    // Test and insert share one lock, so when two jobs report the same clip only one gets true.
    std::lock_guard lk(excluded_mu_);
    if (excluded_.contains(key))
        return false;
    excluded_.insert(key);
    return true;
}

}  // namespace ovx::mix

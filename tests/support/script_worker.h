#pragma once
// A batch worker whose batch is a test's script, run on the worker's own
// thread: it tells what the script says as the engine tells it.

#include "engine/mix_engine/worker/mix_worker.h"

#include <functional>
#include <utility>

namespace ovx::test {

class ScriptWorker : public mix::MixWorker {
public:
    using Script = std::function<void(ScriptWorker&)>;
    ScriptWorker(Json tracks, long long count, QString out, mix::MixWorkerOptions opt, Script s)
        : MixWorker(std::move(tracks), count, std::move(out), opt), script_(std::move(s)), bad_(opt.on_bad_file)
    {
    }
    // A clip the batch found unusable, told as the engine tells it (with the
    // file as it was judged, when given).
    void emit_bad(const QString& path, const QString& reason,
                  const std::optional<platform::FileStamp>& judged = std::nullopt)
    {
        bad_(path, reason, judged);
    }
    void emit_done(const QStringList& outs) { Q_EMIT batch_finished(outs); }
    void emit_error(const QString& e) { Q_EMIT error(e); }
    void emit_progress(int d, int t) { Q_EMIT progress(d, t); }
    void emit_failed(int failed, int below, qint64 bps) { Q_EMIT outputs_failed(mix::OutputTally{failed, below, bps}); }
    void emit_tally(const mix::OutputTally& t) { Q_EMIT outputs_failed(t); }
    void emit_stopped(const mix::BatchStop& s) { Q_EMIT batch_stopped(s); }
    void emit_went_without(const mix::WentWithout& l) { Q_EMIT went_without(l); }
    void emit_used_up() { Q_EMIT folder_used_up(); }

protected:
    void run() override
    {
        if (script_)
            script_(*this);
    }

private:
    Script script_;
    mix::BadFileFn bad_;
};

}  // namespace ovx::test

#pragma once
// One owner for every media worker thread of the process.
//
// The picker, its zoom window and the preview grid start workers and may be
// destroyed while those still run; a QThread object destroyed while its thread
// runs ends the process. So no window owns a worker: keep_started() takes it
// over (it must have no parent), starts it, and deletes it once its thread has
// finished. Windows hold workers through QPointer only, which clears itself
// when the keeper lets the worker go; signals to a window that is gone are
// dropped by Qt because each connection names the window as its receiver.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace ovx {

// References to started workers, as windows hold them.
using WorkerRefs = QList<QPointer<QThread>>;

// Takes the worker over and starts it; returns it for the caller's reference.
// Call on the UI thread, after connecting the worker's signals.
QThread* keep_started(QThread* worker);

// Kept workers whose thread has not finished yet (UI thread).
int kept_worker_count();

// Waits up to `timeout_ms`, running the event loop, until every kept worker
// has finished and been deleted. True when none is left. For tests and
// benchmarks that must not end while workers run.
bool wait_kept_workers(int timeout_ms);

// Drops the references whose worker is gone (order kept).
void prune_refs(WorkerRefs& refs);

}  // namespace ovx

#include "ui/workers/media_keeper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>
#include <QTimer>

namespace ovx {

namespace {

// Lives on the UI thread for the whole process and is never destroyed: a
// worker still running when the process ends must not be deleted under its
// thread by a destructor at exit.
class Keeper : public QObject {
public:
    QSet<QThread*> kept;
};

Keeper* keeper()
{
    static Keeper* k = new Keeper;
    return k;
}

// `finished` comes while the thread is still winding down; deleting the
// object then would make the UI thread wait for it. So the worker goes only
// once its thread has ended, looked at again every few milliseconds.
void release_when_ended(Keeper* k, QThread* worker)
{
    if (!worker->wait(QDeadlineTimer(0))) {
        QTimer::singleShot(5, k, [k, worker] { release_when_ended(k, worker); });
        return;
    }
    k->kept.remove(worker);
    delete worker;
}

}  // namespace

QThread* keep_started(QThread* worker)
{
    if (!worker)
        return nullptr;
    Keeper* k = keeper();
    worker->setParent(nullptr);
    k->kept.insert(worker);
    QObject::connect(worker, &QThread::finished, k, [k, worker] { release_when_ended(k, worker); });
    worker->start();
    return worker;
}

int kept_worker_count()
{
    return int(keeper()->kept.size());
}

bool wait_kept_workers(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (keeper()->kept.isEmpty())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

void prune_refs(WorkerRefs& refs)
{
    refs.removeIf([](const QPointer<QThread>& w) { return w.isNull(); });
}

}  // namespace ovx

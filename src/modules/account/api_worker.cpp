#include "modules/account/api_worker.h"

#include "common/threads.h"
#include "modules/service/call.h"

#include <atomic>

namespace ovx {

namespace {
std::atomic<int> g_alive{0};
}  // namespace

ApiWorker::ApiWorker(Fn fn, QObject* parent) : QThread(parent), fn_(std::move(fn))
{
    ++g_alive;
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ApiWorker::~ApiWorker()
{
    --g_alive;
}

int ApiWorker::alive()
{
    return g_alive.load();
}

void ApiWorker::cancel()
{
    cancel_->store(true);
}

bool ApiWorker::cancelled() const
{
    return cancel_->load();
}

void ApiWorker::run()
{
    ThreadScope scope(QStringLiteral("ApiWorker"), true);
    const CallCancelScope watch(cancel_);
    bool ok = false;
    QVariant value;
    try {
        value = fn_ ? fn_() : QVariant();
        ok = true;
    } catch (const ServiceError& e) {
        value = QVariant::fromValue(e);
    } catch (const std::exception& e) {
        value = QVariant::fromValue(ServiceError::make(ServiceError::Kind::other, QString::fromUtf8(e.what())));
    } catch (...) {
        value = QVariant::fromValue(ServiceError::make(ServiceError::Kind::other, QStringLiteral("unknown error")));
    }
    Q_EMIT done(ok, value);
}

}  // namespace ovx

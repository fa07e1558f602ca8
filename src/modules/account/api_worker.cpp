#include "modules/account/api_worker.h"

#include "common/threads.h"
#include "modules/account/call.h"

namespace ovx {

ApiWorker::ApiWorker(Fn fn, QObject* parent) : QThread(parent), fn_(std::move(fn))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ApiWorker::run()
{
    ThreadScope scope(QStringLiteral("ApiWorker"), true);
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

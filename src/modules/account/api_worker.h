#pragma once
// One service call on a thread of its own, for windows: the outcome comes back
// once through `done` (delivered queued to the owner's thread), then the
// worker deletes itself. Owners keep it in a QPointer from start() until done
// has arrived, and test the pointer before they look at an old worker.
//
// An owner that stops waiting (its dialog was closed) cancels the worker: the
// service calls the function makes end at once (CallCancelScope), and `done`
// still comes once, with a cancelled ServiceError, to whoever still listens.

#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

namespace ovx {

class ApiWorker : public QThread {
    Q_OBJECT
public:
    // The call with its arguments bound (a closure over them).
    using Fn = std::function<QVariant()>;

    explicit ApiWorker(Fn fn, QObject* parent = nullptr);
    ~ApiWorker() override;
    // Workers made and not yet deleted, in the whole process.
    static int alive();

    // Ends the worker's service calls; returns at once. Any thread.
    void cancel();
    bool cancelled() const;

Q_SIGNALS:
    // ok: the call returned its result; !ok: `value` holds the ServiceError
    // itself (status, reason and body readable), any other failure made one.
    void done(bool ok, const QVariant& value);

protected:
    void run() override;

private:
    Fn fn_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ovx

#pragma once
// The re-download of one result from the address the service kept: one
// thread per download, reporting once through `done`. The body goes through
// "<dest>.part" and one rename (the watch pass's download_result): no proxy,
// http/https only, redirects followed (at most 5, never from https to http),
// TLS verified, 60 s without data is a failure, and a failure or a stop
// leaves no part file and an earlier `dest` as it was.

#include "modules/video_engine/context.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace ovx::feed {

constexpr double kRedlIdleSeconds = 60;

class FetchTh : public QThread {
    Q_OBJECT
public:
    // Made without a parent and not started; deletes itself once finished.
    FetchTh(std::shared_ptr<const GenContext> ctx, QString url, QString out);

    const QString& url() const { return url_; }
    const QString& dest() const { return out_; }
    // Cuts the download short (the program quits); it still reports.
    void stop() { stop_.store(true); }

Q_SIGNALS:
    // ok: `info` is the destination; else the reason.
    void done(bool ok, const QString& info);

protected:
    void run() override;

private:
    std::shared_ptr<const GenContext> ctx_;
    QString url_;
    QString out_;
    std::atomic<bool> stop_{false};
};

}  // namespace ovx::feed

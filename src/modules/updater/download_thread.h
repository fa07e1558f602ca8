#pragma once
// The download of one installer off the UI thread: `tick` while it runs (from
// the download's worker threads too), then exactly one `done`.
//
// Every running download is listed, so that the program's exit path can
// cancel them all (cancel_running_downloads) before it waits for its threads:
// the part files stay for the next start. The thread registers with the
// program's thread registry (not a daemon), so the exit path waits for it.

#include "modules/updater/download.h"

#include <QString>
#include <QThread>

namespace ovx {

class DownloadThread : public QThread {
    Q_OBJECT
public:
    DownloadThread(const QString& url, const QString& dest, qint64 total = 0, const QString& sha = {},
                   QObject* parent = nullptr);
    // Cancels the download and waits for the thread to end.
    ~DownloadThread() override;

    // Sets the cancel flag and returns at once; the download stops at its next
    // check point and reports through `done`.
    void cancel();
    bool cancelled() const { return _cancel.is_set(); }

    const QString _url;
    const QString _dest;
    const qint64 _total;
    const QString _sha;

Q_SIGNALS:
    void tick(qint64 done, qint64 total, double speed);
    void done(bool ok, const QString& message);

protected:
    void run() override;

private:
    CancelEvent _cancel;
};

// Sets the cancel flag of every download that is running; returns how many.
int cancel_running_downloads();

// "下载异常：" and the kind and text of an error that escaped the download.
QString download_error_message(std::exception_ptr error);

}  // namespace ovx

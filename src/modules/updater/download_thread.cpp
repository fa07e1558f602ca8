#include "modules/updater/download_thread.h"

#include "common/text_forms.h"
#include "common/threads.h"

#include <mutex>
#include <set>
#include <system_error>

namespace ovx {

namespace {

std::mutex g_running_mu;
std::set<CancelEvent*> g_running;

}  // namespace

DownloadThread::DownloadThread(const QString& url, const QString& dest, qint64 total, const QString& sha,
                               QObject* parent)
    : QThread(parent), _url(url), _dest(dest), _total(total), _sha(sha)
{
}

DownloadThread::~DownloadThread()
{
    // A download outliving its object would write through a dangling flag.
    cancel();
    wait();
}

void DownloadThread::cancel()
{
    _cancel.set();
}

void DownloadThread::run()
{
    ThreadScope scope(QStringLiteral("更新下载"), false);
    {
        std::lock_guard lk(g_running_mu);
        g_running.insert(&_cancel);
    }
    bool ok = false;
    QString message;
    try {
        const DownloadResult r = download(
            _url, _dest, _total, _sha, THREADS,
            [this](qint64 d, qint64 t, double sp) { Q_EMIT tick(d, t, sp); }, &_cancel);
        ok = r.ok;
        message = r.message;
    } catch (...) {
        ok = false;
        message = download_error_message(std::current_exception());
    }
    {
        std::lock_guard lk(g_running_mu);
        g_running.erase(&_cancel);
    }
    Q_EMIT done(ok, message);
}

int cancel_running_downloads()
{
    std::lock_guard lk(g_running_mu);
    for (CancelEvent* c : g_running)
        c->set();
    return int(g_running.size());
}

QString download_error_message(std::exception_ptr error)
{
    QString kind = QStringLiteral("RuntimeError");
    QString text = QStringLiteral("(no message)");
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        kind = QStringLiteral("OSError");
        text = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("下载异常：") + kind + QLatin1Char('(') + textform::repr(text) + QLatin1Char(')');
}

}  // namespace ovx

// Watching the tasks until their results are saved, also after a restart,
// and the manual scan.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "modules/account/api_worker.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page_rules.h"
#include "modules/video_gen/threads.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace ovx {

void VideoGenPage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    quietly([&] {
        QTimer::singleShot(0, this, guarded_slot("VideoGenPage._refresh_auth_ui", [this] { _refresh_auth_ui(); }));
        QTimer::singleShot(300, this, [this] { quietly([&] { _resume_watch_if_needed(); }); });
    });
}

void VideoGenPage::_resume_watch_if_needed()
{
    const int n = genpage::unfinished_count(load_queue());
    if (n == 0)
        return;
    if (_watch_th && _watch_th->isRunning())
        return;
    _start_watch();
    refresh_table(true);
    lbl_status->setText(QStringLiteral(u"🔄 检测到 %1 个任务还没完成，已自动恢复盯片，完成后自动下载").arg(n));
}

QString VideoGenPage::_queue_kind() const
{
    const QString m = _sel_model.isEmpty() ? QStringLiteral("h3") : _sel_model;
    return m == QLatin1String("h3") ? QStringLiteral("video") : QStringLiteral("image");
}

void VideoGenPage::_start_watch()
{
    if (_watch_th && _watch_th->isRunning())
        return;
    const QString key = read_key();
    if (is_owner_mode() && key.isEmpty())
        return;
    _watch_th = new _WatchTh(key);
    connect(_watch_th, &_WatchTh::updated, this, [this](const QStringList& c, const QStringList& d) {
        run_guarded(QStringLiteral("VideoGenPage._on_watch_update"), [&] { _on_watch_update(c, d); });
    });
    connect(_watch_th, &_WatchTh::finished_all, this,
            guarded_slot("VideoGenPage._on_watch_done", [this] { _on_watch_done(); }));
    connect(_watch_th, &QThread::finished, _watch_th, &QObject::deleteLater);
    _watch_th->start();
}

void VideoGenPage::_scan_once()
{
    const QString key = read_key();
    if (is_owner_mode() && key.isEmpty()) {
        lbl_status->setText(QStringLiteral(u"⛔ 未配置 API Key"));
        return;
    }
    if (_scan_w)
        return;  // the button is off while one runs
    // The pass talks to the service and may download for minutes: it runs on
    // a worker, and never waits for the watch's pass.
    btn_scan->setEnabled(false);
    lbl_status->setText(QStringLiteral(u"⏳ 正在扫描…（服务器应答前可继续操作）"));
    _scan_w = new ApiWorker([key] {
        QVariantMap m;
        ScanOptions opts;
        opts.wait_for_pass = false;
        try {
            const ScanResult r = scan_once(key, opts);
            m[QStringLiteral("busy")] = r.busy;
            m[QStringLiteral("downloaded")] = r.downloaded;
            m[QStringLiteral("changed")] = int(r.changed.size());
            m[QStringLiteral("all_done")] = r.all_done;
            m[QStringLiteral("errors")] = r.errors;
        } catch (const GenError& e) {
            m[QStringLiteral("error")] = gen_error_text(e);
        } catch (const std::exception& e) {
            m[QStringLiteral("error")] = gen_error_text(QString::fromUtf8(e.what()));
        }
        return QVariant(m);
    });
    connect(_scan_w, &ApiWorker::done, this, [this](bool, const QVariant& v) {
        run_guarded(QStringLiteral("VideoGenPage._on_scan_done"), [&] { _on_scan_done(v.toMap()); });
    });
    _scan_w->start();
}

void VideoGenPage::_on_scan_done(const QVariantMap& m)
{
    btn_scan->setEnabled(true);
    if (m.contains(QStringLiteral("error"))) {
        lbl_status->setText(QStringLiteral(u"⛔ 扫描失败：") + m.value(QStringLiteral("error")).toString());
        return;
    }
    if (m.value(QStringLiteral("busy")).toBool()) {
        lbl_status->setText(QStringLiteral(u"⛔ 扫描失败：正在自动盯片，稍后再试"));
        return;
    }
    refresh_table();
    lbl_status->setText(genpage::scan_outcome_text(m.value(QStringLiteral("downloaded")).toStringList(),
                                                   m.value(QStringLiteral("changed")).toInt(),
                                                   m.value(QStringLiteral("all_done")).toBool(),
                                                   m.value(QStringLiteral("errors")).toStringList()));
}

void VideoGenPage::_on_watch_update(const QStringList&, const QStringList& downloaded)
{
    refresh_table();
    if (!downloaded.isEmpty())
        lbl_status->setText(genpage::new_results_text(downloaded));
    refresh_balance_silent();
}

void VideoGenPage::_on_watch_done()
{
    lbl_status->setText(QStringLiteral(u"✅ 队列全部完成，盯片自动结束"));
    refresh_balance_silent();
}

}  // namespace ovx

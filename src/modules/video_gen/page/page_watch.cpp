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
        QTimer::singleShot(0, this, _slot("VideoGenPage._refresh_auth_ui", [this] { _refresh_auth_ui(); }));
        QTimer::singleShot(300, this, _slot("VideoGenPage._resume_watch_if_needed", [this] { _resume_watch_if_needed(); }));
    });
}

void VideoGenPage::_resume_watch_if_needed()
{
    const std::vector<Json> recs = load_queue();
    const int n = genpage::unfinished_count(recs);
    if (n == 0) {
        // Submissions of unknown outcome left from before: the operator still
        // has to check them.
        if (const int unknown = genpage::unknown_count(recs); unknown > 0)
            set_status(QStringLiteral(u"⚠ 有 %1 条提交结果不明，%2").arg(unknown).arg(unknown_advice()));
        return;
    }
    if (_watch_th && _watch_th->isRunning())
        return;
    _start_watch();
    refresh_table(true);
    set_status(QStringLiteral(u"🔄 检测到 %1 个任务还没完成，已自动恢复盯片，完成后自动下载").arg(n));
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
    // User mode never reads the owner's key: a damaged key.txt must not keep
    // a paid task from being watched.
    const bool owner = is_owner_mode();
    const QString key = owner ? read_key() : QString();
    if (owner && key.isEmpty())
        return;
    _watch_trouble.clear();
    _watch_th = new _WatchTh(key);
    connect(_watch_th, &_WatchTh::troubled, this, [this](const QString& t) {
        _guard("VideoGenPage._on_watch_trouble", [&] { _on_watch_trouble(t); });
    });
    connect(_watch_th, &_WatchTh::updated, this, [this](const QStringList& c, const QStringList& d) {
        _guard("VideoGenPage._on_watch_update", [&] { _on_watch_update(c, d); });
    });
    connect(_watch_th, &_WatchTh::finished_all, this,
            _slot("VideoGenPage._on_watch_done", [this] { _on_watch_done(); }));
    connect(_watch_th, &QThread::finished, _watch_th, &QObject::deleteLater);
    _watch_th->start();
}

void VideoGenPage::_watch_now()
{
    if (_watch_th && _watch_th->isRunning() && !_watch_th->stopping()) {
        _watch_th->wake();
        return;
    }
    _start_watch();
}

void VideoGenPage::_scan_once()
{
    const bool owner = is_owner_mode();
    const QString key = owner ? read_key() : QString();
    if (owner && key.isEmpty()) {
        set_status(QStringLiteral(u"⛔ 未配置 API Key"));
        return;
    }
    if (_scan_w)
        return;  // the button is off while one runs
    // The pass talks to the service and may download for minutes: it runs on
    // a worker, and never waits for the watch's pass.
    btn_scan->setEnabled(false);
    set_status(QStringLiteral(u"⏳ 正在扫描…（服务器应答前可继续操作）"));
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
        _guard("VideoGenPage._on_scan_done", [&] { _on_scan_done(v.toMap()); });
    });
    _scan_w->start();
}

void VideoGenPage::_on_scan_done(const QVariantMap& m)
{
    btn_scan->setEnabled(true);
    if (m.contains(QStringLiteral("error"))) {
        set_status(QStringLiteral(u"⛔ 扫描失败：") + m.value(QStringLiteral("error")).toString());
        return;
    }
    if (m.value(QStringLiteral("busy")).toBool()) {
        set_status(QStringLiteral(u"⛔ 扫描失败：正在自动盯片，稍后再试"));
        return;
    }
    refresh_table();
    set_status(genpage::scan_outcome_text(m.value(QStringLiteral("downloaded")).toStringList(),
                                          m.value(QStringLiteral("changed")).toInt(),
                                          m.value(QStringLiteral("all_done")).toBool(),
                                          m.value(QStringLiteral("errors")).toStringList()));
}

namespace {

// What the watch still finds wrong, after what it says.
QString with_trouble(const QString& text, const QString& trouble)
{
    return trouble.isEmpty() ? text : text + QStringLiteral(u"；⚠ ") + trouble;
}

}  // namespace

void VideoGenPage::_on_watch_update(const QStringList&, const QStringList& downloaded)
{
    refresh_table();
    if (!downloaded.isEmpty())
        set_status(with_trouble(genpage::new_results_text(downloaded), _watch_trouble));
    refresh_balance_silent();
}

void VideoGenPage::_on_watch_done()
{
    QString text = with_trouble(QStringLiteral(u"✅ 队列全部完成，盯片自动结束"), _watch_trouble);
    // A submission of unknown outcome is no task of the watch, but the
    // operator still has to check it: the line keeps saying so.
    const int unknown = genpage::unknown_count(queue_for_display());
    if (unknown > 0)
        text += QStringLiteral(u"；⚠ 有 %1 条提交结果不明，%2").arg(unknown).arg(unknown_advice());
    set_status(text);
    refresh_balance_silent();
}

void VideoGenPage::_on_watch_trouble(const QString& text)
{
    _watch_trouble = text;
    if (!text.isEmpty())
        set_status(QStringLiteral(u"⚠ 盯片：") + text);
}

}  // namespace ovx

// Output- and source-folder checks, background calls, and the watch of the
// cards' source folders.
#include "ui/app/app.h"

#include "session/card_decisions.h"
#include "session/run/card_checks.h"
#include "ui/cards/card_editor_face.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"

#include "common/app_files.h"
#include "version/version.h"
#include "engine/model/card.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QPromise>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <any>
#include <cstring>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QPushButton>

#include <any>
#include <atomic>
#include <mutex>

namespace ovx {

bool HalvaneApp::_check_out_dir_alive(QWidget* widget, bool dialog)
{
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return true;
    QString root;
    try {
        root = w->_out_root_now();
    } catch (...) {
        root = model::CardView(w->data()).out_dir();
    }
    return _check_out_dir_alive(root, dialog);
}

bool HalvaneApp::_check_out_dir_alive(const QString& given, bool dialog)
{
    const QString root = textform::strip(given);
    if (root.isEmpty() || QFileInfo(root).isDir())
        return true;
    bool ok = false;
    quietly([&] {
        if (!QDir().mkpath(root))
            return;
        const QString probe = QDir(root).filePath(QStringLiteral(".ovy_write_probe"));
        QFile f(probe);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Text) || f.write("t", 1) != 1)
            return;
        f.close();
        ok = QFile::remove(probe);
    });
    if (ok) {
        if (lbl_notice)
            lbl_notice->setText(QStringLiteral("产出目录不存在，已自动重建：") + root);
        return true;
    }
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("⛔ 产出目录不可用：") + root);
    if (dialog) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("产出目录不可用"));
        box.setText(QStringLiteral("产出目录无法访问：\n") + root +
                    QStringLiteral("\n\n可能被删除/移动，或网络共享盘断连。\n已中止（防止跑批空转白耗时间）。\n\n请检查目录后在卡片上重新选择产出目录。"));
        box.setStandardButtons(QMessageBox::Ok);
        _run_box(box);
    }
    return false;
}

// ---------------- background calls ----------------

void HalvaneApp::_thread_back_any(std::function<std::any()> fn, std::function<void(std::any)> on_done)
{
    // The result comes back through a watcher owned by the window: the
    // thread's end queues the call to the UI thread, and a window that is
    // gone takes its watcher along, so nothing is delivered to it.
    // The result is handed over under a lock of our own: the promise and the
    // queued call order it already, but inside Qt, where ThreadSanitizer
    // cannot see it.
    struct Result {
        std::mutex mu;
        std::any value;
    };
    auto result = std::make_shared<Result>();
    auto promise = std::make_shared<QPromise<void>>();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, result, on_done = std::move(on_done)] {
        watcher->deleteLater();
        std::any value;
        {
            std::lock_guard lock(result->mu);
            value = std::move(result->value);
        }
        run_guarded(QStringLiteral("_thread_back"), [&] { on_done(std::move(value)); });
    });
    watcher->setFuture(promise->future());
    promise->start();
    const bool started = start_thread(QStringLiteral("_thread_back"), true, [result, promise, fn = std::move(fn)] {
        std::any value;
        try {
            value = fn();
        } catch (...) {
            value.reset();  // a failed call delivers an empty result
            report_uncaught(QStringLiteral("_thread_back"), std::current_exception());
        }
        {
            std::lock_guard lock(result->mu);
            result->value = std::move(value);
        }
        promise->finish();
    });
    if (!started)
        promise->finish();
}

// ---------------- the source-folder watch ----------------

std::optional<FolderSig> folder_sig(const QString& dir)
{
    struct stat sb {};
    const QByteArray path = QFile::encodeName(dir);
    if (::stat(path.constData(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        return std::nullopt;
    QDir d(dir);
    if (!d.isReadable())
        return std::nullopt;
    QStringList names = d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    FolderSig sig;
    sig.mtime_ns = qint64(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
    sig.entries = names.size();
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const QString& n : names) {
        h.addData(n.toUtf8());
        h.addData(QByteArrayView("\0", 1));
    }
    const QByteArray r = h.result();
    memcpy(&sig.names_hash, r.constData(), sizeof(sig.names_hash));
    return sig;
}

QList<HalvaneApp::WatchEntry> HalvaneApp::_watch_snapshot()
{
    QList<WatchEntry> out;
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets)) {
        auto* w = qobject_cast<CardWidget*>(e.data());
        if (!w)
            continue;
        QVariant id = w->property("ovx_watch_id");
        if (!id.isValid()) {
            id = QVariant::fromValue<quint64>(st_.scan.next_watch_id++);
            w->setProperty("ovx_watch_id", id);
        }
        out << WatchEntry{w, id.value<quint64>(), model::CardView(w->data()).src_dir()};
    }
    return out;
}

void HalvaneApp::_forget_watch(QWidget* editor)
{
    if (!editor)
        return;
    const QVariant id = editor->property("ovx_watch_id");
    if (!id.isValid())
        return;
    std::lock_guard lk(st_.scan.shared->sig_mu);
    st_.scan.shared->dir_sig.erase(id.value<quint64>());
}

void HalvaneApp::_poll_src_dirs()
{
    std::shared_ptr<ScanShared> sh = st_.scan.shared;
    if (sh->polling.load())
        return;
    sh->polling.store(true);
    _sync_run_busy();
    const QList<WatchEntry> snap = _watch_snapshot();
    using PollResult = std::pair<QList<QPointer<QWidget>>, bool>;
    try {
        _thread_back<PollResult>(
            [sh, snap]() -> PollResult {
                // Clears the flag on every way out, a failure included.
                struct Clear {
                    ScanShared* s;
                    ~Clear() { s->polling.store(false); }
                } clear{sh.get()};
                QList<QPointer<QWidget>> changed;
                bool new_mat = false;
                for (const WatchEntry& e : snap) {
                    if (e.src_dir.isEmpty())
                        continue;
                    const std::optional<FolderSig> sig = folder_sig(e.src_dir);
                    if (!sig)
                        continue;
                    std::lock_guard lk(sh->sig_mu);
                    auto it = sh->dir_sig.find(e.id);
                    if (it == sh->dir_sig.end()) {
                        sh->dir_sig.emplace(e.id, *sig);
                        continue;
                    }
                    if (it->second == *sig)
                        continue;
                    new_mat = true;
                    if (sh->run_busy.load())
                        continue;  // seen again by the first pass after the run
                    it->second = *sig;
                    changed << e.editor;
                }
                if (new_mat) {
                    sh->new_materials.store(true);
                    if (!sh->run_busy.load())
                        ui_log(QStringLiteral("监听: 素材目录变化，已自动重扫"));
                }
                return {changed, false};
            },
            [this](std::optional<PollResult> r) {
                if (r)
                    _apply_poll_results(r->first, r->second);
            });
    } catch (...) {
        sh->polling.store(false);
        throw;
    }
}

void HalvaneApp::_apply_poll_results(const QList<QPointer<QWidget>>& changed, bool nas_down)
{
    ++st_.scan.polls_applied;
    QList<QPointer<QWidget>> merged;
    QSet<const QWidget*> seen;
    for (const QList<QPointer<QWidget>>* l : {static_cast<const QList<QPointer<QWidget>>*>(&st_.scan.deferred_poll_cards), &changed})
        for (const QPointer<QWidget>& e : *l) {
            if (seen.contains(e.data()))
                continue;
            seen.insert(e.data());
            merged << e;
        }
    if (st_.run.queue.busy()) {
        st_.scan.deferred_poll_cards = merged;
        if (!merged.isEmpty())
            st_.scan.shared->new_materials.store(true);
        return;
    }
    st_.scan.deferred_poll_cards.clear();
    for (const QPointer<QWidget>& e : std::as_const(merged)) {
        auto* w = qobject_cast<CardWidget*>(e.data());
        if (!w || !st_.cards.card_widgets.contains(w))
            continue;
        quietly([&] {
            if (!w->rescan_auto())
                return;
            w->refresh_status(QStringLiteral("已重扫 · 素材有更新"), QStringLiteral("#8fd08f"));
            w->_refresh_used();
            w->_refresh_out();
            w->check_clips_if_uncovered();
        });
    }
    if (nas_down && lbl_notice)
        lbl_notice->setText(QStringLiteral("⚠ 共享盘（网络盘）不可达：检查网络或盘符连接（素材拉取/回传暂停）"));
    const QList<QPointer<QWidget>> all = st_.cards.card_widgets;
    for (const QPointer<QWidget>& e : all)
        if (auto* w = qobject_cast<CardWidget*>(e.data()))
            quietly([&] {
                w->refresh_ov_labels();
                w->refresh_music_label();
            });
}

void HalvaneApp::_on_clips_replaced(const QStringList& clips)
{
    // The names stay, so no folder poll sees the change; the cards' verdicts
    // on those clips (and their estimates) are of the clips that were.
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets)) {
        CardEditorFace* f = card_face(e.data());
        if (!f)
            continue;
        quietly([&] {
            const model::CardRecordPtr r = f->face_record();
            if (r && card_holds_any(*r, clips))
                f->face_start_scan();
        });
    }
}

void HalvaneApp::_rescan_all_on_start()
{
    std::shared_ptr<ScanShared> sh = st_.scan.shared;
    const QList<WatchEntry> snap = _watch_snapshot();
    using Changed = QList<QPointer<QWidget>>;
    _thread_back<Changed>(
        [sh, snap]() -> Changed {
            Changed out;
            quietly([&] {
                for (int i = 0; i < snap.size(); ++i) {
                    const WatchEntry& e = snap[i];
                    if (e.src_dir.isEmpty())
                        continue;
                    const std::optional<FolderSig> sig = folder_sig(e.src_dir);
                    if (!sig)
                        continue;
                    {
                        std::lock_guard lk(sh->sig_mu);
                        sh->dir_sig[e.id] = *sig;
                    }
                    out << e.editor;
                    if (i % 3 == 2)
                        QThread::msleep(150);
                }
            });
            return out;
        },
        [this](std::optional<Changed> r) { _apply_rescan_results(r.value_or(Changed())); });
}

void HalvaneApp::_apply_rescan_results(const QList<QPointer<QWidget>>& changed)
{
    ++st_.scan.rescans_applied;
    for (const QPointer<QWidget>& e : changed) {
        auto* w = qobject_cast<CardWidget*>(e.data());
        if (!w || !st_.cards.card_widgets.contains(w))
            continue;
        quietly([&] {
            if (!w->rescan_auto())
                return;
            w->refresh_status(QStringLiteral("已刷新素材"), QStringLiteral("#8fd08f"));
            w->_refresh_used();
            w->_refresh_out();
            w->check_clips_if_uncovered();
        });
    }
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("已刷新素材目录 · ") + APP_NAME + QStringLiteral(" v") + APP_VERSION);
}

bool HalvaneApp::_check_new_materials()
{
    return st_.scan.shared->new_materials.exchange(false);
}

bool HalvaneApp::_check_src_dir_alive(QWidget* widget, bool dialog)
{
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return true;
    const model::CardView card(w->data());
    // The one rule of every start: the folder as the card stores it.
    const SourceCheck src = source_check(w->data());
    if (!src.missing())
        return true;
    const QString& d = src.path;
    const QString product = card.product();
    const QString shown = product.isEmpty() ? QStringLiteral("?") : product;
    auto notice_skipped = [&] {
        quietly([&] {
            if (lbl_notice)
                lbl_notice->setText(QStringLiteral("⛔ 找不到素材目录，已跳过：%1").arg(d));
        });
        return false;
    };
    if (!dialog) {
        quietly([&] { ui_log(QStringLiteral("素材目录不存在，跳过：%1（%2）").arg(shown, d)); });
        return notice_skipped();
    }
    // After one skip in a batch, its later cards without their folder are
    // skipped without asking again (the next batch's queue resets the count);
    // a card run or rescan on its own always asks.
    int& missing = st_.run.src_missing_batch;
    if (missing > 0 && st_.run.queue.batch_mode()) {
        ++missing;
        quietly([&] {
            if (lbl_notice)
                lbl_notice->setText(QStringLiteral("⛔ 又一张卡找不到素材目录（本批第 %1 张）：%2").arg(missing).arg(d));
        });
        return false;
    }
    auto skipped = [&] {
        missing = 1;
        return notice_skipped();
    };
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("找不到素材目录"));
    box.setText(QStringLiteral("⚠ 找不到素材目录\n\n卡片：%1\n原目录：%2\n该目录现在：不存在").arg(shown, d));
    box.setInformativeText(QStringLiteral("可能被改名 / 移动 / 盘符断连。\n已中止这张卡 —— 防止空跑白耗时间。"));
    QPushButton* repick = box.addButton(QStringLiteral("重新选择目录"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("跳过这张卡"), QMessageBox::RejectRole);
    QPushButton* remove = box.addButton(QStringLiteral("删除这张卡片"), QMessageBox::DestructiveRole);
    box.setDefaultButton(repick);
    if (CardWidget::seams.before_box)
        CardWidget::seams.before_box(box);
    _run_dialog(box);
    if (box.clickedButton() == remove) {
        QPointer<CardWidget> guard(w);
        quietly([&] {
            SoftMessageBox ask(this);
            ask.setIcon(QMessageBox::Question);
            ask.setWindowTitle(QStringLiteral("确认删除"));
            ask.setText(QStringLiteral("删除这张卡片的配置（素材文件、成片都不受影响）。\n\n删了要重建，确定？"));
            ask.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            ask.setDefaultButton(QMessageBox::No);
            _run_dialog(ask);
            if (ask.clickedButton() == ask.button(QMessageBox::Yes) && guard)
                remove_card(guard);
        });
        return false;
    }
    if (box.clickedButton() != repick)
        return skipped();
    const QString start = QFileInfo(d).absolutePath();
    const QString picked = CardWidget::seams.choose_dir
                               ? CardWidget::seams.choose_dir(this, QStringLiteral("选择素材目录"), start)
                               : QFileDialog::getExistingDirectory(this, QStringLiteral("选择素材目录"), start);
    if (picked.isEmpty())
        return skipped();
    model::CardEdit(w->data()).set_src_dir(picked);
    guarded(QStringLiteral("save_cards"), [&] { save_cards(); });
    quietly([&] { w->refresh_status(QStringLiteral("素材目录已更新，可以重新运行"), QStringLiteral("#8fd08f")); });
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("素材目录已更新：%1").arg(picked));
    return true;
}

}  // namespace ovx

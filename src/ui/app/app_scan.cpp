// Output-folder checks, background calls and the polls of the st_.cards.cards' source folders.
#include "ui/app/app.h"

#include "common/pytext.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <any>
#include <atomic>

namespace ovx {

bool HalvaneApp::_check_out_dir_alive(QWidget* widget, bool dialog)
{
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return true;
    QString folder;
    try {
        folder = py::strip(w->_out_root_now());
    } catch (...) {
        folder = py::strip(mix::text_of(member(w->data(), "out_dir")));
    }
    if (folder.isEmpty() || QFileInfo(folder).isDir())
        return true;
    bool made = false;
    quietly([&] {
        if (!QDir().mkpath(folder))
            return;
        const QString probe = QDir(folder).filePath(QStringLiteral(".ovy_write_probe"));
        QFile f(probe);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        const bool wrote = f.write("t") == 1 && f.flush();
        f.close();
        made = wrote && QFile::remove(probe);
    });
    if (made) {
        _notice(QStringLiteral("产出目录不存在，已自动重建：") + folder);
        return true;
    }
    _notice(QStringLiteral("⛔ 产出目录不可用：") + folder);
    if (dialog)
        _run_info(QStringLiteral("产出目录不可用"),
                  QStringLiteral("产出目录无法访问：\n") + folder +
                      QStringLiteral("\n\n可能被删除/移动，或网络共享盘断连。\n已中止（防止跑批空转白耗时间）。\n\n"
                                     "请检查目录后在卡片上重新选择产出目录。"),
                  true);
    return false;
}

namespace {

// One background call and what its polls look for.
struct BackCall {
    std::atomic<bool> done{false};
    std::any result;  // empty when the call failed
};

void poll_back(HalvaneApp* app, std::shared_ptr<BackCall> call, std::function<void(std::any)> on_done, int interval)
{
    QTimer::singleShot(interval, app, [app, call, on_done, interval] {
        if (!call->done.load(std::memory_order_acquire)) {
            poll_back(app, call, on_done, interval);
            return;
        }
        run_guarded(QStringLiteral("_thread_back"), [&] { on_done(std::move(call->result)); });
    });
}

}  // namespace

void HalvaneApp::_thread_back_any(std::function<std::any()> fn, std::function<void(std::any)> on_done, int interval)
{
    auto call = std::make_shared<BackCall>();
    const bool started = start_thread(QStringLiteral("thread_back"), true, [call, fn = std::move(fn)] {
        try {
            call->result = fn();
        } catch (...) {
            call->result.reset();
            report_uncaught(QStringLiteral("_thread_back"), std::current_exception());
        }
        call->done.store(true, std::memory_order_release);
    });
    if (!started)
        call->done.store(true, std::memory_order_release);
    poll_back(this, std::move(call), std::move(on_done), interval);
}

void HalvaneApp::_thread_back_scan(std::function<Json()> fn, std::shared_ptr<ScanRecord> rec)
{
    const bool started = start_thread(QStringLiteral("thread_back_scan"), true, [rec, fn = std::move(fn)] {
        std::optional<Json> result;
        quietly([&] { result = fn(); });
        rec->result = std::move(result);
        rec->done.store(true, std::memory_order_release);
    });
    if (!started)
        rec->done.store(true, std::memory_order_release);
}

void HalvaneApp::_poll_src_dirs()
{
    if (st_.scan.polling)
        return;
    // No card has a source folder to watch until the card list exists.
}

void HalvaneApp::_rescan_all_on_start()
{
    // Nothing to rescan without st_.cards.cards.
}

bool HalvaneApp::_check_src_dir_alive(QWidget* widget, bool dialog)
{
    // The window's bookkeeping of folders skipped in a batch, and deleting the
    // card from here, come with the lazy editors and the card list.
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return true;
    const Json& v = member(w->data(), "src_dir");
    const QString d = py::strip(v.is_string() ? qs(v.get<std::string>()) : QString());
    if (d.isEmpty() || QFileInfo(d).isDir())
        return true;
    const QString product = str_or(w->data(), "product");
    const QString shown = product.isEmpty() ? QStringLiteral("?") : product;
    auto skipped = [&] {
        quietly([&] {
            if (lbl_notice)
                lbl_notice->setText(QStringLiteral("⛔ 找不到素材目录，已跳过：%1").arg(d));
        });
        return false;
    };
    if (!dialog) {
        quietly([&] { ui_log(QStringLiteral("素材目录不存在，跳过：%1（%2）").arg(shown, d)); });
        return skipped();
    }
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("找不到素材目录"));
    box.setText(QStringLiteral("⚠ 找不到素材目录\n\n卡片：%1\n原目录：%2\n该目录现在：不存在").arg(shown, d));
    box.setInformativeText(QStringLiteral("可能被改名 / 移动 / 盘符断连。\n已中止这张卡 —— 防止空跑白耗时间。"));
    QPushButton* repick = box.addButton(QStringLiteral("重新选择目录"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("跳过这张卡"), QMessageBox::RejectRole);
    box.setDefaultButton(repick);
    if (CardWidget::seams.before_box)
        CardWidget::seams.before_box(box);
    box.exec();
    if (box.clickedButton() != repick)
        return skipped();
    const QString start = QFileInfo(d).absolutePath();
    const QString picked = CardWidget::seams.choose_dir
                               ? CardWidget::seams.choose_dir(this, QStringLiteral("选择素材目录"), start)
                               : QFileDialog::getExistingDirectory(this, QStringLiteral("选择素材目录"), start);
    if (picked.isEmpty())
        return skipped();
    w->data()["src_dir"] = u8(picked);
    quietly([&] { save_cards(); });
    quietly([&] { w->refresh_status(QStringLiteral("素材目录已更新，可以重新运行"), QStringLiteral("#8fd08f")); });
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("素材目录已更新：%1").arg(picked));
    return true;
}

}  // namespace ovx

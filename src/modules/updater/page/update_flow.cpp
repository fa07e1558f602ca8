#include "modules/updater/page/update_flow.h"

#include "common/shown_text.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/updater/download_thread.h"
#include "platform/shell.h"
#include "ui/widgets/soft_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ovx {

std::function<void(QDialog&)> updater::detail::dialog_hook;

namespace {

using namespace updater;

int run_modal(QDialog& d)
{
    if (updater::detail::dialog_hook)
        updater::detail::dialog_hook(d);
    return d.exec();
}

void warning_box(QWidget* parent, const QString& title, const QString& text)
{
    SoftMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    run_modal(box);
}

void no_address_box(QWidget* parent)
{
    warning_box(parent, QStringLiteral("更新"),
                QStringLiteral("服务器没给出下载地址了，请到官网手动下载：\n") + OFFICIAL_URL());
}

// "立即安装" or "稍后"; true for the first.
bool install_now_box(QWidget* parent, const QString& text, const QString& informative)
{
    SoftMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("更新已就绪"));
    box.setText(text);
    box.setInformativeText(informative);
    QPushButton* now = box.addButton(QStringLiteral("立即安装"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("稍后"), QMessageBox::RejectRole);
    run_modal(box);
    return box.clickedButton() == now;
}

// The update folder is not the operator's alone: the box says why, and where
// the installer can be had instead.
void folder_refused_box(QWidget* parent, const QString& why)
{
    warning_box(parent, QStringLiteral("更新"), why + QStringLiteral("\n可以到官网手动下载：") + OFFICIAL_URL());
}

// An installer that no manifest of this run vouches for waits for the next check.
void no_manifest_box(QWidget* parent)
{
    warning_box(parent, QStringLiteral("暂不安装"),
                QStringLiteral("这次还没从服务器拿到这个版本的校验信息，先不安装。\n下次检查更新（或重新打开程序）后会再问你。"));
}

void log_unverified(const char* where, const QString& path)
{
    warn_log(QString::fromLatin1(where), QStringLiteral("安装包与下载时的校验不符，已删除，未启动：") + path);
}

// How a start of the verified copy ended, said the same way wherever
// "立即安装" was pressed: a started installer ends the program.
void say_install_outcome(QWidget* parent, InstallerStart r, const QString& why, const QString& exe_path)
{
    switch (r) {
    case InstallerStart::started:
        quit_app();
        return;
    case InstallerStart::refused:
        folder_refused_box(parent, why);
        return;
    case InstallerStart::unverified:
        warning_box(parent, QStringLiteral("无法启动安装程序"),
                    QStringLiteral("完整性校验未通过（文件可能损坏或被换过），已删除，请重试"));
        return;
    case InstallerStart::no_manifest:
        no_manifest_box(parent);
        return;
    case InstallerStart::failed:
        warning_box(parent, QStringLiteral("无法启动安装程序"), QStringLiteral("请手动打开这个文件安装：\n") + exe_path);
        return;
    }
}

// The note while the verified copy is made; one install at a time.
QPointer<QDialog> g_install_note;
bool g_installing = false;

QDialog* install_note(QWidget* parent, const QString& ver)
{
    auto* note = new QDialog(parent);
    note->setObjectName(QStringLiteral("install_note"));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setWindowTitle(QStringLiteral("更新"));
    note->setWindowModality(Qt::WindowModal);
    note->setFixedWidth(360);
    auto* lay = new QVBoxLayout(note);
    auto* text = new QLabel(QStringLiteral("正在校验安装包 v%1 …\n校验通过后程序会关闭并开始安装。").arg(ver), note);
    text->setObjectName(QStringLiteral("lb"));
    text->setWordWrap(true);
    lay->addWidget(text);
    auto* bar = new QProgressBar(note);
    bar->setRange(0, 0);  // it runs; how far is not known
    bar->setTextVisible(false);
    lay->addWidget(bar);
    return note;
}

// "立即安装": the copy that is checked and started is made off the window's
// thread (a 1 GiB installer takes seconds); a note stands meanwhile, and the
// outcome comes back on the window's thread.
void install_now(QWidget* parent, const QString& exe_path, const QString& ver, const char* where)
{
    if (g_installing) {
        if (g_install_note)
            g_install_note->raise();
        return;
    }
    g_installing = true;
    g_install_note = install_note(parent, ver);
    g_install_note->show();
    const QPointer<QWidget> owner(parent);
    const bool had_parent = parent != nullptr;
    start_verified_installer_in_background(exe_path, [owner, had_parent, exe_path, where](InstallerStart r,
                                                                                           const QString& why) {
        g_installing = false;
        if (g_install_note)
            g_install_note->close();
        // A file removed for failing its check is logged whoever is left to
        // be told.
        if (r == InstallerStart::unverified)
            log_unverified(where, exe_path);
        if (had_parent && !owner && r != InstallerStart::started)
            return;  // its window is gone: nobody to tell
        say_install_outcome(owner, r, why, exe_path);
    });
}

}  // namespace

// What the cancelled and failed boxes say of the parts is what is on disk once
// the download has ended, not what it meant to keep: a size or digest mismatch
// deletes every part.
QString cancelled_text(qint64 kept)
{
    return QStringLiteral("下载已取消。") +
           (kept > 0 ? QStringLiteral("已经下好的 %1 保留着，下次会从断点接着下，不用从头开始。").arg(human_size(double(kept)))
                     : QStringLiteral("没有留下下好的部分，下次会从头开始下载。")) +
           QStringLiteral("\n\n想继续时：点左侧栏上方的账号按钮（👤）→「🔄 检查更新」→「立即更新」。");
}

QString failed_details(qint64 kept, bool got_bytes)
{
    if (kept > 0)
        return QStringLiteral("已下载的 %1 保留着，重试会从断点继续，不用从头下。").arg(human_size(double(kept)));
    return got_bytes ? QStringLiteral("下好的部分都已删除，重试会从头重新下载。")
                     : QStringLiteral("一个字节也没下到，磁盘上没有留下任何文件。");
}

void updater::_offer_browser(QWidget* /*parent*/)
{
    platform::open_with_default(OFFICIAL_URL());
}

// ---- the install prompts ----

void ask_install(QWidget* parent, const QString& exe_path, const QString& ver)
{
    if (!install_now_box(parent, QStringLiteral("新版本 v%1 已下载完成。").arg(ver),
                         QStringLiteral("现在安装？程序会关闭，装完自动重新打开。\n选「稍后」也没问题——安装包已经存好了，下次打开程序会再问你。")))
        return;
    install_now(parent, exe_path, ver, "ask_install");
}

bool installer_starting()
{
    return g_installing;
}

bool offer_downloaded_on_startup(QWidget* parent, const QString& local_version)
{
    const auto found = find_downloaded(local_version);
    if (!found)
        return false;
    if (install_now_box(parent, QStringLiteral("新版本 v%1 已经下载好了。").arg(found->version),
                        QStringLiteral("现在安装？程序会关闭，装完自动重新打开。\n选「稍后」也可以，下次打开程序还会问你。")))
        install_now(parent, found->path, found->version, "offer_downloaded_on_startup");
    return true;
}

// ---- the download dialog ----

UpdateDownloadDialog::UpdateDownloadDialog(QWidget* parent, const UpdateInfo& info, const QString& local_version,
                                           const QString& dest)
    : QDialog(parent), parent_(parent), info_(info), local_version_(local_version), dest_(dest),
      ver_(info.version.trimmed())
{
    setWindowTitle(QStringLiteral("正在下载更新"));
    setFixedWidth(440);
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(8);
    lb_ = new QLabel(QStringLiteral("正在下载 v%1 …").arg(ver_), this);
    lb_->setObjectName(QStringLiteral("lb"));
    lb_->setStyleSheet(QStringLiteral("font-size: 13px;"));
    lay->addWidget(lb_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("bar"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    lay->addWidget(bar_);
    lb2_ = new QLabel(QStringLiteral("准备中…"), this);
    lb2_->setObjectName(QStringLiteral("lb2"));
    lb2_->setStyleSheet(QStringLiteral("color: #6B6B66; font-size: 12px;"));
    lay->addWidget(lb2_);
    auto* row = new QHBoxLayout;
    btn_slow_ = new QPushButton(QStringLiteral("太慢？用浏览器下载"), this);
    btn_slow_->setObjectName(QStringLiteral("btn_slow"));
    btn_cancel_ = new QPushButton(QStringLiteral("取消"), this);
    btn_cancel_->setObjectName(QStringLiteral("btn_cancel"));
    row->addWidget(btn_slow_);
    row->addStretch(1);
    row->addWidget(btn_cancel_);
    lay->addLayout(row);
}

void UpdateDownloadDialog::attach(DownloadThread* th)
{
    th_ = th;
    connect(th, &DownloadThread::tick, this, [this](qint64 d, qint64 t, double sp) {
        run_guarded(QStringLiteral("update _tick"), [&] { _tick(d, t, sp); });
    });
    connect(th, &DownloadThread::done, this, [this](bool ok, const QString& msg) {
        run_guarded(QStringLiteral("update _done"), [&] { _done(ok, msg); });
    });
    connect(btn_cancel_, &QPushButton::clicked, this, guarded_slot("update _on_cancel", [this] { _on_cancel(); }));
    connect(btn_slow_, &QPushButton::clicked, this,
            guarded_slot("update _offer_browser", [this] { _offer_browser(parent_); }));
}

void UpdateDownloadDialog::_tick(qint64 d, qint64 t, double sp)
{
    got_bytes_ = got_bytes_ || d > 0;
    if (t != 0)
        bar_->setValue(int(double(d) * 100.0 / double(t)));
    const double eta = t != 0 && sp > 1 ? double(t - d) / sp : 0.0;
    QString text = human_size(double(d)) + QStringLiteral(" / ") + (t != 0 ? human_size(double(t)) : QStringLiteral("?")) +
                   QStringLiteral(" · ") + human_size(sp) + QStringLiteral("/s");
    if (eta != 0)
        text += QStringLiteral(" · 剩余约 ") + human_time(eta);
    lb2_->setText(text);
}

void UpdateDownloadDialog::_on_cancel()
{
    if (th_)
        th_->cancel();
    lb_->setText(QStringLiteral("正在取消…"));
    btn_cancel_->setEnabled(false);
}

void UpdateDownloadDialog::_done(bool ok, const QString& msg)
{
    accept();
    // The boxes below may outlive the dialog (a retry, a parent closing): they
    // use copies.
    QWidget* const parent = parent_;
    const UpdateInfo info = info_;
    const QString local_version = local_version_;
    const QString dest = dest_;
    const QString ver = ver_;
    const bool got_bytes = got_bytes_;
    release();
    if (ok) {
        ask_install(parent, dest, ver);
        return;
    }
    if (msg.contains(QStringLiteral("取消"))) {
        SoftMessageBox box(parent);
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("已取消下载"));
        box.setText(cancelled_text(kept_part_bytes(dest)));
        box.setStandardButtons(QMessageBox::Ok);
        run_modal(box);
        return;
    }
    SoftMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("下载失败"));
    box.setText(inert_bidi(msg));  // it may hold a server's reason phrase
    box.setInformativeText(failed_details(kept_part_bytes(dest), got_bytes));
    QPushButton* retry = box.addButton(QStringLiteral("重试"), QMessageBox::AcceptRole);
    QPushButton* site = box.addButton(QStringLiteral("去官网下载"), QMessageBox::RejectRole);
    box.addButton(QStringLiteral("关闭"), QMessageBox::DestructiveRole);
    run_modal(box);
    if (box.clickedButton() == retry)
        start_update_flow(parent, info, local_version);
    else if (box.clickedButton() == site)
        _offer_browser(parent);
}

void UpdateDownloadDialog::release()
{
    // The thread is a child of the dialog: the dialog goes only after the
    // thread has left run().
    if (!th_ || th_->isFinished())
        deleteLater();
    else
        connect(th_, &QThread::finished, this, &QObject::deleteLater);
}

// ---- the flow ----

void start_update_flow(QWidget* parent, const UpdateInfo& info, const QString& local_version, bool /*auto_*/)
{
    const QString ver = info.version.trimmed();
    const QString url = info.url.trimmed();
    const qint64 total = std::max<qint64>(0, info.size);
    const QString sha = info.sha256.trimmed();
    if (url.isEmpty()) {
        no_address_box(parent);
        return;
    }
    if (!version_names_a_file(ver)) {
        // The version names the installer's file: nothing is written for one
        // that could reach outside the update folder or hide there.
        warn_log(QStringLiteral("start_update_flow"), QStringLiteral("更新清单的版本号不能用作文件名：") + textform::repr(ver));
        no_address_box(parent);
        return;
    }
    if (const std::optional<UpdateDirRefusal> r = update_dir_refusal()) {
        folder_refused_box(parent, r->why);  // the log has it too
        return;
    }
    // The manifest this flow acts on: what its installer is checked against
    // when it starts.
    note_manifest(info);
    const QString dest = setup_path(ver);
    if (installer_complete(dest, total, sha)) {
        ask_install(parent, dest, ver);
        return;
    }
    auto* dlg = new UpdateDownloadDialog(parent, info, local_version, dest);
    auto* th = new DownloadThread(url, dest, total, sha, dlg);
    dlg->attach(th);
    QPointer<DownloadThread> guard(th);
    th->start();
    run_modal(*dlg);
    quietly([&] {
        if (guard && guard->isRunning())
            guard->cancel();
    });
}

}  // namespace ovx

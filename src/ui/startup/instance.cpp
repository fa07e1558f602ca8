/*
 * Keeps a program folder to one running instance and lets a second start bring the first one's
 * window forward. The lock file decides who is first; the socket name is derived from the same
 * folder, so both starts arrive at the same name without exchanging anything. On the listening
 * side a connection is kept in a list until it has been answered once, and that list is what stops
 * the read and disconnect signals from answering it twice. A start that gets no lock for another
 * reason is reported through the log, standard error and a box.
 */
#include "ui/startup/instance.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "ui/common/toolkit.h"
#include "ui/startup/signals.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace ovx {

QString instance_runtime_dir()
{
    return platform::user_runtime_dir();
}

QString show_server_path(const QString& program_folder)
{
    // The folder as the lock sees it: one name for every path that leads there.
    QString real = QFileInfo(program_folder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the cleaned absolute path then
    // still gives a usable name.
    if (real.isEmpty())
        real = QDir::cleanPath(QFileInfo(program_folder).absoluteFilePath());
    // Sixteen hex digits are 64 bits of the hash. They keep the name at 29 characters however long
    // the folder's path is, which matters because Unix socket paths have a small length limit.
    const QByteArray digest = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(instance_runtime_dir()).filePath(SHOW_SERVER_NAME + QLatin1Char('-') + QString::fromLatin1(digest));
}

QString show_server_path()
{
    return show_server_path(base_dir());
}

std::unique_ptr<platform::InstanceLock> acquire_instance_lock(const QString& program_folder, int* err, QString* why)
{
    return platform::InstanceLock::acquire(QDir(program_folder).filePath(INSTANCE_LOCK_NAME), err, why);
}

std::function<bool(QMessageBox&)> detail::refusal_box_hook;

QString unlocked_start_text(const QString& program_folder, const QString& why)
{
    return QStringLiteral("程序没有启动：%1。\n\n程序要先锁住自己的文件夹才能启动（免得两个程序同时写一个文件夹）。\n锁文件：%2")
        .arg(why, QDir(program_folder).filePath(INSTANCE_LOCK_NAME));
}

int refuse_unlocked_start(int& argc, char** argv, const QString& program_folder, const QString& why)
{
    const QString text = unlocked_start_text(program_folder, why);
    // The log and standard error come before the box, so the reason is on record even when the box
    // is skipped.
    quietly([&] { warn_log(QStringLiteral("instance_lock"), QStringLiteral("程序文件夹上锁失败，不启动：%1").arg(why)); });
    std::fprintf(stderr, "Orlavex: %s\n", text.toLocal8Bit().constData());
    quietly([&] {
        if (termination_requested())
            return;  // nobody is there to read the box
        // Declared before the box so that it is destroyed after it: a widget needs a living
        // application object. An application that already exists is used as it is.
        std::unique_ptr<QApplication> own;
        if (!QCoreApplication::instance())
            own = std::make_unique<QApplication>(argc, argv);
        install_soft_dialogs();
        // A request from here on closes the box; one that came before ends it
        // at its loop's first turn.
        on_termination_request([] { end_on_termination_request(); });
        // Catches a request that came while the application was being set up, so the box does not
        // appear at all.
        if (termination_requested())
            return;
        SoftMessageBox box;
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(QStringLiteral("Orlavex 无法启动"));
        box.setText(text);
        box.setStandardButtons(QMessageBox::Ok);
        if (detail::refusal_box_hook && detail::refusal_box_hook(box))
            return;
        box.exec();
    });
    return 1;
}

bool send_show_request(const QString& server_path, const ShowRequestTiming& t)
{
    return platform::send_local_message(server_path, QByteArrayLiteral("show"), t);
}

ShowChannel::ShowChannel(QWidget* win, const QString& server_path, QObject* parent)
    : QObject(parent), win_(win), path_(server_path)
{
    do_show = [this] {
        // win_ is a QPointer and turns null when the window is destroyed, so a late request does
        // nothing.
        if (win_)
            _force_foreground(win_);
    };
}

ShowChannel::~ShowChannel() = default;

bool ShowChannel::listen()
{
    // A crashed instance leaves its socket file behind, and listening on that name would then
    // fail. The removal does not ask whether the socket is in use, so call this only while holding
    // the folder's lock.
    QLocalServer::removeServer(path_);
    _show_server = new QLocalServer(this);
    // Has to be set before listen to take effect; it limits the socket to the same user.
    _show_server->setSocketOptions(QLocalServer::UserAccessOption);
    const bool ok = _show_server->listen(path_);
    connect(_show_server, &QLocalServer::newConnection, this,
            [this] { run_guarded(QStringLiteral("show channel"), [this] { _handle_show_conn(); }); });
    return ok;
}

void ShowChannel::_handle_show_conn()
{
    QLocalSocket* sk = _show_server ? _show_server->nextPendingConnection() : nullptr;
    if (!sk)
        return;
    // Listed before its signals are connected, since both handlers ignore a socket that is not in
    // the list.
    _show_conns.append(sk);
    connect(sk, &QLocalSocket::readyRead, this,
            [this, sk] { run_guarded(QStringLiteral("show channel"), [&] { _on_read(sk); }); });
    connect(sk, &QLocalSocket::disconnected, this,
            [this, sk] { run_guarded(QStringLiteral("show channel"), [&] { _on_disconnected(sk); }); });
    // Data may have arrived before readyRead was connected, and no signal would announce it again.
    if (sk->bytesAvailable() > 0)
        _on_read(sk);
}

void ShowChannel::_on_read(QLocalSocket* sk)
{
    if (!_show_conns.contains(sk))
        return;  // already handled and on its way out
    // Our slots are cut off before the socket is closed, so closing it does not come back as a
    // disconnect. deleteLater is needed because this can run inside one of the socket's own
    // signals.
    auto finish = [&] {
        _show_conns.removeAll(sk);
        sk->disconnect(this);
        sk->disconnectFromServer();
        sk->deleteLater();
    };
    try {
        // The bytes are dropped unread: their arrival is the request, whatever they say.
        sk->readAll();
        if (do_show)
            do_show();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void ShowChannel::_on_disconnected(QLocalSocket* sk)
{
    if (!_show_conns.contains(sk))
        return;
    // The peer may write and close before the data is handled; _on_read then answers it, so the
    // window is brought up once, not twice.
    if (sk->bytesAvailable() > 0) {
        _on_read(sk);
        return;
    }
    _show_conns.removeAll(sk);
    sk->deleteLater();
    if (do_show)
        do_show();
}

void _force_foreground(QWidget* w, const std::function<void()>& place)
{
    if (!w)
        return;
    if (place)
        quietly([&] { place(); });
    quietly([&] {
        if (w->isMinimized())
            w->showNormal();
        else
            w->show();
    });
    _native_show(w);
    w->raise();
    w->activateWindow();
    quietly([&] {
        // A widget has no window handle until its native window exists, so this comes after
        // showing it.
        if (QWindow* h = w->windowHandle())
            h->requestActivate();
    });
}

}  // namespace ovx

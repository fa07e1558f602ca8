#include "ui/startup/instance.h"

#include "common/threads.h"
#include "ui/common/toolkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>

namespace ovx {

QString instance_runtime_dir()
{
    return platform::user_runtime_dir();
}

QString show_server_path()
{
    return QDir(instance_runtime_dir()).filePath(SHOW_SERVER_NAME);
}

std::unique_ptr<platform::InstanceLock> acquire_instance_lock(const QString& program_folder, int* err)
{
    return platform::InstanceLock::acquire(QDir(program_folder).filePath(INSTANCE_LOCK_NAME), err);
}

bool send_show_request(const QString& server_path, const ShowRequestTiming& t)
{
    return platform::send_local_message(server_path, QByteArrayLiteral("show"), t);
}

ShowChannel::ShowChannel(QWidget* win, const QString& server_path, QObject* parent)
    : QObject(parent), win_(win), path_(server_path)
{
    do_show = [this] {
        if (win_)
            _force_foreground(win_);
    };
}

ShowChannel::~ShowChannel() = default;

bool ShowChannel::listen()
{
    QLocalServer::removeServer(path_);
    _show_server = new QLocalServer(this);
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
    _show_conns.append(sk);
    connect(sk, &QLocalSocket::readyRead, this,
            [this, sk] { run_guarded(QStringLiteral("show channel"), [&] { _on_read(sk); }); });
    connect(sk, &QLocalSocket::disconnected, this,
            [this, sk] { run_guarded(QStringLiteral("show channel"), [&] { _on_disconnected(sk); }); });
    if (sk->bytesAvailable() > 0)
        _on_read(sk);
}

void ShowChannel::_on_read(QLocalSocket* sk)
{
    if (!_show_conns.contains(sk))
        return;  // already handled and on its way out
    auto finish = [&] {
        _show_conns.removeAll(sk);
        sk->disconnect(this);
        sk->disconnectFromServer();
        sk->deleteLater();
    };
    try {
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
        if (QWindow* h = w->windowHandle())
            h->requestActivate();
    });
}

}  // namespace ovx

#include "ui/startup/instance.h"

#include "common/threads.h"
#include "platform/paths.h"
#include "ui/app.h"
#include "ui/common/toolkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ovx {

QString instance_runtime_dir()
{
    const QByteArray rt = qgetenv("XDG_RUNTIME_DIR");
    if (!rt.isEmpty() && rt.startsWith('/')) {
        struct stat st {};
        if (::lstat(rt.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 0077) == 0)
            return QDir::cleanPath(QFile::decodeName(rt));
    }
    return platform::private_temp_dir();
}

QString show_server_path()
{
    return QDir(instance_runtime_dir()).filePath(SHOW_SERVER_NAME);
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& dir)
{
    const QByteArray path = QFile::encodeName(QDir(dir).filePath(INSTANCE_LOCK_NAME));
    // O_CLOEXEC: a child we start must never keep the lock alive after us.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

bool wait_fd(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & events);
}

int connect_once(const QByteArray& path, int ms)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(addr.sun_path)) {
        ::close(fd);
        return -1;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        return fd;
    if (errno == EINPROGRESS || errno == EAGAIN) {
        if (wait_fd(fd, POLLOUT, ms)) {
            int err = 0;
            socklen_t len = sizeof(err);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                return fd;
        }
    }
    ::close(fd);
    return -1;
}

}  // namespace

bool send_show_request(const QString& server_path, const ShowRequestTiming& t)
{
    const QByteArray path = QFile::encodeName(server_path);
    int fd = -1;
    for (int i = 0; i < t.tries; ++i) {
        fd = connect_once(path, t.connect_ms);
        if (fd >= 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(t.pause_ms));
    }
    if (fd < 0)
        return false;
    static const char msg[] = "show";
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.write_ms);
    while (done < 4) {
        const ssize_t n = ::send(fd, msg + done, 4 - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() > 0 && wait_fd(fd, POLLOUT, int(left.count())))
                continue;
        }
        break;
    }
    ::close(fd);
    return done == 4;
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

void _force_foreground(QWidget* w)
{
    if (!w)
        return;
    try {
        if (auto* app = qobject_cast<HalvaneApp*>(w))
            app->_place_on_screen();
    } catch (...) {
    }
    try {
        if (w->isMinimized())
            w->showNormal();
        else
            w->show();
    } catch (...) {
    }
    _native_show(w);
    w->raise();
    w->activateWindow();
    try {
        if (QWindow* h = w->windowHandle())
            h->requestActivate();
    } catch (...) {
    }
}

}  // namespace ovx

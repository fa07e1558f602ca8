#pragma once
// One instance per program folder: the first holds an exclusive lock on the
// file ".orlavex.lock" in the program folder for its whole life (the lock dies
// with the process, so a crashed instance never blocks a later start), so two
// processes never write one folder's stores, whatever their environment. Once
// its window is up it listens on the local socket "Orlavex-Show" in the user's
// private runtime folder; a second start connects there, writes "show" and
// ends.

#include "platform/instance_lock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace ovx {

inline const QString INSTANCE_LOCK_NAME = QStringLiteral(".orlavex.lock");
inline const QString SHOW_SERVER_NAME = QStringLiteral("Orlavex-Show");

// $XDG_RUNTIME_DIR when it is a folder of ours, else our private temp folder.
QString instance_runtime_dir();
QString show_server_path();  // <runtime>/Orlavex-Show

// The lock on `<program folder>/.orlavex.lock` when this is the first instance
// of that folder; null when another live process holds it, or the lock cannot
// be taken at all (*err: EWOULDBLOCK when held, else why it failed).
std::unique_ptr<platform::InstanceLock> acquire_instance_lock(const QString& program_folder, int* err = nullptr);

using ShowRequestTiming = platform::LocalSendTiming;
// Asks the running instance to show its window; true when "show" was written.
// Blocking; needs no application object.
bool send_show_request(const QString& server_path = show_server_path(), const ShowRequestTiming& t = {});

// The first instance's end of the channel: any data, or a connection that
// closes without data, brings the window to the front.
class ShowChannel : public QObject {
    Q_OBJECT
public:
    ShowChannel(QWidget* win, const QString& server_path = show_server_path(), QObject* parent = nullptr);
    ~ShowChannel() override;
    // Removes a stale socket of that name and listens; the result is only
    // informative (a failed listen leaves the program without the channel).
    bool listen();
    int open_connections() const { return int(_show_conns.size()); }

    // Brings the window forward (replaceable for tests).
    std::function<void()> do_show;

private:
    void _handle_show_conn();
    void _on_read(QLocalSocket* sk);
    void _on_disconnected(QLocalSocket* sk);

    QPointer<QWidget> win_;
    QString path_;
    QLocalServer* _show_server = nullptr;
    QList<QLocalSocket*> _show_conns;
};

// Places (through `place`, the window's own placement on a screen),
// restores or shows, raises and activates a top-level window.
void _force_foreground(QWidget* w, const std::function<void()>& place = {});

}  // namespace ovx

#pragma once
// One instance per program folder: the first holds an exclusive lock on the
// file ".orlavex.lock" in the program folder for its whole life (the lock dies
// with the process, so a crashed instance never blocks a later start), so two
// processes never write one folder's stores, whatever their environment. Once
// its window is up it listens on the local socket "Orlavex-Show-<folder>" in
// the user's private runtime folder, named after the program folder as the
// lock is: a second start of that folder connects there, writes "show" and
// ends, and never reaches the window of another folder's instance.
//
// A lock that cannot be taken for another reason than a live holder (a link
// or a folder in its place, a folder we cannot write) is no second start: the
// start says why in a box and the UI log, and ends with a non-zero status.

#include "platform/instance_lock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QMessageBox;
class QWidget;

namespace ovx {

inline const QString INSTANCE_LOCK_NAME = QStringLiteral(".orlavex.lock");
inline const QString SHOW_SERVER_NAME = QStringLiteral("Orlavex-Show");

// $XDG_RUNTIME_DIR when it is a folder of ours, else our private temp folder.
QString instance_runtime_dir();
// <runtime>/Orlavex-Show-<16 hex digits of the SHA-256 of the program folder's
// real path>; without an argument, of this program's folder.
QString show_server_path(const QString& program_folder);
QString show_server_path();

// The lock on `<program folder>/.orlavex.lock` when this is the first instance
// of that folder; null when another live process holds it, or the lock cannot
// be taken at all (*err: EWOULDBLOCK when held, else why it failed; *why: the
// reason in the operator's words).
std::unique_ptr<platform::InstanceLock> acquire_instance_lock(const QString& program_folder, int* err = nullptr,
                                                              QString* why = nullptr);

// A start that cannot take its folder's lock (not because it is held): the
// UI log and standard error get the reason, a box shows it (a termination
// request closes it), and the result is the status to end with (1).
int refuse_unlocked_start(int& argc, char** argv, const QString& program_folder, const QString& why);
// The box's text.
QString unlocked_start_text(const QString& program_folder, const QString& why);
namespace detail {
// Tests: sees the refusal box before it runs; true answers it without running.
extern std::function<bool(QMessageBox&)> refusal_box_hook;
}  // namespace detail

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

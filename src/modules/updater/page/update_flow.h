#pragma once
// The updater's dialogs and boxes: the download dialog of start_update_flow,
// the install question, the offer of an installer left for later.

#include "modules/updater/update_check.h"
#include "modules/updater/updater.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace ovx {

class DownloadThread;

// Offers the installer the manifest of this run announces, when it is on
// disk already (find_downloaded), in a box and, on "立即安装", starts the
// verified copy and quits, or says why not as ask_install does; false when
// there is none. The window calls it once the start-up check has fetched the
// manifest, before its offer of the update.
bool offer_downloaded_on_startup(QWidget* parent, const QString& local_version);

// Downloads and offers the installer of `info`: without an address (or with a
// version that cannot name a file) a warning; with an update folder that is
// not the operator's alone (update_dir) a warning with the reason; an
// installer already complete is offered at once; otherwise the modal download
// dialog. Returns when the dialog has closed; a download still running then is
// cancelled. Throws on unexpected failures (an unreadable installer): the
// caller then opens the browser. `auto_` is accepted and not used. `info` is
// the manifest of this run from here on (note_manifest): the installer is
// started only as it verified.
void start_update_flow(QWidget* parent, const UpdateInfo& info, const QString& local_version, bool auto_ = false);

// The install question for a downloaded installer: "立即安装" starts the copy
// verified against the manifest of this run (start_verified_installer) and
// quits the program; a file that no longer matches is removed and not
// started, and one no manifest of this run vouches for waits. The copy is
// made on a thread of its own under a note "正在校验安装包…"; the outcome
// (the quit, or a box that says why not) comes after this returns.
void ask_install(QWidget* parent, const QString& exe_path, const QString& ver);
// A "立即安装" is making and checking its copy (its note is up); a second one
// meanwhile only raises that note.
bool installer_starting();

// The download dialog: heading, progress bar, status line, the browser and
// cancel buttons. Its handlers run on the UI thread.
class UpdateDownloadDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDownloadDialog(QWidget* parent, const UpdateInfo& info, const QString& local_version, const QString& dest);

    // Connects the thread's signals and the buttons, and keeps the thread.
    void attach(DownloadThread* th);
    DownloadThread* _ovx_th() const { return th_; }

    void _tick(qint64 d, qint64 t, double sp);
    void _done(bool ok, const QString& msg);
    void _on_cancel();

private:
    // Deletes the dialog (and its thread) once both the thread has ended and
    // its end was handled.
    void release();

    QPointer<QWidget> parent_;
    UpdateInfo info_;
    QString local_version_;
    QString dest_;
    QString ver_;
    DownloadThread* th_ = nullptr;
    QLabel* lb_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* lb2_ = nullptr;
    QPushButton* btn_slow_ = nullptr;
    QPushButton* btn_cancel_ = nullptr;
    bool got_bytes_ = false;  // a tick counted some bytes (kept from before, or new)
};

// The cancelled box's text and the failure box's details, by the bytes of the
// part files left on disk (kept_part_bytes); with none left, the details tell
// a download whose parts were deleted (`got_bytes`) from one that never got a
// byte.
QString cancelled_text(qint64 kept);
QString failed_details(qint64 kept, bool got_bytes = true);

namespace updater {

// Opens OFFICIAL_URL() in the browser; `parent` is not used.
void _offer_browser(QWidget* parent);

namespace detail {
// Test seam: called with every box and dialog of the updater just before it
// runs modally.
extern std::function<void(QDialog&)> dialog_hook;
}  // namespace detail

}  // namespace updater

}  // namespace ovx

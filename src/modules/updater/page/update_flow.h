#pragma once
// The updater's boxes: what the operator sees of an update at start.

#include "modules/updater/updater.h"

#include <QString>

class QWidget;

namespace ovx {

// Offers a downloaded installer in a box; false when there is none.
bool offer_downloaded_on_startup(QWidget* parent, const QString& local_version);

// Downloads and offers the installer of `info`. May throw on unexpected
// failures (the caller then opens the browser). Until the downloader exists it
// sends the operator to the download page.
void start_update_flow(QWidget* parent, const UpdateInfo& info, const QString& local_version, bool auto_ = false);

// Offers to install the downloaded version `ver` from `exe_path`. Until the
// updater can check and start an installer, it only tells the operator where
// the file is; nothing is run.
void ask_install(QWidget* parent, const QString& exe_path, const QString& ver);

}  // namespace ovx

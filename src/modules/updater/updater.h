#pragma once
// Self-updater: the parts the main window calls at start.

#include "modules/account/update_check.h"

#include <QString>

#include <optional>

class QWidget;

namespace ovx {

// The vendor's download page, opened in the browser as the fallback.
extern const QString OFFICIAL_URL;

struct DownloadedInstaller {
    QString version;
    QString path;
    qint64 size = 0;
};

// The newest installer already downloaded for a version newer than
// `local_version`; none on any error. Downloads do not exist yet: none.
std::optional<DownloadedInstaller> find_downloaded(const QString& local_version);

// Offers a downloaded installer in a box; false when there is none.
bool offer_downloaded_on_startup(QWidget* parent, const QString& local_version);

// Downloads and offers the installer of `info`. May throw on unexpected
// failures (the caller then opens the browser). Until the downloader exists it
// sends the operator to the download page.
void start_update_flow(QWidget* parent, const UpdateInfo& info, const QString& local_version, bool auto_ = false);

}  // namespace ovx

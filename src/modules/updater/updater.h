#pragma once
// Self-updater: the parts the main window calls at start (its boxes are in
// page/update_flow.h).

#include "modules/account/update_check.h"

#include <QString>

#include <optional>

namespace ovx {

// The vendor's download page, opened in the browser as the fallback.
extern const QString OFFICIAL_URL;
// The vendor's service: the service client's base address unless the setting
// "service_base" names another.
extern const QString DEFAULT_SERVICE_BASE;

struct DownloadedInstaller {
    QString version;
    QString path;
    qint64 size = 0;
};

// The newest installer already downloaded for a version newer than
// `local_version`; none on any error. Downloads do not exist yet: none.
std::optional<DownloadedInstaller> find_downloaded(const QString& local_version);

// Deletes downloaded installers (and their parts) of versions other than
// `server_version`; the number of files deleted. Nothing is downloaded yet: 0.
int cleanup_stale(const QString& local_version, const QString& server_version);

}  // namespace ovx

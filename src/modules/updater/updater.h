#pragma once
// Self-updater: the parts the main window calls at start (its boxes are in
// page/update_flow.h).

#include "modules/account/update_check.h"

#include <QString>

#include <optional>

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

}  // namespace ovx

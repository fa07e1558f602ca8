#include "modules/updater/updater.h"

namespace ovx {

const QString OFFICIAL_URL = QStringLiteral("https://orlavex.example/download");
const QString DEFAULT_SERVICE_BASE = QStringLiteral("https://orlavex.example");

std::optional<DownloadedInstaller> find_downloaded(const QString& /*local_version*/)
{
    return std::nullopt;
}

int cleanup_stale(const QString& /*local_version*/, const QString& /*server_version*/)
{
    return 0;
}

}  // namespace ovx

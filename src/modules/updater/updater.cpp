#include "modules/updater/updater.h"

namespace ovx {

const QString OFFICIAL_URL = QStringLiteral("https://orlavex.example/download");

std::optional<DownloadedInstaller> find_downloaded(const QString& /*local_version*/)
{
    return std::nullopt;
}

}  // namespace ovx

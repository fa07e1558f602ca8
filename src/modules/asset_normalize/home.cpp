#include "modules/asset_normalize/home.h"

#include "common/app_files.h"

#include <QDir>

namespace ovx::asset_normalize {

QString norm_home()
{
    return QDir(base_dir()).filePath(QStringLiteral("ui"));
}

}  // namespace ovx::asset_normalize

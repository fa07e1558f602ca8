#include "modules/asset_normalize/home.h"

#include "common/app_files.h"
#include "common/store_names.h"

#include <QDir>

namespace ovx::asset_normalize {

QString norm_home()
{
    return QDir(base_dir()).filePath(QLatin1String(store_name::PAGES_HOME));
}

}  // namespace ovx::asset_normalize

#include "modules/video_engine/paths.h"

#include <QDir>

#include <mutex>
#include <stdexcept>

namespace ovx {

namespace {
std::mutex g_mu;
QString g_data_dir;
}  // namespace

void init_paths(const QString& app_dir)
{
    const QString dir = QDir(app_dir).filePath(QStringLiteral("video_data"));
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create data folder: " + dir.toStdString());
    std::lock_guard lk(g_mu);
    g_data_dir = dir;
}

QString video_data_dir()
{
    std::lock_guard lk(g_mu);
    return g_data_dir;
}

}  // namespace ovx

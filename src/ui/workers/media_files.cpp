/*
 * Names, checks, publishes and deletes the picture files of the media workers. A writer takes a
 * part name, has the picture written there, tests it and then renames it over the final name, or
 * drops it.
 */
#include "ui/workers/media_files.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QHashFunctions>
#include <QRandomGenerator>

#include <atomic>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx {

namespace {

bool stat_regular(const QString& path, struct stat& st)
{
    // lstat looks at the link itself, so a symbolic link is not regular and is refused.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool usable_picture(const QString& path)
{
    struct stat st {};
    return stat_regular(path, st) && qint64(st.st_size) >= USABLE_PICTURE_MIN_BYTES;
}

QString part_path_for(const QString& final_path)
{
    static std::atomic<quint64> counter{0};
    // The atomic counter gives threads different names, such as a.jpg.1.part.jpg; the .jpg ending
    // lets ffmpeg choose the format.
    return final_path + QLatin1Char('.') + QString::number(++counter) + QStringLiteral(".part.jpg");
}

bool publish_picture(const QString& part, const QString& final_path)
{
    return ::rename(QFile::encodeName(part).constData(), QFile::encodeName(final_path).constData()) == 0;
}

void drop_file(const QString& path)
{
    struct stat st {};
    if (stat_regular(path, st))
        ::unlink(QFile::encodeName(path).constData());
}

QString big_frames_dir()
{
    const QString dir = platform::private_temp_dir() + QStringLiteral("/ovy_big");
    return QDir().mkpath(dir) ? dir : QString();
}

QString big_frame_name(const QString& src)
{
    static const size_t seed = size_t(QRandomGenerator::system()->generate64());
    const qint64 h = qint64(quint64(qHash(src, seed)));
    // Negating as unsigned keeps the lowest value from overflowing: -2^63 becomes 2^63.
    const quint64 a = h < 0 ? quint64(0) - quint64(h) : quint64(h);
    return QStringLiteral("big_") + QString::number(a) + QStringLiteral(".jpg");
}

}  // namespace ovx

/*
 * Looks up a notification sound in the data folders and a command-line player on the search path,
 * both reporting a miss as an empty string.
 */
#include "platform/sound.h"

#include "platform/process.h"

#include <QDir>
#include <QFileInfo>

namespace ovx::platform {

QString find_sound_file(const QStringList& names)
{
    QString roots = qEnvironmentVariable("XDG_DATA_DIRS");
    if (roots.trimmed().isEmpty())
        roots = QStringLiteral("/usr/local/share:/usr/share");
    const QStringList dirs = roots.split(':', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        for (const QString& d : dirs) {
            const QFileInfo fi(QDir(d).filePath(QStringLiteral("sounds/freedesktop/stereo/") + name));
            if (fi.isFile())
                return fi.absoluteFilePath();
        }
    }
    return QString();
}

QString find_sound_player()
{
    // The first call's result is kept, an empty one included, so a player installed later is found
    // only after a restart.
    static const QString player = [] {
        for (const char* name : {"pw-play", "paplay"}) {
            const QString p = find_program(QString::fromLatin1(name));
            if (!p.isEmpty())
                return p;
        }
        return QString();
    }();
    return player;
}

}  // namespace ovx::platform

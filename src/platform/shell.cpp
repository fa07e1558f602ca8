#include "platform/shell.h"

#include "platform/process.h"

#include <QFileInfo>
#include <QUrl>

namespace ovx::platform {

namespace {
QString g_opener = QStringLiteral("xdg-open");
}

void set_opener_for_tests(const QString& program)
{
    g_opener = program;
}

bool open_with_default(const QString& target, QString* error)
{
    if (target.isEmpty()) {
        if (error)
            *error = QStringLiteral("nothing to open");
        return false;
    }
    // A local path goes as a file URL, so a name beginning with "-" is never an option.
    const QUrl url = QUrl(target).scheme().size() > 1 ? QUrl(target)
                                                      : QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
    return start_detached(g_opener, {url.toString(QUrl::FullyEncoded)}, error);
}

bool show_in_folder(const QString& file, QString* error)
{
    const QFileInfo fi(file);
    return open_with_default(fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath(), error);
}

}  // namespace ovx::platform

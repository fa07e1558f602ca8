/*
 * Reads one folder through std::filesystem, converting names with Qt's file-name encoding in both
 * directions.
 */
#include "engine/core/folder_list.h"

#include <QFile>

#include <filesystem>

namespace ovx::core {

std::vector<FolderEntry> list_folder(const QString& dir)
{
    namespace fs = std::filesystem;
    std::vector<FolderEntry> out;
    const fs::path root(QFile::encodeName(dir).toStdString());
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
        std::error_code ec;
        FolderEntry fe;
        fe.name = QFile::decodeName(QByteArray::fromStdString(e.path().filename().string()));
        // The error code keeps an entry that cannot be examined from ending the listing: it is
        // returned with is_file false.
        fe.is_file = e.is_regular_file(ec) && !ec;
        out.push_back(std::move(fe));
    }
    return out;
}

}  // namespace ovx::core

#pragma once
// One listing of a folder in the order the file system returns it (nothing
// sorted, hidden entries included), with whether each entry is a file.

#include <QString>

#include <vector>

namespace ovx::core {

struct FolderEntry {
    QString name;
    bool is_file = false;  // a regular file, also through a symbolic link
};

// Throws std::filesystem::filesystem_error (the system's error) when the
// folder cannot be listed.
std::vector<FolderEntry> list_folder(const QString& dir);

}  // namespace ovx::core

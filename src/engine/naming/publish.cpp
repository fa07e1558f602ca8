/*
 * Publishes a staged file by a rename that refuses an existing target, and turns the error number
 * into either false or an exception.
 */
#include "engine/naming/publish.h"

#include "common/atomic_file.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ovx::naming {

bool publish_output(const QString& stage_path, const QString& requested_path)
{
    int err = 0;
    if (rename_noreplace(stage_path, requested_path, nullptr, &err))
        return true;
    if (err == EEXIST || err == ENOTEMPTY)
        return false;
    const auto path = [](const QString& p) { return std::filesystem::path(QFile::encodeName(p).toStdString()); };
    // An error number of 0 would read as success inside the exception, so EIO stands in for it.
    throw std::filesystem::filesystem_error("publish_output", path(stage_path), path(requested_path),
                                            std::error_code(err ? err : EIO, std::generic_category()));
}

}  // namespace ovx::naming

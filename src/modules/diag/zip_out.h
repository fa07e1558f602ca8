#pragma once
// Writing the package: a zip of deflated UTF-8 text entries, names flagged as
// UTF-8, each stamped with the time it is written; no folders, comment or
// encryption.

#include <QByteArray>
#include <QString>

#include <vector>

namespace ovx::diag {

struct ZipEntry {
    QString name;
    QByteArray data;
};

// Writes the entries, in order, as the zip at `path`, replacing a file there.
// The archive goes to a temporary file beside it that is renamed into place
// only when complete: on any failure nothing is left at `path` (an older file
// stays as it was) and std::runtime_error says why.
void write_zip(const QString& path, const std::vector<ZipEntry>& entries);

}  // namespace ovx::diag

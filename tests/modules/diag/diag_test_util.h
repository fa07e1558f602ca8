#pragma once
// Helpers of the diagnostics tests: a file written whole, and a zip read back
// entry by entry. (Environment variables set for a scope: support/temp_dirs.h.)

#include "support/temp_dirs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace ovx::test {

// Writes a file (and the folders above it) with these bytes.
inline void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct ZipRead {
    QString name;
    QByteArray data;
    int method = -1;          // compression method of the entry
    unsigned flags = 0;       // general-purpose bits of its central directory record
    bool encrypted = false;
};
struct ZipFile {
    std::vector<ZipRead> entries;
    QByteArray comment;
    bool ok = false;
};
// Reads every entry of a zip with libzip, and each entry's general-purpose
// bits from the raw central directory.
ZipFile read_zip(const QString& path);

}  // namespace ovx::test

#pragma once
// Files as the normalisation tests compare them.

#include "support/temp_dirs.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace ovx::test {

// The MD5 of a file's bytes, in hex: whether a clip was left as it was.
inline QByteArray md5(const QString& path)
{
    return QCryptographicHash::hash(read_all(path), QCryptographicHash::Md5).toHex();
}

}  // namespace ovx::test

#pragma once
// Temporary folders for tests, and a scope that points the program folder at one.

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace ovx::test {

class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Writes bytes to a file below the folder (parents made); returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
};

// For its lifetime the program folder (settings, logs, stores) is a fresh
// temporary folder.
class ScopedBaseDir {
public:
    ScopedBaseDir();
    ~ScopedBaseDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.file(name); }

private:
    TempDir dir_;
    QString previous_;
};

QByteArray read_all(const QString& path);

// Sets a file's access and modification times (seconds since the epoch, fractions kept).
bool set_mtime(const QString& path, double seconds);

}  // namespace ovx::test

#pragma once
// Temporary folders for tests, a scope that points the program folder at one,
// a scoped environment variable, and a private temporary folder for a test
// process.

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

// Sets an environment variable for its lifetime (or unsets it, given a null
// value); the previous value, or its absence, comes back at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    bool had_;
    QByteArray prev_;
};

// From the first call on, the temporary folder of this process (TMPDIR, so
// QDir::tempPath() too) is a fresh folder of its own, removed at exit: what a
// test leaves there, or looks for there, is its own. Returns its path (empty
// when it could not be made; the system's folder stays then).
QString own_temp_folder();

QByteArray read_all(const QString& path);
// Writes `bytes` as the whole file at `path`; false when it cannot.
bool write_all(const QString& path, const QByteArray& bytes);

// Sets a file's access and modification times (seconds since the epoch, fractions kept).
bool set_mtime(const QString& path, double seconds);

}  // namespace ovx::test

/*
 * Gives tests scratch files and folders, and changes process-wide settings for a limited time. The
 * scoped classes save the old value on construction and put it back on destruction, so overlapping
 * scopes must end in reverse order. own_temp_folder instead changes TMPDIR until exit.
 */
#include "support/temp_dirs.h"

#include "common/app_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

#include <sys/time.h>

namespace ovx::test {

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/ovx-test-XXXXXX")) {}

QString TempDir::write(const QString& name, const QByteArray& bytes) const
{
    const QString p = file(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return p;
}

ScopedBaseDir::ScopedBaseDir() : previous_(ovx::base_dir())
{
    ovx::set_base_dir(dir_.path());
}

// This body runs before dir_ is destroyed, so the base folder points back before the temporary one
// goes.
ScopedBaseDir::~ScopedBaseDir()
{
    ovx::set_base_dir(previous_);
}

// had_ tells a variable set to empty from one that was not set.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), had_(qEnvironmentVariableIsSet(name)), prev_(qgetenv(name))
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        qputenv(name_.constData(), prev_);
    else
        qunsetenv(name_.constData());
}

QString own_temp_folder()
{
    // The static is built on the first call only; later calls return the same path.
    static const struct Own {
        QString path;
        Own()
        {
            QByteArray t = QFile::encodeName(QDir::tempPath()) + "/ovx-tmp-XXXXXX";
            // mkdtemp fills in the X's inside t itself, so t then holds the real path.
            if (::mkdtemp(t.data())) {
                path = QFile::decodeName(t);
                qputenv("TMPDIR", t);
            }
        }
        ~Own()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } own;
    return own.path;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool set_mtime(const QString& path, double seconds)
{
    struct timeval tv[2];
    for (auto& t : tv) {
        t.tv_sec = static_cast<time_t>(seconds);
        // The fraction becomes microseconds: 12.25 gives 12 and 250000.
        t.tv_usec = static_cast<suseconds_t>((seconds - double(t.tv_sec)) * 1e6);
    }
    return ::utimes(path.toUtf8().constData(), tv) == 0;
}

}  // namespace ovx::test

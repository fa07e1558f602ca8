#pragma once
// What the stored-file fuzz targets share: one scratch program folder per
// process (in /dev/shm when there is one, so that saves cost no disk), emptied
// before every input, and a check that ends the run on a broken promise.

#include "common/app_files.h"
#include "common/json.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <thread>
#include <unistd.h>

namespace ovx::fuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Values compared by their text (NaN is never equal to itself).
inline bool same(const Json& a, const Json& b)
{
    return json_dump(a, JsonStyle::compact()) == json_dump(b, JsonStyle::compact());
}

inline QByteArray bytes_of(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut into `n` parts at the marker line "\n====\n" (missing parts empty).
inline QList<QByteArray> parts_of(const QByteArray& input, int n)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    for (int i = 0; i < n - 1; ++i) {
        const qsizetype at = input.indexOf("\n====\n", from);
        if (at < 0)
            break;
        out << input.mid(from, at - from);
        from = at + 6;
    }
    out << input.mid(from);
    while (out.size() < n)
        out << QByteArray();
    return out;
}

class Scratch {
public:
    Scratch()
    {
        const QString root = QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        path_ = root + QStringLiteral("/ovx-fuzz-%1").arg(qint64(::getpid()));
        QDir(path_).removeRecursively();
        QDir().mkpath(path_);
        set_base_dir(path_);
    }
    ~Scratch() { QDir(path_).removeRecursively(); }
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    // Every entry of the folder goes.
    void reset() const
    {
        QDir d(path_);
        for (const QString& name : d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString p = d.filePath(name);
            if (QFileInfo(p).isDir())
                QDir(p).removeRecursively();
            else
                QFile::remove(p);
        }
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(file(name));
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(f.write(bytes) == bytes.size());
    }
    QByteArray read(const QString& name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString path_;
};

// The threads of this process (the entries of /proc/self/task).
inline int thread_count()
{
    DIR* d = ::opendir("/proc/self/task");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}

// Held for one input: at its end, waits (at most 30 s) until the threads the
// stores started for it have ended. A detached saver thread that has handed
// over its result may still be freeing what it held when the input returns,
// and the leak check run after an input counts that as a leak.
class SettleThreads {
public:
    SettleThreads()
    {
        static const int before_any = thread_count();  // libFuzzer's own threads
        baseline_ = before_any;
    }
    ~SettleThreads()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (baseline_ >= 0 && thread_count() > baseline_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SettleThreads(const SettleThreads&) = delete;
    SettleThreads& operator=(const SettleThreads&) = delete;

private:
    int baseline_ = -1;
};

inline Scratch& scratch()
{
    static Scratch s;
    return s;
}

}  // namespace ovx::fuzz

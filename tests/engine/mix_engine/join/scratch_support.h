#pragma once
// Helpers of the scratch-folder tests: fake mounts made of temporary folders, a
// folder that cannot be removed (the immutable flag), sparse files for sizes.

#include "engine/mix_engine/join/join_tmp.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace ovx::test {

inline double wall_now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Mount points stood in by folders: "tmpfs" holds the private temporary folder,
// others are named by the test. Every path below a mount belongs to it.
struct FakeMounts {
    TempDir top;
    std::map<QString, double> free_gb;  // mount -> free GiB (missing: unknown)
    QStringList fixed;                  // mounts that count as local fixed
    QStringList asked;                  // paths mount_point_of was asked about

    QString mount(const QString& name)
    {
        const QString m = top.file(name);
        QDir().mkpath(m);
        return m;
    }
    QString temp() { return mount("tmpmount") + "/private"; }

    mix::ScratchEnv env()
    {
        QDir().mkpath(temp());
        mix::ScratchEnv e;
        e.temp_dir = [this] { return temp(); };
        e.mount_point_of = [this](const QString& p) {
            asked << p;
            for (const QString& name : QDir(top.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString m = top.file(name);
                if (p == m || p.startsWith(m + "/"))
                    return m;
            }
            return QStringLiteral("/");
        };
        e.is_local_fixed = [this](const QString& m) { return fixed.contains(m); };
        e.local_mounts = [this] { return fixed; };
        e.free_bytes = [this](const QString& p) -> std::optional<double> {
            for (const auto& [m, gb] : free_gb)
                if (p == m || p.startsWith(m + "/"))
                    return gb * 1073741824.0;
            return std::nullopt;
        };
        e.now = [] { return wall_now(); };
        return e;
    }
};

// While it lives, the folder cannot be removed or changed (FS_IMMUTABLE_FL).
// ok() is false where the file system or our rights do not allow the flag.
class Immutable {
public:
    explicit Immutable(const QString& path) : path_(QFile::encodeName(path)) { ok_ = set(true); }
    ~Immutable()
    {
        if (ok_)
            set(false);
    }
    bool ok() const { return ok_; }

private:
    bool set(bool on)
    {
        const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    QByteArray path_;
    bool ok_ = false;
};

// A folder holding one sparse file of `mb` MB, modified `age_s` seconds ago.
inline QString sized_folder(const QString& root, const QString& name, qint64 mb, double age_s)
{
    const QString dir = root + "/" + name;
    QDir().mkpath(dir);
    QFile f(dir + "/join.ts");
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.resize(mb * 1024 * 1024);
    f.close();
    set_mtime(dir, wall_now() - age_s);
    return dir;
}

}  // namespace ovx::test

#pragma once
// A small memory disk (tmpfs) mounted on a folder for a test's life, to see
// what the program does when a disk fills up, runs out of files or is
// read-only. Mounting needs root: a test skips with why() when mounted() is
// false.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace ovx::test {

class MemoryDisk {
public:
    struct Options {
        long long kib = 64;       // its size
        long long files = 0;      // the files it can hold (0: the system's default)
        bool read_only = false;
        const char* mode = "0755";  // of its top folder
    };
    MemoryDisk(const QString& at, Options o) : at_(at)
    {
        QDir().mkpath(at);
        QByteArray opts = "size=" + QByteArray::number(o.kib) + "k,mode=" + QByteArray(o.mode);
        if (o.files > 0)
            opts += ",nr_inodes=" + QByteArray::number(o.files);
        if (::geteuid() != 0) {
            why_ = "not root";
            return;
        }
        mounted_ = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", o.read_only ? MS_RDONLY : 0,
                           opts.constData()) == 0;
        if (!mounted_)
            why_ = std::strerror(errno);
    }
    MemoryDisk(const QString& at, long long kib) : MemoryDisk(at, Options{kib}) {}
    MemoryDisk(const MemoryDisk&) = delete;
    MemoryDisk& operator=(const MemoryDisk&) = delete;
    ~MemoryDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(at_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string why() const { return why_; }
    const QString& path() const { return at_; }

    // Takes every free byte with one file ("filler").
    void fill_bytes() const
    {
        QFile f(at_ + "/filler");
        if (!f.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 * 1024, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        const QByteArray byte(1, 'x');
        while (f.write(byte) == 1 && f.flush()) {
        }
    }
    // Gives the bytes fill_bytes() took back.
    void free_bytes() const { QFile::remove(at_ + "/filler"); }
    // Takes every free file with empty ones; how many it made.
    int fill_files() const
    {
        int made = 0;
        for (int i = 0; i < 100000; ++i) {
            QFile f(at_ + QStringLiteral("/f%1").arg(i));
            if (!f.open(QIODevice::WriteOnly))
                break;
            ++made;
        }
        return made;
    }

private:
    QString at_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace ovx::test

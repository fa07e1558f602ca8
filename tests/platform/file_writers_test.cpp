// A file still being written: one some process holds open for writing (this
// one or another), or one whose stamp moved as a write moves it while it was
// read. A file at rest, read or dated by a touch, is no such file.

#include "platform/file_writers.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovx::platform;

namespace {

QByteArray native(const QString& p)
{
    return QFile::encodeName(p);
}

QString make_file(const QTemporaryDir& dir, const char* name)
{
    const QString p = dir.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("some bytes");
    return p;
}

FileStamp stamp(const QString& p)
{
    const std::optional<FileStamp> s = file_stamp(p);
    EXPECT_TRUE(s) << p.toStdString();
    return s.value_or(FileStamp{});
}

// Dates the file `seconds` away from now (negative: in the past).
void date_file(const QString& p, long seconds)
{
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec += seconds;
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, native(p).constData(), t, 0), 0);
}

}  // namespace

TEST(FileWriters, AFileOpenForWritingIsFoundWhateverItsNameAndOnlyWhileItIsOpen)
{
    QTemporaryDir dir;
    const QString a = make_file(dir, "a.flv");
    const QString b = make_file(dir, "b.flv");

    struct Case {
        const char* what;
        int flags;  // -1: not opened
        bool written;
    };
    const Case cases[] = {
        {"not open", -1, false},
        {"open to read", O_RDONLY, false},
        {"open to write", O_WRONLY | O_APPEND, true},
        {"open to read and write", O_RDWR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = c.flags < 0 ? -1 : ::open(native(a).constData(), c.flags | O_CLOEXEC);
        ASSERT_TRUE(c.flags < 0 || fd >= 0);
        EXPECT_EQ(open_for_writing(stamp(a)), c.written);
        // Asked with others, each gets its own answer.
        EXPECT_EQ(open_for_writing(std::vector<FileStamp>{stamp(b), stamp(a)}), (std::vector<bool>{false, c.written}));
        if (fd >= 0)
            ::close(fd);
        EXPECT_FALSE(open_for_writing(stamp(a))) << "closed";
    }

    // Another name of the written file is that file; a file renamed over the
    // name is another.
    const int fd = ::open(native(a).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QString twin = dir.filePath("twin.flv");
    ASSERT_EQ(::link(native(a).constData(), native(twin).constData()), 0);
    EXPECT_TRUE(open_for_writing(stamp(twin)));
    ASSERT_EQ(::rename(native(b).constData(), native(a).constData()), 0);
    EXPECT_FALSE(open_for_writing(stamp(a)));
    ::close(fd);
}

TEST(FileWriters, AWriterInAnotherProcessIsFound)
{
    QTemporaryDir dir;
    const QString p = make_file(dir, "rec.mkv");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const QByteArray name = native(p);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(go[1]);
        ::close(ready[0]);
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);  // holds the file until told, or until the test's end closes the pipe
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_TRUE(open_for_writing(stamp(p)));
    EXPECT_TRUE(still_being_written(p));
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    EXPECT_FALSE(open_for_writing(stamp(p)));
    EXPECT_FALSE(still_being_written(p));
}

TEST(FileWriters, AStampMovedAsAWriteMovesItIsAGrowingFile)
{
    const qint64 now = wall_now_ns();
    FileStamp at_rest;
    at_rest.size = 1000;
    at_rest.mtime_ns = now - 3600LL * 1'000'000'000LL;
    at_rest.device = 1;
    at_rest.inode = 7;
    at_rest.regular = true;
    const auto with = [&](auto change) {
        FileStamp s = at_rest;
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        FileStamp after;
        bool grew;
    };
    const Case cases[] = {
        {"unchanged", at_rest, false},
        {"longer, its time unchanged", with([](FileStamp& s) { s.size += 4096; }), true},
        {"shorter", with([](FileStamp& s) { s.size -= 1; }), true},
        {"written just now, same size", with([&](FileStamp& s) { s.mtime_ns = now - 300'000'000LL; }), true},
        {"dated two minutes ahead (a touch)", with([&](FileStamp& s) { s.mtime_ns = now + 120LL * 1'000'000'000LL; }),
         false},
        {"dated a day back (a sync tool)", with([&](FileStamp& s) { s.mtime_ns = now - 86400LL * 1'000'000'000LL; }),
         false},
        {"another file in its place", with([](FileStamp& s) { s.inode = 8; }), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grew_between(at_rest, c.after, now), c.grew) << c.what;
}

TEST(FileWriters, OnlyAFileChangedLatelyIsLookedForAmongOpenFiles)
{
    QTemporaryDir dir;
    const QString p = make_file(dir, "long_paused.flv");
    const int fd = ::open(native(p).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(still_being_written(p)) << "changed just now and open";
    // A writer that has written nothing for longer than the look-back is
    // not looked for: a file at rest costs one stat.
    date_file(p, -long(WRITER_LOOK_S) - 60);
    EXPECT_FALSE(still_being_written(p));
    // Its stamp before a read against its stamp now still tells a write.
    const FileStamp before = stamp(p);
    ASSERT_EQ(::write(fd, "more", 4), 4);
    EXPECT_TRUE(still_being_written(p, before));
    ::close(fd);
    EXPECT_FALSE(still_being_written(p, stamp(p)));
    EXPECT_FALSE(still_being_written(dir.filePath("gone.flv")));
}

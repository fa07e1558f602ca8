// The one opening of a file we did not just create: what is not a regular
// file is named and left alone, never waited on.

#include "platform/outside_file.h"

#include "support/test_time.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ovx::platform;

namespace {

// For the raw system calls, which take bytes. The result is a temporary: its constData() may be
// used within the same call, but must not be kept past that statement.
QByteArray outside_path_bytes(const QString& p)
{
    return QFile::encodeName(p);
}

// A failed ASSERT leaves only this helper, and the calling test runs on. The file is closed when f
// goes out of scope, so the bytes are on disk before the caller opens the path.
void write_bytes(const QString& path, const QByteArray& b)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

// A unix socket bound at `path` (kept open by the returned descriptor).
int bind_socket(const QString& path)
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const QByteArray p = outside_path_bytes(path);
    // The name must be shorter than sun_path, so that at least one zero from the initialiser stays
    // behind it as its end. With 108 bytes, as on Linux, 107 is the longest name that passes.
    if (s < 0 || p.size() >= qsizetype(sizeof a.sun_path))
        return -1;
    std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
    // Binding is what creates the socket's entry in the folder; nothing has to listen for the kind
    // to be seen.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

TEST(OutsideFile, WhatIsNoFileIsNamedAtOnceAndKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("token.json");
    ASSERT_EQ(::mkfifo(outside_path_bytes(fifo).constData(), 0600), 0);
    // A read that followed this link without checking the kind would never reach an end of file.
    const QString zero = dir.filePath("ledger.jsonl");
    ASSERT_EQ(::symlink("/dev/zero", outside_path_bytes(zero).constData()), 0);
    const QString folder = dir.filePath("queue.jsonl");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString sock = dir.filePath("s.sock");
    const int s = bind_socket(sock);
    ASSERT_GE(s, 0);
    const QString plain = dir.filePath("key.txt");
    write_bytes(plain, "abc");
    const QString link = dir.filePath("link.txt");
    ASSERT_EQ(::symlink(outside_path_bytes(plain).constData(), outside_path_bytes(link).constData()), 0);

    // The same path appears with both link rules: followed, the link to /dev/zero is reported as
    // the device; refused, as the link itself. The fifo is no link, so both rules give the same
    // answer. The words are matched as a prefix, which is why "[Errno 2]" is enough for the
    // missing file.
    struct Case {
        const char* name;
        QString path;
        Links links;
        FileKind kind;
        bool ok;
        const char* words;  // what why() says ("" when open)
    };
    const Case cases[] = {
        {"fifo", fifo, Links::follow, FileKind::fifo, false, "不是普通文件（命名管道）"},
        {"fifo, links refused", fifo, Links::refuse, FileKind::fifo, false, "不是普通文件（命名管道）"},
        {"link to /dev/zero", zero, Links::follow, FileKind::char_device, false, "不是普通文件（设备）"},
        {"link to /dev/zero, refused", zero, Links::refuse, FileKind::link, false, "不是普通文件（链接）"},
        {"folder", folder, Links::follow, FileKind::folder, false, "不是普通文件（文件夹）"},
        {"socket", sock, Links::follow, FileKind::socket, false, "不是普通文件（套接字）"},
        {"plain file", plain, Links::refuse, FileKind::regular, true, ""},
        {"link to a file", link, Links::follow, FileKind::regular, true, ""},
        {"link to a file, refused", link, Links::refuse, FileKind::link, false, "不是普通文件（链接）"},
        {"missing", dir.filePath("none.json"), Links::follow, FileKind::missing, false, "[Errno 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer t;
        t.start();
        // Each case goes through four ways in: the descriptor, the bounded read, the head read and
        // the QFile overload. All must agree on whether the path may be opened. A plain blocking
        // open of the fifo for reading would hang here, since nobody has it open for writing.
        const OutsideFile f = open_outside(c.path, c.links);
        const OutsideRead r = read_outside(c.path, 1 << 20, c.links);
        const OutsideRead head = read_outside_head(c.path, 2, c.links);
        QFile qf(c.path);
        QString qwhy;
        const bool qopen = open_outside(qf, &qwhy, c.links);
        // One clock covers all four calls together, so a wait in one of them is enough to fail the
        // case.
        EXPECT_LT(t.elapsed(), ovx::test::test_limit_ms(1000));  // never held by what is in the file's place
        EXPECT_EQ(head.ok(), c.ok);
        EXPECT_EQ(qopen, c.ok);
        EXPECT_EQ(f.kind(), c.kind);
        EXPECT_EQ(f.ok(), c.ok);
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(kind_at(c.path, c.links), c.kind);
        if (c.ok)
            EXPECT_TRUE(f.why().isEmpty()) << f.why().toStdString();
        else
            EXPECT_TRUE(f.why().startsWith(QString::fromUtf8(c.words))) << f.why().toStdString();
        if (c.ok) {
            // The bound of 1 << 20 is far above three bytes, so the whole file comes back, while
            // the head read with a bound of 2 stops after "ab".
            EXPECT_EQ(r.bytes, QByteArray("abc"));
            EXPECT_EQ(head.bytes, QByteArray("ab"));  // a start only, not refused as too large
            EXPECT_EQ(qf.readAll(), QByteArray("abc"));
            // The reader gets a blocking descriptor.
            EXPECT_EQ(::fcntl(f.fd(), F_GETFL) & O_NONBLOCK, 0);
        } else {
            EXPECT_TRUE(r.bytes.isEmpty());
            EXPECT_TRUE(head.bytes.isEmpty());
            // A refusal must leave the caller's QFile closed, so that code which overlooks the
            // result has nothing to read from.
            EXPECT_FALSE(qf.isOpen());
            EXPECT_TRUE(qwhy.startsWith(QString::fromUtf8(c.words))) << qwhy.toStdString();
        }
    }
    // Nothing was changed or removed.
    struct stat st {};
    // lstat looks at the entry itself. With stat the link would be followed to the device, and the
    // S_ISLNK check below could not hold.
    ASSERT_EQ(::lstat(outside_path_bytes(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(outside_path_bytes(zero).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    ::close(s);
}

TEST(OutsideFile, ABoundKeepsNothingOfALargerFile)
{
    QTemporaryDir dir;
    const QString p = dir.filePath("big.log");
    write_bytes(p, QByteArray(5000, 'x'));
    // The bound is inclusive: 5000 bytes against 4999 is refused, against 5000 it is read in full.
    // A refused read hands back no partial bytes, so a cut-off file cannot be taken for a complete
    // one.
    const OutsideRead over = read_outside(p, 4999);
    EXPECT_FALSE(over.ok());
    EXPECT_TRUE(over.too_large);
    EXPECT_TRUE(over.bytes.isEmpty());
    EXPECT_FALSE(over.why().isEmpty());
    const OutsideRead at = read_outside(p, 5000);
    EXPECT_TRUE(at.ok());
    EXPECT_EQ(at.bytes.size(), 5000);
}

TEST(OutsideFile, AFileWeMayNotReadSaysItsErrno)
{
    // Root passes the permission check even with mode 0, so the refusal expected below would not
    // happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    QTemporaryDir dir;
    const QString p = dir.filePath("closed.json");
    write_bytes(p, "{}");
    ASSERT_EQ(::chmod(outside_path_bytes(p).constData(), 0), 0);
    const OutsideFile f = open_outside(p);
    EXPECT_FALSE(f.ok());
    // A regular file that cannot be opened is a different failure from something that is no file:
    // not_a_file() stays false, and error() carries the errno, 13 for EACCES, that why() starts
    // with.
    EXPECT_FALSE(f.not_a_file());
    EXPECT_EQ(f.error(), EACCES);
    EXPECT_TRUE(f.why().startsWith("[Errno 13]"));
}

// Writers follow the same rule: a pipe or device in a log's place is never
// opened for writing (a pipe's open would wait for a reader) and stays.
TEST(OutsideFile, AWriterNeverOpensWhatIsNoFile)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("dedup_error.log");
    ASSERT_EQ(::mkfifo(outside_path_bytes(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("gpu_diag.txt");
    // The writer takes no link rule here; the expected kind is char_device, so the link is
    // followed and its target judged.
    ASSERT_EQ(::symlink("/dev/zero", outside_path_bytes(zero).constData()), 0);
    const QString folder = dir.filePath("ovx_engine.log");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        QString path;
        FileKind kind;
    };
    const Case cases[] = {
        {"fifo", fifo, FileKind::fifo},
        {"link to /dev/zero", zero, FileKind::char_device},
        {"folder", folder, FileKind::folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer t;
        t.start();
        // Starts as a kind that no row expects, so the comparison passes only if the call filled
        // it in.
        FileKind kind = FileKind::regular;
        EXPECT_EQ(open_outside_for_writing(c.path, O_WRONLY | O_APPEND | O_CREAT, 0644, &kind), -1);
        // The refusal has one errno for all three kinds, and the kind tells them apart. It is
        // checked right after the call, before later calls can overwrite errno.
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(kind, c.kind);
        EXPECT_LT(t.elapsed(), ovx::test::test_limit_ms(1000));  // never held by what is in the file's place
    }
    struct stat st {};
    ASSERT_EQ(::lstat(outside_path_bytes(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A missing file is made; the descriptor writes blocking.
    const QString log = dir.filePath("new.log");
    // Starts as missing, so regular can only come from the call, which reports the kind of the
    // file it has just made.
    FileKind kind = FileKind::missing;
    const int fd = open_outside_for_writing(log, O_WRONLY | O_APPEND | O_CREAT, 0644, &kind);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kind, FileKind::regular);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::write(fd, "x\n", 2), 2);
    ::close(fd);
    // Read back by path through a separate opening, which shows that the bytes landed in the file
    // of that name.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("x\n"));
}

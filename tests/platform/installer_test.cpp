// Starting a downloaded installer: its own session, nothing of ours inherited,
// no arguments, not our child; a start that fails says so.

#include "platform/installer.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ovx::platform;

namespace {

// Nothing here is our child, so there is no exit to wait for; the marker file is the only signal.
// It is polled every 20 ms until it exists or the limit runs out, and a missing file gives empty
// bytes. Content is read as soon as the name appears, so the script writes to a .tmp name and
// moves it into place.
QByteArray wait_for_file(const QString& path)
{
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path) && t.elapsed() < ovx::test::test_limit_ms(30000))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString write_script(const QString& path, const QByteArray& text)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);  // not executable yet
    return path;
}

}  // namespace

TEST(Installer, StartsDetachedWithNothingOfOurs)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("marker"));
    // A descriptor we hold without close-on-exec, at a number no shell uses.
    const int leak = ::dup2(::open("/dev/null", O_RDONLY), 47);
    ASSERT_EQ(leak, 47);
    // The script reports argument count, session, parent, descriptor state and folder. It counts
    // /proc stat fields by spaces, so the file name, which becomes the process name there, must
    // hold none.
    const QString exe = write_script(
        dir.filePath(QStringLiteral("Setup-Orlavex-v1.0.exe")),
        "#!/bin/sh\n"
        "s=$(cut -d' ' -f6 /proc/$$/stat); p=$(cut -d' ' -f4 /proc/$$/stat)\n"
        "if [ -e /proc/$$/fd/47 ]; then l=leaked; else l=clean; fi\n"
        "echo \"$# $s $p $l $(pwd)\" > '" + marker.toUtf8() + ".tmp'; mv '" + marker.toUtf8() + ".tmp' '" +
            marker.toUtf8() + "'\n");
    QString error;
    // Descriptor 47 must still be open during the start; closed earlier, the script would print
    // "clean" whatever was inherited.
    ASSERT_TRUE(start_installer(exe, &error)) << error.toStdString();
    ::close(leak);
    const QList<QByteArray> f = wait_for_file(marker).trimmed().split(' ');
    // Guards the indexes below: a marker that never came splits into one empty item.
    ASSERT_EQ(f.size(), 5);
    EXPECT_EQ(f[0], "0");                                   // no arguments
    EXPECT_NE(f[1].toLongLong(), qint64(::getsid(0)));      // a session of its own
    EXPECT_NE(f[2].toLongLong(), qint64(::getpid()));       // not our child
    EXPECT_EQ(f[3], "clean");                               // none of our descriptors
    EXPECT_EQ(QString::fromUtf8(f[4]), dir.path());         // in its own folder
    struct stat st {};
    ::stat(QFile::encodeName(exe).constData(), &st);
    // write_script left 0600, so the owner's execute bit was added by the start.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Installer, StartsThatFailAreReported)
{
    QTemporaryDir dir;
    // The literal is split after \x7f because the E of ELF would otherwise be read as another hex
    // digit.
    const struct {
        const char* name;
        QString path;
    } rows[] = {
        {"no interpreter", write_script(dir.filePath(QStringLiteral("a.exe")), "#!/no/such/interpreter\n")},
        {"no such file", dir.filePath(QStringLiteral("missing.exe"))},
        {"a folder", dir.path()},
        {"not a program", write_script(dir.filePath(QStringLiteral("b.exe")), "\x7f" "ELF garbage")},
    };
    for (const auto& r : rows) {
        // Fresh for each row, so an earlier message cannot pass for this one.
        QString error;
        EXPECT_FALSE(start_installer(r.path, &error)) << r.name;
        EXPECT_FALSE(error.isEmpty()) << r.name;
    }
}

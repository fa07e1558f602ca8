// Stage folders of output jobs: a live one is held (in this process and from
// another one), a killed holder's goes at the next sweep, and a sweep takes
// only stage folders of ours.

#include "engine/mix_engine/join/stage_dirs.h"

#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::TempDir;

namespace {

bool is_dir(const QString& p)
{
    const QFileInfo fi(p);
    return fi.isDir() && !fi.isSymLink();
}

// A child process that makes a stage folder in `folder` with a half-written
// output in it, tells its path and waits to be killed.
struct StageHolder {
    pid_t pid = -1;
    QString stage;

    explicit StageHolder(const QString& folder)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            try {
                const QByteArray p = QFile::encodeName(make_stage_dir(folder));
                QFile half(QFile::decodeName(p) + "/out.mp4");
                if (!half.open(QIODevice::WriteOnly) || half.write("half an mp4") <= 0)
                    ::_exit(3);
                half.close();
                const QByteArray line = p + '\n';
                if (::write(fds[1], line.constData(), size_t(line.size())) != line.size())
                    ::_exit(3);
            } catch (...) {
                ::_exit(4);
            }
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        QByteArray got;
        char buf[512];
        while (!got.endsWith('\n')) {
            pollfd pfd{fds[0], POLLIN, 0};
            if (::poll(&pfd, 1, int(test_limit_ms(30000))) <= 0)
                break;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        ::close(fds[0]);
        stage = QFile::decodeName(got.trimmed());
    }
    void kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~StageHolder() { kill(); }
};

}  // namespace

TEST(StageDirs, AKilledJobsFolderGoesAtTheNextSweepALiveOneStays)
{
    TempDir out;
    StageHolder other(out.path());
    ASSERT_FALSE(other.stage.isEmpty()) << "the child made no stage folder";
    ASSERT_TRUE(is_dir(other.stage));
    const QString mine = make_stage_dir(out.path());
    ASSERT_TRUE(QFileInfo(mine).fileName().startsWith(".ovx-stage-"));
    EXPECT_TRUE(stage_dir_live(QFileInfo(mine).fileName()));

    // Both jobs run: another process's and this one's.
    EXPECT_EQ(sweep_stage_dirs(out.path()), 0);
    EXPECT_TRUE(is_dir(other.stage));
    EXPECT_TRUE(is_dir(mine));

    // The other program is killed: its folder and half output go at once,
    // however fresh they are.
    other.kill();
    EXPECT_EQ(sweep_stage_dirs(out.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(other.stage));
    EXPECT_TRUE(is_dir(mine));

    drop_stage_dir(mine);
    EXPECT_FALSE(QFileInfo::exists(mine));
    EXPECT_FALSE(stage_dir_live(QFileInfo(mine).fileName()));
}

TEST(StageDirs, ASweepTakesOnlyStageFoldersOfOursThatNoJobHolds)
{
    TempDir out, elsewhere;
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const double old = now - 7200;
    auto free_lock = [](const QString& dir) {
        QFile f(dir + "/" + STAGE_LOCK_NAME);
        return f.open(QIODevice::WriteOnly);
    };

    // Left by a killed job: the lock is there and nobody holds it.
    const QString killed = out.file(".ovx-stage-0123456789ab");
    ASSERT_TRUE(QDir().mkpath(killed));
    ASSERT_TRUE(free_lock(killed));
    out.write(".ovx-stage-0123456789ab/a.mp4", "half");
    // Without a lock file (an older build's, or one made where locks do not
    // work): by its age.
    const QString lockless_old = out.file(".ovx-stage-lockless-old");
    out.write(".ovx-stage-lockless-old/b.mp4", "half");
    test::set_mtime(lockless_old + "/b.mp4", old);
    test::set_mtime(lockless_old, old);
    const QString lockless_fresh = out.file(".ovx-stage-lockless-fresh");
    ASSERT_TRUE(QDir().mkpath(lockless_fresh));
    // A lock file that is a link is none of ours: the age decides, and this
    // one is fresh.
    const QString link_lock = out.file(".ovx-stage-linklock");
    ASSERT_TRUE(QDir().mkpath(link_lock));
    ASSERT_TRUE(free_lock(elsewhere.path()));
    ASSERT_TRUE(QFile::link(elsewhere.file(STAGE_LOCK_NAME), link_lock + "/" + STAGE_LOCK_NAME));
    // A link named like a stage folder is removed neither itself nor through.
    const QString target = elsewhere.file("target");
    elsewhere.write("target/keep.mp4", "keep");
    ASSERT_TRUE(free_lock(target));
    test::set_mtime(target + "/keep.mp4", old);
    test::set_mtime(target, old);
    ASSERT_TRUE(QFile::link(target, out.file(".ovx-stage-link")));
    // Not stage folders: a file of the name, other names.
    const QString file = out.write(".ovx-stage-file", "x");
    const QString undotted = out.file("ovx-stage-0123456789ab");
    ASSERT_TRUE(QDir().mkpath(undotted));
    ASSERT_TRUE(free_lock(undotted));
    // A job of this process on a file system without locks: live by its name
    // alone, however old it looks.
    const QString live = make_stage_dir(out.path());
    ASSERT_TRUE(QFile::remove(live + "/" + STAGE_LOCK_NAME));
    test::set_mtime(live, old);

    EXPECT_EQ(sweep_stage_dirs(out.path()), 2);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_FALSE(QFileInfo::exists(lockless_old));
    EXPECT_TRUE(is_dir(lockless_fresh));
    EXPECT_TRUE(is_dir(link_lock));
    EXPECT_TRUE(QFileInfo(out.file(".ovx-stage-link")).isSymLink());
    EXPECT_TRUE(QFile::exists(target + "/keep.mp4"));
    EXPECT_TRUE(QFile::exists(target + "/" + STAGE_LOCK_NAME));
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_TRUE(is_dir(undotted));
    EXPECT_TRUE(is_dir(live));

    // An hour on, only the fresh lockless folders have aged enough.
    EXPECT_EQ(sweep_stage_dirs(out.path(), now + STALE_STAGE_AGE_S + 10), 2);
    EXPECT_FALSE(QFileInfo::exists(lockless_fresh));
    EXPECT_FALSE(QFileInfo::exists(link_lock));
    EXPECT_TRUE(QFile::exists(elsewhere.file(STAGE_LOCK_NAME))) << "a link's target is never removed";
    EXPECT_TRUE(is_dir(live));
    drop_stage_dir(live);

    // A folder that is not there or holds nothing of the kind: nothing.
    EXPECT_EQ(sweep_stage_dirs(out.file("missing")), 0);
    EXPECT_EQ(sweep_stage_dirs(QString()), 0);
}

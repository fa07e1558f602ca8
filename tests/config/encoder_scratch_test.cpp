// The test folders of encoder detection: none outlives the program, whether a
// detection ends, is cut off by the program's end, or was left by a program
// that was killed.

#include "encoder_test_util.h"

#include "config/process_registry.h"
#include "platform/paths.h"
#include "support/temp_dirs.h"

#include <QDateTime>

#include <chrono>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

class EncoderScratch : public EncoderTest {
protected:
    // Detection folders go into this test process's own temporary folder.
    static void SetUpTestSuite() { own_temp_folder(); }
};

QStringList detect_dirs_in(const QString& dir)
{
    return QDir(dir).entryList({"enc_detect_*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A process id that names no process: a child that has ended and was reaped.
pid_t ended_pid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace

// At start the folders of detections that cannot be running go; those of a
// live program, of this one, and fresh ones whose owner is unknown stay.
TEST_F(EncoderScratch, SweepRemovesOnlyFoldersNoDetectionStillUses)
{
    TempDir tmp;
    const qint64 two_hours_ago = QDateTime::currentSecsSinceEpoch() - 7200;
    struct Case {
        QString name;
        bool old;
        bool kept;
    };
    const Case cases[] = {
        {QStringLiteral("enc_detect_%1_aB3dE9").arg(ended_pid()), false, false},  // its program ended
        {QStringLiteral("enc_detect_%1_aB3dE9").arg(::getppid()), false, true},    // its program runs
        {QStringLiteral("enc_detect_%1_zzzzzz").arg(::getpid()), false, true},     // this program's
        {QStringLiteral("enc_detect_%1_yyyyyy").arg(::getppid()), true, false},    // running for hours: stale
        {QStringLiteral("enc_detect_Qx81Lm"), true, false},                         // older name, old
        {QStringLiteral("enc_detect_Rt02Zk"), false, true},                         // older name, fresh
    };
    for (const Case& c : cases) {
        const QString f = tmp.write(c.name + "/enc_test.mp4", "encoded");
        if (c.old) {
            set_mtime(f, double(two_hours_ago));
            set_mtime(tmp.file(c.name), double(two_hours_ago));
        }
    }
    tmp.write("enc_detect_file", "not a folder");
    QStringList kept;
    for (const Case& c : cases)
        if (c.kept)
            kept << c.name;
    kept.sort();

    EXPECT_EQ(sweep_stale_detect_dirs(tmp.path()), 3);
    EXPECT_EQ(detect_dirs_in(tmp.path()), kept);
    EXPECT_TRUE(QFileInfo::exists(tmp.file("enc_detect_file")));
    EXPECT_EQ(sweep_stale_detect_dirs(tmp.path() + "/missing"), 0);
}

// A detection's own folder is removed when it ends, and when the program
// ends in the middle of a test encode (the exit path's stop of children and
// detection), before the process would be gone.
TEST_F(EncoderScratch, NoFolderOutlivesADetectionOrTheProgramsEnd)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral("h264_nvenc\n"));
    ff.rule("h264_nvenc", "-preset_p1_-bf_0", "ok");
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "h264_nvenc");
    EXPECT_TRUE(live_detect_dirs().isEmpty());
    EXPECT_TRUE(detect_dirs_in(platform::private_temp_dir()).isEmpty());

    reset_encoder_cache();
    ff.rule("h264_nvenc", "-preset_p1_-bf_0", "sleep 60");
    ASSERT_TRUE(request_encoder_detection());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (live_detect_dirs().isEmpty() || active_proc_count() == 0 || ff.calls().size() < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the test encode never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QString dir = live_detect_dirs().value(0);
    ASSERT_TRUE(QFileInfo(dir).isDir());

    // What the program's exit does before it ends the process.
    set_abort();
    kill_active_procs();
    end_encoder_detection(1000);
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(detect_dirs_in(platform::private_temp_dir()).isEmpty());
    EXPECT_TRUE(detail::wait_encoder_background(10000));
    EXPECT_EQ(encoder_cache(), std::nullopt) << "a cut-off detection decides nothing";
}

// Which ffmpeg/ffprobe the normalisation runs, its probe pool size, its log lines.
#include "common/app_files.h"
#include "engine/normalize/tools.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::normalize;

namespace {

// Sets the whole permission set at once, so read and write are named again beside the execute bit
// that sets this file apart from one made by a plain `dir.write`.
QString exe(const test::TempDir& dir, const QString& rel)
{
    const QString p = dir.write(rel, "#!/bin/sh\n");
    QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return p;
}

struct Asked {
    int home = 0;
    int exe_dir = 0;
};

// The strings are captured by value, but `asked` is kept as a raw pointer, so the counter must
// outlive the resolver. The configured lookup ignores the tool name and gives the same answer for
// every tool.
ToolResolver resolver(const QString& configured, const QString& home, const QString& exe_dir, Asked* asked = nullptr)
{
    return ToolResolver(ToolPlaces{
        [configured](const QString&) { return configured; },
        [home, asked] {
            if (asked)
                ++asked->home;
            return home;
        },
        [exe_dir, asked] {
            if (asked)
                ++asked->exe_dir;
            return exe_dir;
        },
    });
}

}  // namespace

TEST(ResolveTool, CandidatesInOrder)
{
    // Each candidate gets its own folder, so the path that comes back tells which one won.
    test::TempDir configured_dir, home, prog;
    const QString configured = exe(configured_dir, "bin/ffprobe");
    const QString in_home = exe(home, "resources/ffmpeg/ffprobe");
    const QString in_prog = exe(prog, "resources/ffmpeg/ffprobe");

    Asked asked;
    ToolResolver r1 = resolver(configured, home.path(), prog.path(), &asked);
    EXPECT_EQ(r1.resolve("ffprobe"), configured);
    EXPECT_EQ(r1.resolve("ffprobe"), configured);

    // The configured path has no file behind it, so the search moves on; home wins although the
    // program folder holds a match too.
    EXPECT_EQ(resolver(configured_dir.file("bin/none"), home.path(), prog.path()).resolve("ffprobe"), in_home);
    EXPECT_EQ(resolver("", "", prog.path()).resolve("ffprobe"), in_prog);  // an empty OVX_HOME is skipped
    EXPECT_EQ(resolver("ffprobe", "", "").resolve("ffprobe"), u"ffprobe");

    // A file that is not executable, and a relative path, are not taken.
    test::TempDir plain;
    const QString not_exe = plain.write("resources/ffmpeg/ffprobe", "x");
    EXPECT_EQ(resolver("", plain.path(), prog.path()).resolve("ffprobe"), in_prog);
    Q_UNUSED(not_exe);
}

TEST(ResolveTool, BareNameIsNeverTestedAsAPath)
{
    // A file planted in the working folder under the tool's name is not run.
    test::TempDir cwd;
    exe(cwd, "ffmpeg");
    // The working folder belongs to the whole process and is put back at the end. The checks
    // between are EXPECTs because a failing ASSERT would return before that.
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    EXPECT_EQ(resolver("ffmpeg", "", "").resolve("ffmpeg"), u"ffmpeg");
    EXPECT_EQ(resolver("", ".", "").resolve("ffmpeg"), u"ffmpeg");  // nor a relative home
    QDir::setCurrent(before);
}

TEST(ResolveTool, ABareAnswerIsKept)
{
    test::TempDir home;
    ToolResolver r = resolver("", home.path(), "");
    EXPECT_EQ(r.resolve("ffmpeg"), u"ffmpeg");
    // The file appears only after the first answer, and the same resolver is asked again; a new
    // one would hold no earlier answer.
    exe(home, "resources/ffmpeg/ffmpeg");
    EXPECT_EQ(r.resolve("ffmpeg"), u"ffmpeg");  // found only after a restart
}

TEST(NormTools, ScanWorkers)
{
    // The expected values are half the CPU count, rounded down and held within 2 to 8: 5 gives 2,
    // 6 gives 3, 32 would give 16 and is cut to 8, and 0 or -1 is raised to 2.
    const std::pair<int, int> cases[] = {{1, 2}, {5, 2}, {6, 3}, {8, 4}, {16, 8}, {32, 8}, {0, 2}, {-1, 2}};
    for (const auto& [cpus, want] : cases)
        EXPECT_EQ(scan_workers_for(cpus), want) << cpus;
    // The real count depends on the machine, so only its bounds can be checked.
    EXPECT_GE(_scan_workers(), 2);
    EXPECT_LE(_scan_workers(), 8);
}

TEST(NormTools, LogLines)
{
    test::ScopedBaseDir base;
    _nlog("开始");
    _nlog("结束", "[WARN]");
    _nfail("坏了");
    _nfail("坏了", "旋转", "文件=a.mp4");
    _nwarn("规整", "磁盘");
    const QString log = QString::fromUtf8(test::read_all(UI_LOG_FILE()));
    // Matching starts at the closing bracket, which leaves whatever is written before it
    // unchecked.
    EXPECT_TRUE(log.contains("] [NORM] 开始\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("] [WARN] 结束\n"));
    // With the reason alone, the stage falls back to 规整 and the detail stays empty, hence the two
    // spaces between the bars. The reason is passed first but written last.
    EXPECT_TRUE(log.contains("] [FAIL] 规整 |  | 坏了\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("] [FAIL] 旋转 | 文件=a.mp4 | 坏了\n"));
    EXPECT_TRUE(log.contains("] [WARN] 规整 | 磁盘\n"));

    // A log that cannot be written loses the line and nothing else happens.
    QFile::remove(UI_LOG_FILE());
    // A folder at the log's path cannot be opened for writing. The file has to go first, since
    // `mkpath` cannot make a folder where a file stands.
    QDir().mkpath(UI_LOG_FILE());
    EXPECT_NO_THROW(_nlog("lost"));
    EXPECT_NO_THROW(_nfail("lost"));
    EXPECT_NO_THROW(_nwarn("x", "lost"));
}

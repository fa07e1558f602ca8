// The package's own sections: environment rows and the machine facts they
// read, the version rows with and without the service, and the
// normalisation rows.
#include "modules/diag/env.h"
#include "modules/diag/norm_text.h"
#include "modules/diag/version_text.h"

#include "common/app_files.h"
#include "diag_test_util.h"
#include "modules/video_engine/paths.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;
using test::write_file;

// The 19 lines are a heading of 4, then groups of 7, 4 and 2 rows with a blank line between them:
// 13 rows. An exact count also shows that the text does not end in a line feed, which would add an
// empty last element.
TEST(DiagEnv, ThirteenRowsInThreeGroups)
{
    EnvProbe p = EnvProbe::system();
    // Just the ffmpeg path is replaced. The other rows come from the machine running the test, so
    // they are checked by form or against the same platform call.
    p.ffmpeg = QStringLiteral("/nonexistent/ffmpeg");
    const QStringList l = env_text_with(p).split('\n');
    ASSERT_EQ(l.size(), 4 + 7 + 1 + 4 + 1 + 2);
    EXPECT_EQ(l[0], QString(60, '='));
    EXPECT_EQ(l[1], QStringLiteral("运行环境"));
    // Values start at column 17, counted in characters and not in display width: 5 for this label,
    // 11 of padding and 1 space. The two letters of Qt take 15 spaces for the same column.
    EXPECT_EQ(l[4], QStringLiteral("客户端版本") + QString(11, ' ') + QStringLiteral(" 0.1.4.7"));
    EXPECT_EQ(l[7], QStringLiteral("Qt") + QString(15, ' ') + QString::fromLatin1(qVersion()));
    // The row holds a fixed mark in place of the machine's name, so the expected text is the same
    // on every machine.
    EXPECT_EQ(l[8], env_row(QStringLiteral("计算机名(已脱敏)"), QStringLiteral("<PC>")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^系统时间 {13}\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(l[10]).hasMatch());
    EXPECT_EQ(l[11], QString());
    const platform::CpuCounts c = platform::cpu_counts();
    EXPECT_EQ(l[12], QStringLiteral("CPU") + QString(14, ' ') + QStringLiteral("%1 物理核 / %2 逻辑核").arg(c.physical).arg(c.logical));
    EXPECT_TRUE(l[13].startsWith(env_row(QStringLiteral("内存"), QStringLiteral("共 "))));
    EXPECT_TRUE(l[14].startsWith(env_row(QStringLiteral("磁盘(程序盘)"), QString())));
    EXPECT_EQ(l[16], QString());
    // ffmpeg missing: every encoder "FAIL(超时)", the fallback last; the version row says why.
    EXPECT_EQ(l[17], env_row(QStringLiteral("硬件编码器"),
                             QStringLiteral("h264_nvenc FAIL(超时) | h264_qsv FAIL(超时) | h264_amf FAIL(超时) | libx264(CPU兜底)")));
    // Just the start is compared, since the reason after it is not fixed by this test.
    EXPECT_TRUE(l[18].startsWith(env_row(QStringLiteral("ffmpeg"), QStringLiteral("（取不到：")))) << l[18].toStdString();
}

TEST(DiagEnv, RealFfmpegAnswersEveryEncoderRow)
{
    // Needs an ffmpeg that can be run on the test machine. libx264 is the fallback and has no
    // verdict of its own in the row.
    const QString enc = enc_value(EnvProbe::system().ffmpeg);
    // Whatever this machine's hardware, each encoder has its verdict. The test
    // encodes run at low priority: on a machine loaded beyond its cores one
    // can reach its limit, and says so.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^h264_nvenc (OK|FAIL|FAIL\\(超时\\)) \\| h264_qsv (OK|FAIL|FAIL\\(超时\\)) \\| "
                                                  "h264_amf (OK|FAIL|FAIL\\(超时\\)) \\| libx264\\(CPU兜底\\)$"))
                    .match(enc)
                    .hasMatch())
        << enc.toStdString();
    EXPECT_TRUE(ffv_value(EnvProbe::system().ffmpeg).startsWith(QStringLiteral("ffmpeg version "))) << ffv_value(EnvProbe::system().ffmpeg).toStdString();
}

TEST(DiagEnv, ProcessorMemoryAndDiskFallbacks)
{
    test::TempDir d;
    EnvProbe p;
    p.cpu_counts = [] { return platform::CpuCounts{0, 0}; };
    EXPECT_EQ(cpu_value(p), QStringLiteral("0 物理核 / 0 逻辑核"));  // an answer without counts: no fallback
    // A throwing probe, unlike one that answers with zeros, sends cpu_value to the cpuinfo file.
    p.cpu_counts = []() -> platform::CpuCounts { throw std::runtime_error("no facility"); };
    // "cpu cores" gives the 4 physical cores and "siblings" the 8 logical ones. The blanks and the
    // tab around the colons must not end up in the model name.
    p.cpuinfo_file = d.write(QStringLiteral("cpuinfo"), "processor : 0\nmodel name\t: Test CPU @ 3.0GHz\nsiblings : 8\ncpu cores : 4\n");
    EXPECT_EQ(cpu_value(p), QStringLiteral("Test CPU @ 3.0GHz（4 物理核 / 8 逻辑核）"));
    // With the file gone as well, a logical count is still given, but no model and no physical
    // cores.
    p.cpuinfo_file = d.file(QStringLiteral("missing"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ 逻辑核（型号取不到）$")).match(cpu_value(p)).hasMatch());

    // 8589934592 bytes are 8 × 1024³, so the GB here are binary. With 2 of 8 free, 6 are in use,
    // which is 75%.
    p.memory = [] { return std::optional<platform::MemoryInfo>(platform::MemoryInfo{8589934592ULL, 2147483648ULL}); };
    EXPECT_EQ(mem_value(p), QStringLiteral("共 8.0 GB / 可用 2.0 GB（占用 75%）"));
    p.memory = [] { return std::optional<platform::MemoryInfo>(); };
    EXPECT_EQ(mem_value(p), QStringLiteral("（取不到）"));

    // Two folders on one file system: one entry; nothing measurable: the placeholder.
    const QString one = disk_value({d.path(), d.path() + QStringLiteral("/sub")});
    EXPECT_EQ(one.count(QStringLiteral(" 共 ")), 1) << one.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/\\S* 共 \\d+\\.\\d GB / 剩 \\d+\\.\\d GB$")).match(one).hasMatch()) << one.toStdString();
    // /proc is a file system of its own without any blocks. Its sizes of zero are printed, not
    // dropped, and its entry follows in the order the folders were given.
    const QString two = disk_value({d.path(), QStringLiteral("/proc")});
    EXPECT_EQ(two.count(QStringLiteral(" ; ")), 1) << two.toStdString();
    EXPECT_TRUE(two.endsWith(QStringLiteral(" ; /proc 共 0.0 GB / 剩 0.0 GB"))) << two.toStdString();
    // The helper itself throws on a missing path, whereas disk_value above accepts one.
    EXPECT_THROW(_usage(QStringLiteral("/nonexistent/x")), std::runtime_error);
}

TEST(DiagEnv, DisplayAdaptersFromTheDrmClass)
{
    test::TempDir d;
    const QString drm = d.file(QStringLiteral("drm")), mods = d.file(QStringLiteral("module"));
    // A class folder that is missing and one that is empty give different texts: the first carries
    // the system's error message, the second says that no adapter is listed.
    EXPECT_TRUE(_gpu(drm, mods).startsWith(QStringLiteral("（取不到：No such file or directory"))) << _gpu(drm, mods).toStdString();
    QDir().mkpath(drm);
    EXPECT_EQ(_gpu(drm, mods), QStringLiteral("（注册表里没有显卡项）"));
    // Card 10 is written first but expected last: the order goes by number, and neither by
    // creation nor by text, which would put card10 before card2.
    write_file(drm + QStringLiteral("/card10/device/uevent"), "DRIVER=amdgpu\nPCI_ID=1002:73BF\n");
    write_file(drm + QStringLiteral("/card1/device/uevent"), "DRIVER=i915\nPCI_ID=8086:3E92\n");
    // A connector of card 1, not an adapter. This name and cardX have something other than digits
    // after "card" and must be passed over.
    write_file(drm + QStringLiteral("/card1-DP-1/device/uevent"), "DRIVER=ignored\n");
    write_file(drm + QStringLiteral("/cardX/device/uevent"), "DRIVER=ignored\n");
    write_file(drm + QStringLiteral("/card2/device/uevent"), "DRIVER=virtio-pci\n");
    // Used because card 2's uevent has no PCI_ID. The prefix is removed and the digits are put in
    // upper case, so 0x1af4 becomes 1AF4.
    write_file(drm + QStringLiteral("/card2/device/vendor"), "0x1af4\n");
    write_file(drm + QStringLiteral("/card2/device/device"), "0x1050\n");
    write_file(drm + QStringLiteral("/card3/device/uevent"), "PCI_ID=1:2\n");  // no driver: no entry
    // The driver's version is looked up under the module of the same name. The other two drivers
    // have no such file and show a question mark.
    write_file(mods + QStringLiteral("/i915/version"), "1.6.0\n");
    EXPECT_EQ(_gpu(drm, mods), QStringLiteral("i915 [8086:3E92]（驱动 1.6.0） ; virtio-pci [1AF4:1050]（驱动 ?） ; "
                                              "amdgpu [1002:73BF]（驱动 ?）"));
}

TEST(DiagVersion, RowsAndTheirFailures)
{
    test::ScopedBaseDir base;
    // Points the video data folder into the temporary base, so the token file written further down
    // is the one the login row reads.
    init_paths(base.path());
    DiagHooks& h = diag_hooks();
    // The hooks are shared by the whole process. They are copied here and put back at the end, so
    // that later tests see them unchanged.
    const DiagHooks saved = h;
    h = {};
    // Must run before the token and settings files are written: the rows for login and schedule
    // are expected here in their state without them.
    QStringList l = _ver_text(std::nullopt).split('\n');
    ASSERT_EQ(l.size(), 12);  // the last row ends in a line feed
    EXPECT_EQ(l[4], QStringLiteral("客户端版本       0.1.4.7"));
    // Both forms are accepted because the result depends on how the test binary was built and
    // started.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^运行形态 {13}(打包版\\(exe\\)|源码版\\(dev\\)) / 启动文件 \\S+ / 所在盘 /"))
                    .match(l[5])
                    .hasMatch())
        << l[5].toStdString();
    EXPECT_EQ(l[6], QStringLiteral("引擎") + QString(15, ' ') + QStringLiteral("（未加载：生成客户端不在本版本中）"));
    EXPECT_EQ(l[7], env_row(QStringLiteral("接口站"), QStringLiteral("（取不到）")));
    EXPECT_EQ(l[8], env_row(QStringLiteral("登录态"), QStringLiteral("未登录")));
    EXPECT_EQ(l[9], env_row(QStringLiteral("定时任务"), QStringLiteral("关")));
    EXPECT_EQ(l[10], env_row(QStringLiteral("更新状态"), QStringLiteral("（连不上服务端：服务调用不在本版本中）")));
    EXPECT_EQ(l[11], QString());

    // With the service: addresses shown without scheme or user info, cut.
    write_file(QDir(video_data_dir()).filePath(QStringLiteral("token.json")), R"({"token": "abc", "username": "x"})");
    write_file(base.file(QStringLiteral("halvane_settings.json")), R"({"schedule_enable": true})");
    // Scheme and user info are removed first and the cut comes after: "gen.example.com/" has 16
    // characters and 24 of the 60 letters remain, 40 in all. Cutting first would leave fewer
    // letters.
    h.srv = []() -> QString { return QStringLiteral("https://me:pw@gen.example.com/") + QString(60, 'g'); };
    h.api = [] { return QStringLiteral("http://api.example.com/api"); };
    struct Case {
        Json reply;
        const char* raised;  // the call's failure, if it fails
        const char* row;
    };
    const Case cases[] = {
        {Json::parse(R"({"version": " 0.1.4.7 "})"), nullptr, "已是最新（服务端 0.1.4.7）"},
        {Json::parse(R"({"version": "0.1.5.0"})"), nullptr, "有新版 0.1.5.0 / 本机 0.1.4.7"},
        {Json::parse(R"({"version": "0.1.4.6"})"), nullptr, "有新版 0.1.4.6 / 本机 0.1.4.7"},
        {Json::parse(R"({"version": "  "})"), nullptr, "（服务端没返回版本号）"},
        {Json::parse(R"({"notes": "x"})"), nullptr, "（服务端没返回版本号）"},
        {Json(), nullptr, "（服务端没返回版本号）"},
        {Json::parse("[1]"), nullptr, "（连不上服务端：reply is not an object）"},
        {Json(), "connection refused: 127.0.0.1:9", "（连不上服务端：connection refused: 127.0.0.1:9）"},
        // Reached, then silent: the service answered nothing, it was not out of reach.
        {Json(), "timed out: 127.0.0.1 went silent (no data for 5 s after the connection was made)",
         "（服务端连上了，却一直没有回话：timed out: 127.0.0.1 went silent (no data for 5 s after the connection was made)）"},
    };
    for (const Case& c : cases) {
        // Replaced on every pass. The reference to c stays valid because the table outlives the
        // hook, which is put back at the end of the test.
        h.version_manifest = [&c](int timeout) -> Json {
            EXPECT_EQ(timeout, 5);
            if (c.raised)
                throw std::runtime_error(c.raised);
            return c.reply;
        };
        l = _ver_text(DiagSnapshot{}).split('\n');
        EXPECT_EQ(l[10], env_row(QStringLiteral("更新状态"), QString::fromUtf8(c.row))) << c.row;
    }
    // These rows come from the last pass, whose version call failed, so they do not depend on that
    // call having worked.
    EXPECT_EQ(l[6], env_row(QStringLiteral("引擎"), QStringLiteral("已加载 / 服务端 gen.example.com/") + QString(24, 'g')));
    EXPECT_EQ(l[7], env_row(QStringLiteral("接口站"), QStringLiteral("api.example.com/api")));
    EXPECT_EQ(l[8], env_row(QStringLiteral("登录态"), QStringLiteral("已登录")));
    EXPECT_EQ(l[9], env_row(QStringLiteral("定时任务"), QStringLiteral("开")));
    h = saved;
}

TEST(DiagNormText, RowsTargetsAndStatus)
{
    const QString head = QString(66, '=') + QStringLiteral("\n素材规整 · 当前列表\n") + QString(66, '=') + QStringLiteral("\n\n");
    EXPECT_EQ(_norm_text(std::nullopt), head + QStringLiteral("（规整页现在没有任何文件夹）\n"));
    DiagSnapshot s;
    s.has_norm_rows = true;
    // An empty list and a missing snapshot must give the same text.
    EXPECT_EQ(_norm_text(s), head + QStringLiteral("（规整页现在没有任何文件夹）\n"));
    NormRowSnap a;
    // The folder's path appears nowhere in the expected text; the report names folders by their
    // place in the list.
    a.path = QStringLiteral("/home/zs/素材A");
    a.target = Json::parse(R"({"w": 1080, "h": 1920, "fps": 30.0})");
    a.status = QStringLiteral("未检查");
    NormRowSnap b;
    // An incomplete row is left out but keeps its place, so the next folder is still number 3.
    b.complete = false;
    NormRowSnap c;
    // Zero sizes are a given target and are printed as 0x0. An empty target object, as in the
    // fourth row, means the setting of the page instead. This row has no status and so no status
    // line.
    c.target = Json::parse(R"({"w": 0, "h": 0, "fps": 29.97})");
    NormRowSnap e;
    e.target = Json::object();
    e.status = QStringLiteral("12 个 · 检查中…");
    s.norm_rows = {a, b, c, e};
    EXPECT_EQ(_norm_text(s), head + QStringLiteral("（目标规格逐个文件夹写在下面；勾了「只转不达标的」时，达标的不重转）\n\n"
                                                   "· 第 1 个文件夹\n    目标是  1080x1920 / 30.0fps\n    状态    未检查\n"
                                                   "· 第 3 个文件夹\n    目标是  0x0 / 29.97fps\n"
                                                   "· 第 4 个文件夹\n    目标是  按界面档位\n    状态    12 个 · 检查中…\n"));
}

// The package's assembly: entries, their order and form in the zip, the GPU
// extracts taken once, producers that fail, the thread and its callbacks, and
// a folder that cannot take the zip.
#include "modules/diag/report.h"
#include "common/ui_log.h"
#include "modules/diag/text_read.h"
#include "modules/diag/zip_out.h"

#include "diag_test_util.h"
#include "modules/video_engine/paths.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ovx;
using namespace ovx::diag;

namespace {

// The entries in the order the zip holds them. Tests take a copy, remove what their case leaves
// out and compare the lists, so a changed order fails as well as a missing entry.
const QStringList ALL_ENTRIES{
    QStringLiteral("说明.txt"),         QStringLiteral("00_失败清单.txt"),   QStringLiteral("环境.txt"),
    QStringLiteral("版本.txt"),         QStringLiteral("配置摘要.txt"),     QStringLiteral("组合与已用.txt"),
    QStringLiteral("素材概况.txt"),     QStringLiteral("规整统计.txt"),     QStringLiteral("日志_UI.txt"),
    QStringLiteral("日志_UI_上一轮.txt"), QStringLiteral("日志_引擎.txt"),    QStringLiteral("日志_引擎_上一轮.txt"),
    QStringLiteral("GPU检测.txt"),      QStringLiteral("GPU检测_2.txt"),    QStringLiteral("GPU检测_3.txt"),
    QStringLiteral("卡片原始配置_已脱敏.json"),
};

// Producers that answer at once with texts naming themselves.
ReportParts stand_ins()
{
    // With these in place the tests see what the assembly itself does. The env text holds a path
    // on purpose, to show that masking is applied to what a producer returns.
    ReportParts p;
    p.env = [] { return QStringLiteral("env at /mnt/盘/x"); };
    p.ver = [](const std::optional<DiagSnapshot>&) { return QStringLiteral("ver"); };
    p.cards = [](const std::optional<DiagSnapshot>&) { return QStringLiteral("cards"); };
    p.combos = [](const std::optional<DiagSnapshot>&) { return QStringLiteral("combos"); };
    p.materials = [](const std::optional<DiagSnapshot>&) { return QStringLiteral("materials"); };
    p.norm = [](const std::optional<DiagSnapshot>&) { return QStringLiteral("norm"); };
    p.fail = [](const QStringList& paths, const std::vector<UnreadSource>&) -> QString {
        // Returns the names of the first two paths, so the order of the logs can be read in the
        // entry. `value()` gives an empty string when the list is shorter.
        return QStringLiteral("fail:") + QFileInfo(paths.value(0)).fileName() + ',' + QFileInfo(paths.value(1)).fileName();
    };
    p.tail = [](const QString& path) -> QString {
        // The path is cut to its file name, as the base folder differs from run to run.
        const QString n = QFileInfo(path).fileName();
        // The newest two encoder reports are alike.
        return n == QStringLiteral("gpu_diag_2.txt") ? QStringLiteral("tail:gpu_diag.txt") : QStringLiteral("tail:") + n;
    };
    return p;
}

DiagSnapshot one_card()
{
    DiagSnapshot s;
    EditorSnap e;
    e.enabled = true;
    e.record = std::make_shared<const Json>(Json::parse(R"({"product": "P", "count": 3})"));
    s.editors.push_back(e);
    return s;
}

QStringList names_of(const test::ZipFile& z)
{
    QStringList l;
    for (const auto& e : z.entries)
        l << e.name;
    return l;
}

QString text_of(const test::ZipFile& z, const QString& name)
{
    // A missing entry gives a marker text rather than an empty one, so a failed comparison tells
    // an absent entry from an empty one.
    for (const auto& e : z.entries)
        if (e.name == name)
            return QString::fromUtf8(e.data);
    return QStringLiteral("<missing>");
}

}  // namespace

TEST(DiagReadme, ThirtyFourLinesAndDescriptionsAtColumnTwenty)
{
    const QString t = _readme_text(QStringLiteral("诊断_0.1.4.7_20261215_093005.zip"));
    ASSERT_TRUE(t.endsWith('\n'));
    // The final line end is cut off first; otherwise `split` would add an empty 35th element.
    const QStringList l = t.chopped(1).split('\n');
    ASSERT_EQ(l.size(), 34);
    EXPECT_EQ(l[0], QStringLiteral("诊断包说明"));
    EXPECT_EQ(l[1], QStringLiteral("诊断_0.1.4.7_20261215_093005.zip"));
    EXPECT_EQ(l[12], QStringLiteral("    00_失败清单.txt 有哪几次失败、卡在哪一步、原因是什么（最有用的一份）"));
    EXPECT_EQ(l[13], QStringLiteral("    环境.txt        你的系统、CPU、内存、磁盘剩余、可用的视频编码器"));
    EXPECT_EQ(l[16], QString(20, ' ') + QStringLiteral("（**不含素材路径、不含产品名**）"));
    EXPECT_EQ(l[19], QStringLiteral("    组合与已用.txt  次数（按卡/轨汇总）、近期组合记录与轮次、最近一次日志结论"));
    for (int i = 12; i <= 20; ++i) {
        // The search starts at index 5, past the four blanks and the first character of the
        // entry's name. From index 4 it would find the name itself, which also follows a blank.
        const qsizetype desc = l[i].indexOf(QRegularExpression(QStringLiteral("(?<= )[^ ]")), 5);
        // Columns are counted, not characters, since a Chinese character takes two. For 环境.txt
        // that is 4 blanks + 8 for the name + 8 blanks = 20 columns, though just 18 characters.
        EXPECT_EQ(display_width(l[i].left(desc)), 20) << l[i].toStdString();
    }
    EXPECT_EQ(l[29], QStringLiteral("      尺寸、码率这些数字原样保留 —— 只是为了让技术那边看出规格，不涉及你的内容。"));
    EXPECT_EQ(l[33], QStringLiteral("    有问题随时联系。"));
}

TEST(DiagReport, EntriesOrderFormAndMasking)
{
    test::ScopedBaseDir base;
    test::TempDir out;
    QStringList progress;
    // Neither of the two nested folders exists yet, so the build has to create both.
    const QString path = build_report_with(
        one_card(), out.path() + QStringLiteral("/新建/诊断"),
        [&](const QString& t) {
            progress << t;
            // Thrown at each progress text. The build must swallow it, which the full list of four
            // texts below confirms.
            throw std::runtime_error("the progress display is gone");
        },
        stand_ins());
    EXPECT_EQ(progress, (QStringList{QStringLiteral("正在收集环境信息…"), QStringLiteral("正在读取日志…"),
                                     QStringLiteral("正在打包…"), QStringLiteral("完成")}));
    // The name carries the version, then date and time to the second.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/新建/诊断/诊断_0\\.1\\.4\\.7_\\d{8}_\\d{6}\\.zip$")).match(path).hasMatch())
        << path.toStdString();
    const test::ZipFile z = test::read_zip(path);
    ASSERT_TRUE(z.ok);
    QStringList want = ALL_ENTRIES;
    want.removeAll(QStringLiteral("GPU检测_2.txt"));  // same text as GPU检测.txt
    EXPECT_EQ(names_of(z), want);
    EXPECT_TRUE(z.comment.isEmpty());
    for (const auto& e : z.entries) {
        EXPECT_EQ(e.method, 8) << e.name.toStdString();        // deflate
        EXPECT_TRUE(e.flags & 0x0800) << e.name.toStdString();  // UTF-8 name
        EXPECT_FALSE(e.encrypted);
        EXPECT_FALSE(e.name.endsWith('/'));
    }
    EXPECT_EQ(text_of(z, QStringLiteral("00_失败清单.txt")), QStringLiteral("fail:ovx_ui.log.old,ovx_ui.log"));
    EXPECT_EQ(text_of(z, QStringLiteral("环境.txt")), QStringLiteral("env at <PATH>"));
    EXPECT_EQ(text_of(z, QStringLiteral("GPU检测_3.txt")), QStringLiteral("tail:gpu_diag_3.txt"));
    EXPECT_EQ(text_of(z, QStringLiteral("日志_引擎_上一轮.txt")), QStringLiteral("tail:ovx_engine.log.old"));
    EXPECT_TRUE(text_of(z, QStringLiteral("说明.txt")).contains(QFileInfo(path).fileName()));
    // The record's product is gone from the copy, the count stays, and an empty `groups` is
    // written although the record has none.
    EXPECT_EQ(text_of(z, QStringLiteral("卡片原始配置_已脱敏.json")), QStringLiteral("[\n  {\n    \"count\": 3,\n    \"groups\": []\n  }\n]"));
}

// The log this user wrote beside ovx_ui.log while that was not theirs goes
// into the package too: its lines into the failure list, after ovx_ui.log's,
// and its extracts after the UI log's.
TEST(DiagReport, TheUiLogOfOurOwnBesideItIsReadToo)
{
    test::ScopedBaseDir base;
    test::TempDir out;
    // Only the current log of this kind is written. Its older one stays absent for the checks
    // further down.
    test::write_file(base.file(ui_log_own_name()), "[2025-03-07 14:05:09] [BOOT] 版本 1 | 会话 a\n");
    ReportParts p = stand_ins();
    QStringList failed_from;
    p.fail = [&](const QStringList& paths, const std::vector<UnreadSource>&) {
        for (const QString& f : paths)
            failed_from << QFileInfo(f).fileName();
        return QStringLiteral("fail");
    };
    const test::ZipFile z = test::read_zip(build_report_with(std::nullopt, out.path(), {}, p));
    // Each older log comes before its current one, so the failure list runs forward in time within
    // each pair. The paths are handed over whether or not the files exist.
    EXPECT_EQ(failed_from, (QStringList{"ovx_ui.log.old", "ovx_ui.log", ui_log_own_name() + ".old", ui_log_own_name()}));
    const QStringList names = names_of(z);
    ASSERT_TRUE(names.contains(QStringLiteral("日志_UI_另写.txt"))) << names.join(' ').toStdString();
    EXPECT_EQ(text_of(z, QStringLiteral("日志_UI_另写.txt")), "tail:" + ui_log_own_name());
    EXPECT_FALSE(names.contains(QStringLiteral("日志_UI_另写_上一轮.txt"))) << "no older one: no entry";
    // The extra log follows the last encoder report, so the fixed entries keep their places when
    // it is present.
    EXPECT_EQ(names.indexOf(QStringLiteral("日志_UI_另写.txt")), names.indexOf(QStringLiteral("GPU检测_3.txt")) + 1);
}

TEST(DiagReport, FailingProducersAndNoWindow)
{
    test::ScopedBaseDir base;
    test::TempDir out;
    ReportParts p = stand_ins();
    p.combos = [](const std::optional<DiagSnapshot>&) -> QString { throw std::runtime_error("组合 boom"); };
    p.fail = [](const QStringList&, const std::vector<UnreadSource>&) -> QString { throw std::runtime_error("log boom"); };
    // A different exception type from the others, so catching `std::runtime_error` alone would not
    // be enough.
    p.norm = [](const std::optional<DiagSnapshot>&) -> QString { throw std::logic_error("norm boom"); };
    p.tail = [](const QString& path) -> QString {
        // The previous engine log ends in `.old` and does not match, so one of the two extracts
        // fails and the other still comes through.
        if (path.endsWith(QStringLiteral("ovx_engine.log")))
            throw std::runtime_error("tail boom");
        return QStringLiteral("same");  // every encoder report alike: only the first stays
    };
    const test::ZipFile z = test::read_zip(build_report_with(std::nullopt, out.path(), {}, p));
    QStringList want = ALL_ENTRIES;
    for (const char* n : {"GPU检测_2.txt", "GPU检测_3.txt", "卡片原始配置_已脱敏.json"})
        want.removeAll(QString::fromUtf8(n));
    // The UI logs also come out as `same` here and still keep their entries: leaving out equal
    // texts applies to the encoder reports alone.
    EXPECT_EQ(names_of(z), want);
    const QString combos = text_of(z, QStringLiteral("组合与已用.txt"));
    // This section's failure text is longer than the others: the message on the first line, and
    // the exception's type with its message at the end. The failure list, the statistics and the
    // extracts give a single line.
    EXPECT_TRUE(combos.startsWith(QStringLiteral("（本段生成失败：组合 boom）\n"))) << combos.toStdString();
    EXPECT_TRUE(combos.endsWith(QStringLiteral("std::runtime_error: 组合 boom"))) << combos.toStdString();
    EXPECT_EQ(text_of(z, QStringLiteral("00_失败清单.txt")), QStringLiteral("（生成失败：log boom）"));
    EXPECT_EQ(text_of(z, QStringLiteral("规整统计.txt")), QStringLiteral("（生成失败：norm boom）"));
    EXPECT_EQ(text_of(z, QStringLiteral("日志_引擎.txt")), QStringLiteral("（读取失败：tail boom）"));
    EXPECT_EQ(text_of(z, QStringLiteral("素材概况.txt")), QStringLiteral("materials"));

    // A window without card editors list: no copy of the cards either.
    DiagSnapshot no_list;
    no_list.has_card_widgets = false;
    // Names differ by the second, so a folder of its own keeps this package apart from the one
    // built just before.
    const test::ZipFile z2 = test::read_zip(build_report_with(no_list, out.path() + QStringLiteral("/b"), {}, stand_ins()));
    EXPECT_FALSE(names_of(z2).contains(QStringLiteral("卡片原始配置_已脱敏.json")));
}

TEST(DiagReport, AFailedWriteLeavesNoFile)
{
    test::TempDir out;
    // The zip's name is taken by a folder: the archive cannot be put in place.
    const QString target = out.file(QStringLiteral("诊断.zip"));
    // The subfolder makes the target a folder with content, so a finished archive can neither be
    // renamed over it nor take its place after a plain removal.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/x")));
    EXPECT_THROW(write_zip(target, {{QStringLiteral("说明.txt"), "x"}}), std::runtime_error);
    // A partly written archive left beside the target would show up in this listing.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("诊断.zip")});
    EXPECT_TRUE(QFileInfo(target).isDir());

    // A folder that cannot be written to: the build fails and writes nothing.
    test::ScopedBaseDir base;
    QString ro = out.file(QStringLiteral("ro"));
    // Permission bits do not stop root, so the read-only folder of the other branch would prove
    // nothing in a run as root.
    if (::geteuid() == 0)
        ro = QStringLiteral("/proc/self/fdinfo");  // not even root may create files there
    else {
        QDir().mkpath(ro);
        // Reading and entering stay allowed, since the listing below needs them; only creating
        // files is refused.
        QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    EXPECT_THROW(build_report_with(std::nullopt, ro, {}, stand_ins()), std::runtime_error);
    // Hidden files are listed too, so a temporary file with a leading dot would also be noticed.
    for (const QString& n : QDir(ro).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(n.contains(QStringLiteral("诊断"))) << n.toStdString();
}

namespace {

// Carries the result from the package's thread to the waiting test, with `mu` guarding the fields.
// The callbacks hold it through a shared pointer, so it outlives a test that gave up waiting.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<QString> path;
    QString err;
    QStringList progress;
    std::thread::id thread;

    // The package's end, on whichever thread it comes.
    void finish(const std::optional<QString>& p, const QString& e)
    {
        // The result is stored and `done` set under one lock, so a waiter that sees `done` also
        // sees the path, the error and the thread id belonging to it.
        std::lock_guard lk(mu);
        path = p;
        err = e;
        thread = std::this_thread::get_id();
        done = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock lk(mu);
        // The predicate covers an end that comes before the wait begins, as well as spurious
        // wakeups. The time limit turns a hanging export into a failed test.
        ASSERT_TRUE(cv.wait_for(lk, ovx::test::test_limit(std::chrono::seconds(240)), [&] { return done; }));
    }
};

}  // namespace

TEST(DiagReport, AsyncBuildReportsOnItsOwnThread)
{
    test::ScopedBaseDir base;
    test::TempDir home;  // without a desktop folder: the package makes it
    test::ScopedEnv h("HOME", QFile::encodeName(home.path()));
    // The config folder is redirected along with the home, because a `user-dirs.dirs` file in it
    // can name a desktop folder other than `Desktop`.
    test::ScopedEnv x("XDG_CONFIG_HOME", QFile::encodeName(home.file(QStringLiteral(".config"))));
    auto o = std::make_shared<Outcome>();
    build_report_async(
        one_card(), [o](const QString& t) { std::lock_guard lk(o->mu); o->progress << t; },
        [o](const std::optional<QString>& path, const QString& err) {
            // Stored before the throw, otherwise the test would wait until its time limit.
            o->finish(path, err);
            throw std::runtime_error("the window is gone");  // ignored
        });
    o->wait();
    ASSERT_TRUE(o->path) << o->err.toStdString();
    EXPECT_TRUE(o->err.isEmpty());
    EXPECT_NE(o->thread, std::this_thread::get_id());
    EXPECT_EQ(QFileInfo(*o->path).absolutePath(), QDir(home.file(QStringLiteral("Desktop"))).absolutePath());
    EXPECT_EQ(o->progress.size(), 4);
    EXPECT_EQ(o->progress.value(3), QStringLiteral("完成"));
    const test::ZipFile z = test::read_zip(*o->path);
    // Index 15 is the last of the sixteen. No encoder report exists here, and the text for a
    // missing file holds the file's name, so the three differ and none is left out as a duplicate.
    EXPECT_EQ(names_of(z).value(15), QStringLiteral("卡片原始配置_已脱敏.json"));
}

// Named pipes where the package reads (the key, the token, the logs, the
// stores): the export finishes and leaves every pipe where it was.
TEST(DiagReport, PipesInPlaceOfItsFilesNeverHoldTheExport)
{
    test::ScopedBaseDir base;
    init_paths(base.path());
    test::TempDir home;
    test::ScopedEnv h("HOME", QFile::encodeName(home.path()));
    test::ScopedEnv x("XDG_CONFIG_HOME", QFile::encodeName(home.file(QStringLiteral(".config"))));
    const QString data = video_data_dir();
    // The folder has to exist before pipes can be made in it.
    QDir().mkpath(data);
    QStringList pipes{QDir(data).filePath(QStringLiteral("key.txt")), QDir(data).filePath(QStringLiteral("token.json"))};
    // (The UI log itself stays a file: the package's own warnings go there.)
    for (const char* name : {"ovx_ui.log.old", "ovx_engine.log", "ovx_engine.log.old", "dedup_error.log", "halvane_cards.json",
                             "history.json", "mix_used.json", "mix_rounds.json", "gpu_diag.txt", "halvane_settings.json"})
        pipes << base.file(QString::fromLatin1(name));
    pipes << base.file(QDate::currentDate().toString(QStringLiteral("'mix_combos_'yyyyMMdd'.jsonl'")));
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does here. One plain open among the files read would stop the export for good.
    for (const QString& p : pipes)
        ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0) << p.toStdString();

    auto o = std::make_shared<Outcome>();
    build_report_async(
        one_card(), [](const QString&) {},
        [o](const std::optional<QString>& path, const QString& err) { o->finish(path, err); });
    o->wait();
    ASSERT_TRUE(o->path) << o->err.toStdString();
    const test::ZipFile z = test::read_zip(*o->path);
    EXPECT_EQ(names_of(z).value(0), QStringLiteral("说明.txt"));
    EXPECT_TRUE(names_of(z).contains(QStringLiteral("日志_UI.txt")));
    for (const QString& p : pipes) {
        struct stat st {};
        // `lstat` looks at the entry itself, so a link put in the pipe's place would be noticed,
        // and nothing is opened that could block.
        ASSERT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0) << p.toStdString();
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << p.toStdString();
    }
}

TEST(DiagReport, AsyncFailureGivesNoPathAndABoundedError)
{
    test::ScopedBaseDir base;
    // A home (and so a desktop) where nothing can be created.
    test::ScopedEnv h("HOME", QByteArray("/proc/self/fdinfo"));
    auto o = std::make_shared<Outcome>();
    build_report_async(std::nullopt, [o](const QString& t) { std::lock_guard lk(o->mu); o->progress << t; },
                       [o](const std::optional<QString>& path, const QString& err) { o->finish(path, err); });
    o->wait();
    // An empty path is the sign of failure. The error text then has to say something, yet stay
    // within 1500 characters.
    EXPECT_FALSE(o->path);
    EXPECT_FALSE(o->err.isEmpty());
    EXPECT_LE(o->err.size(), 1500);
    EXPECT_FALSE(o->progress.contains(QStringLiteral("完成")));
    // Packing is the third text and comes before the write that fails, so the failure belongs to
    // that stage and the fourth text must not appear.
    EXPECT_EQ(o->progress.value(2), QStringLiteral("正在打包…"));
}

// What an export killed while writing left beside its final name goes at the
// next export; finished packages and other files stay.
TEST(DiagReport, AKilledExportsTemporaryZipGoesAtTheNextExport)
{
    test::ScopedBaseDir base;
    test::TempDir out;
    // Both end in `.zip.` and six letters or digits, the form of a temporary name. The version
    // part may be a word such as `unknown`.
    const QStringList gone{QStringLiteral("诊断_0.1.4.7_20240506_093005.zip.Xy12Ab"),
                           QStringLiteral("诊断_unknown_20240506_093005.zip.000000")};
    // Each name misses the pattern in one way: no suffix at all, a further extension, four
    // characters instead of six, another beginning, and a `-` among the six.
    const QStringList kept{QStringLiteral("诊断_0.1.4.7_20240506_093005.zip"), QStringLiteral("诊断_0.1.4.7_20240506_093005.zip.Xy12Ab.txt"),
                           QStringLiteral("诊断_0.1.4.7_20240506_093005.zip.part"), QStringLiteral("报告.zip.Xy12Ab"),
                           QStringLiteral("诊断_0.1.4.7_20240506_093005.zip.Xy1-Ab")};
    // The same content for each file, so nothing but the name can decide what goes.
    for (const QString& n : gone + kept)
        out.write(n, "PK half");
    // A link of that name is not ours to remove, nor is what it points to.
    ASSERT_TRUE(QFile::link(out.file(kept[0]), out.file(QStringLiteral("诊断_x.zip.Lnk123"))));
    const QString zip = build_report_with(std::nullopt, out.path(), {}, stand_ins());
    for (const QString& n : gone)
        EXPECT_FALSE(QFileInfo::exists(out.file(n))) << n.toStdString();
    // `exists()` follows links, so for the link it holds only while both the link and the finished
    // package it points to are there. Its name does fit the pattern, so being a link is what
    // spares it.
    for (const QString& n : kept + QStringList{QStringLiteral("诊断_x.zip.Lnk123")})
        EXPECT_TRUE(QFileInfo::exists(out.file(n))) << n.toStdString();
    // The cleaning must not take the new package, whose own temporary name has the same form while
    // it is being written.
    EXPECT_TRUE(QFileInfo(zip).isFile());
}

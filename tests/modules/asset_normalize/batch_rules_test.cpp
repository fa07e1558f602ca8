// The widget-free rules of a normalisation batch, from tables.
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/batch_rules.h"
#include "modules/asset_normalize/norm_tables.h"
#include "support/temp_dirs.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::asset_normalize;
using test::TempDir;

// Checks the decisions of a batch without starting a thread or encoding a clip. Records are
// written by hand as Json, and real folders are made only where a rule looks at the disk. Some
// rules build on each other: count_result updates a BatchCounters that abort_rule_text then
// judges, and clips entered in Unusable are left out by warmup_groups. OutDirs takes its date from
// a function, so a test can move the calendar.
TEST(BatchRules, Workers)
{
    // The positive counts fit half the CPUs held between 1 and 3: 5 gives 2, 16 would give 8 and
    // is cut to 3. Zero and negative counts give 2.
    const std::pair<int, int> cases[] = {{1, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {16, 3}, {0, 2}, {-1, 2}};
    for (const auto& [cpus, want] : cases)
        EXPECT_EQ(par_for(cpus), want) << cpus;
}

TEST(BatchRules, OwnerAndTarget)
{
    TempDir d;
    QDir().mkpath(d.file("A/B"));
    QDir().mkpath(d.file("AB"));
    const QString clip = d.write("single.mp4", "x");
    // The targets overlap on purpose, A holding A/B, and one of them does not exist.
    const QStringList targets = {d.file("A"), d.file("A/B"), clip, d.file("gone")};
    EXPECT_EQ(owner_of(d.file("A/B/c.mp4"), targets), d.file("A"));  // the first listed wins
    EXPECT_EQ(owner_of(d.file("AB/c.mp4"), targets), d.file("AB/c.mp4"));  // a sibling with the same start
    EXPECT_EQ(owner_of(clip, targets), clip);
    // The clip's path is cleaned before the comparison, here to A/c.mp4, but the target comes back
    // exactly as listed, with its trailing slash.
    EXPECT_EQ(owner_of(d.file("A/./x/../c.mp4"), {d.file("A") + "/"}), d.file("A") + "/");

    normalize::set_target(1080, 1920);
    const Json map = {{u8(d.file("A")), Json{{"w", 720}, {"h", 1280}}},
                      {u8(d.file("A/B/")), nullptr},
                      {u8(d.file("A/B")), Json{{"w", 1440}, {"h", 2560}}},  // the later of two forms stays
                      {u8(d.file("AB")), nullptr}};
    const QHash<QString, Json> keyed = key_target_map(map);
    // Four entries become three, because A/B/ and A/B are the same folder once the slash is
    // dropped.
    EXPECT_EQ(keyed.size(), 3);
    EXPECT_EQ((*target_of(d.file("A/c.mp4"), keyed))["w"], 720);
    EXPECT_EQ((*target_of(d.file("A/x/y/c.mp4"), keyed))["w"], 720);  // the nearest listed folder
    // Here the nearest folder decides, unlike owner_of above, which gives the same clip to A
    // because A is listed first.
    EXPECT_EQ((*target_of(d.file("A/B/c.mp4"), keyed))["w"], 1440);
    EXPECT_EQ((*target_of(d.file("AB/c.mp4"), keyed))["w"], 1080);   // listed with null: the standard
    // An unlisted folder gives no value at all, which callers can tell from a folder listed with
    // null.
    EXPECT_FALSE(target_of(d.file("other/c.mp4"), keyed));
}

TEST(BatchRules, OutputFolders)
{
    TempDir d;
    QDir().mkpath(d.file("in/Trip"));
    const QString root = d.file("out");
    QDate day(2026, 3, 5);
    // Without an export root there is no output folder for any clip.
    OutDirs none(QString(), 1, {d.file("in/Trip")});
    EXPECT_FALSE(none.for_clip(d.file("in/Trip/a.mp4")));

    // The lambda reads day by reference, so assigning day further down changes the date for every
    // OutDirs built here.
    OutDirs dirs(root, 1, {d.file("in/Trip"), d.file("x.mp4")}, [&] { return day; });
    // The name comes from the listed target Trip, not from the subfolder the clip lies in.
    EXPECT_EQ(*dirs.for_clip(d.file("in/Trip/sub/a.mp4")), root + "/Trip_顺时针90");
    EXPECT_EQ(*dirs.for_clip(d.file("x.mp4")), root + "/单文件_顺时针90/2026-03-05_01");
    // With 01 now on disk a fresh search for a number would give 02; the next check shows that
    // this object does not search again on the same day.
    QDir().mkpath(root + "/单文件_顺时针90/2026-03-05_01");
    EXPECT_EQ(*dirs.for_clip(d.file("y.mp4")), root + "/单文件_顺时针90/2026-03-05_01");  // the batch keeps its folder
    // The next batch of the day takes the next number; the hundredth gets 100.
    OutDirs second(root, 1, {}, [&] { return day; });
    EXPECT_EQ(*second.for_clip(d.file("x.mp4")), root + "/单文件_顺时针90/2026-03-05_02");
    // Fills 02 to 99, padded to two digits, so the next free number is the first with three.
    for (int k = 2; k < 100; ++k)
        QDir().mkpath(root + QStringLiteral("/单文件_顺时针90/2026-03-05_%1").arg(k, 2, 10, QLatin1Char('0')));
    OutDirs hundredth(root, 1, {}, [&] { return day; });
    EXPECT_EQ(*hundredth.for_clip(d.file("x.mp4")), root + "/单文件_顺时针90/2026-03-05_100");
    // Past midnight the date is taken again, numbered from 01.
    day = QDate(2026, 3, 6);
    EXPECT_EQ(*second.for_clip(d.file("z.mp4")), root + "/单文件_顺时针90/2026-03-06_01");
    // A code without a label, and a folder at the root.
    OutDirs odd(root, 7, {"/"}, [&] { return day; });
    EXPECT_EQ(odd.label(), u"旋转");
    // The root folder has an empty name, so an underscore stands in for it in front of the label.
    EXPECT_EQ(*odd.for_clip("/a.mp4"), root + "/_旋转");
}

TEST(BatchRules, PrecheckAndDensity)
{
    // An empty want means the clip may go on to conversion; an empty info stands for a clip whose
    // probe gave nothing.
    struct Case {
        std::optional<Json> info;
        const char* want;
    };
    // The order of the checks shows in the picture cases: both lack a duration, yet they are named
    // as pictures and not as clips of unknown length, even where a recovery entry would excuse the
    // missing duration. A record that is no object gets a reason of its own.
    const Case cases[] = {
        {std::nullopt, "读不出参数（文件损坏或格式不支持）"},
        {Json{{"w", 0}, {"h", 1920}, {"dur", 3.0}}, "读不出画面尺寸"},
        {Json{{"w", 1080}, {"dur", 3.0}}, "读不出画面尺寸"},
        {Json{{"w", 1080}, {"h", 1920}, {"dur", nullptr}}, "时长未知，试解码未读出视频帧"},
        {Json{{"w", 1080}, {"h", 1920}, {"dur", nullptr}, {"_recovery_source_stat", Json::array({1, 2})}}, ""},
        {Json{{"w", 1080}, {"h", 1920}, {"dur", 3.0}}, ""},
        {Json::array({1}), "参数异常"},
        // A picture under a video's name, whatever its first frame decoded to.
        {Json{{"w", 320}, {"h", 240}, {"dur", nullptr}, {"codec", "mjpeg"}, {"container", "jpeg_pipe"},
              {"_recovery_source_stat", Json::array({1, 2})}},
         "不是视频（jpeg 图片）"},
        {Json{{"w", 320}, {"h", 240}, {"dur", nullptr}, {"codec", "png"}}, "不是视频（png 图片）"},
        {Json{{"w", 320}, {"h", 240}, {"dur", 4.0}, {"codec", "mjpeg"}, {"container", "avi"}}, ""},  // a video of pictures
    };
    for (const Case& c : cases)
        EXPECT_EQ(precheck_reason(c.info), QString::fromUtf8(c.want)) << (c.info ? c.info->dump() : "none");

    std::vector<std::optional<Json>> infos = {Json{{"bpp", 0.059}}, Json{{"bpp", 0.06}}, Json{{"bpp", 0}},
                                              Json{{"x", 1}}, std::nullopt, Json::object(), Json{{"bpp", 0.01}}};
    // Only 0.059 and 0.01 count. The limit itself, 0.06, is not low, and a zero or missing value
    // is treated as unknown.
    EXPECT_EQ(low_density_count(infos), 2);

    Unusable u;
    for (int i = 0; i < 7; ++i)
        u.add(QStringLiteral("/in/dir/c%1.mp4").arg(i), QStringLiteral("r%1").arg(i));
    EXPECT_EQ(u.size(), 7);
    // The texts stop at five entries and use bare file names, while size counts all seven and
    // reason looks up by full path.
    EXPECT_EQ(u.entry_texts(), (QStringList{"c0.mp4=r0", "c1.mp4=r1", "c2.mp4=r2", "c3.mp4=r3", "c4.mp4=r4"}));
    EXPECT_EQ(u.reason("/in/dir/c6.mp4"), u"r6");
    EXPECT_EQ(u.reason("/in/dir/none.mp4"), u"");
}

TEST(BatchRules, WarmupPickKeys)
{
    TempDir d;
    const QString small = d.write("s.mp4", QByteArray(10, 'x'));
    const QString big = d.write("b.mp4", QByteArray(100, 'x'));
    using K = std::array<long long, 3>;
    // Ranks compare from left to right and the smallest wins. The first number is 0 for a
    // sufficient bit rate and 1 otherwise, the second is 1 when no bit rate is known, the third is
    // the file size, or 0 for a missing file.
    EXPECT_EQ(rank_of(Json{{"bit_rate", 1200000}}, small), (K{0, 0, 10}));
    EXPECT_EQ(rank_of(Json{{"bit_rate", 900000}}, small), (K{1, 0, 10}));
    EXPECT_EQ(rank_of(Json::object(), big), (K{1, 1, 100}));
    EXPECT_EQ(rank_of(std::nullopt, d.file("gone.mp4")), (K{1, 1, 0}));

    // Of a 900,000 bit/s clip and a larger 2,000,000 bit/s clip, the latter.
    const std::vector<std::optional<Json>> infos = {Json{{"bit_rate", 900000}}, Json{{"bit_rate", 2000000}}};
    const QStringList files = {small, big};
    // The ranks are {1, 0, 10} and {0, 0, 100}: the first number decides, so the larger file wins.
    EXPECT_EQ(pick_smallest({0, 1}, [&](int i) { return rank_of(infos[std::size_t(i)], files[i]); }), 1);
    // When ranking throws, the first candidate is taken, so a clip that vanishes meanwhile does
    // not end the warm-up.
    EXPECT_EQ(pick_smallest({0, 1}, [](int) -> K { throw std::runtime_error("gone"); }), 0);

    // Groups by target key in the order of each key's first clip; unusable and unread clips left out.
    Unusable u;
    u.add("/c", "bad");
    const QStringList fs = {"/a", "/b", "/c", "/d", "/e"};
    const std::vector<std::optional<Json>> in = {Json{{"k", "x"}}, Json{{"k", "y"}}, Json{{"k", "x"}}, std::nullopt,
                                                 Json{{"k", "x"}}};
    // For /d the lambda would throw, since the empty object put in for its missing record holds no
    // string under k.
    const auto groups = warmup_groups(fs, in, u, [&](const QString& f) {
        return qs(in[std::size_t(fs.indexOf(f))].value_or(Json::object())["k"].get<std::string>());
    });
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, u"x");
    // /c at index 2 has key x as well but is entered as unusable.
    EXPECT_EQ(groups[0].second, (QList<int>{0, 4}));
    EXPECT_EQ(groups[1].second, (QList<int>{1}));
}

TEST(BatchRules, CountersAndAbortRules)
{
    // 20 converted, 7 failed, 1 converted, 7 failed: nothing fires; the next failure does.
    BatchCounters c;
    // Asks for the abort text after every single result, so a rule that fires in the middle of a
    // series is caught at that clip.
    auto feed = [&](const char* status, int n) {
        QString fired;
        for (int i = 0; i < n; ++i) {
            count_result(c, status, "why");
            fired = abort_rule_text(c, false);
            if (!fired.isEmpty())
                return fired;
        }
        return fired;
    };
    EXPECT_EQ(feed("converted", 20), u"");
    EXPECT_EQ(feed("failed", 7), u"");
    // A status with a suffix still counts as converted and ends the run of failures; otherwise the
    // next failure would already be the eighth.
    EXPECT_EQ(feed("converted·CPU", 1), u"");
    EXPECT_EQ(feed("failed", 7), u"");
    // 20 + 7 + 1 + 7 = 35 results, 14 of them failed. That is below half, so the text that follows
    // can only come from the run of eight.
    EXPECT_EQ(c.done, 35);
    EXPECT_EQ(c.fail, 14);
    EXPECT_EQ(feed("failed", 1), u"连续 8 条都失败（多半是磁盘满 / 编码器起不来 / 目录没权限）");
    EXPECT_EQ(abort_rule_text(c, true), u"");  // a stop already asked: no rule text

    BatchCounters h;
    h.done = 10;
    h.fail = 6;
    EXPECT_EQ(abort_rule_text(h, false), u"已跑 10 条，失败 6 条（过半），这批素材整体不行");
    // Exactly half is not more than half, so 5 of 10 does not fire.
    h.fail = 5;
    EXPECT_EQ(abort_rule_text(h, false), u"");
    // One short of both rules: nine results where the share needs ten, and seven failures in a row
    // where the run needs eight.
    h.done = 9;
    h.fail = 7;
    h.streak = 7;
    EXPECT_EQ(abort_rule_text(h, false), u"");

    // What each status adds and reports.
    BatchCounters k;
    k.streak = 3;
    EXPECT_EQ(count_result(k, "skipped", "").reason, u"已达标");
    EXPECT_EQ(k.streak, 0);
    // The report says failed to the listener while its failed flag stays false, so an unusable
    // clip raises badskip and leaves fail alone.
    const ResultReport u = count_result(k, "unusable", "读不出画面尺寸");
    EXPECT_EQ(u.status, u"failed");
    EXPECT_FALSE(u.failed);
    const ResultReport stopped = count_result(k, "stopped", "");
    EXPECT_FALSE(stopped.emit_file_done);
    EXPECT_FALSE(stopped.progressed);  // a clip stopped before or while converting was not done
    EXPECT_TRUE(k.aborted);
    EXPECT_EQ(k.badskip, 1);
    EXPECT_EQ(k.fail, 0);
    // The skipped and the unusable clip count as done; the stopped one does not.
    EXPECT_EQ(k.done, 2);

    // Due at every twentieth result, and not at all when the second argument is false.
    EXPECT_TRUE(free_space_due(20, true));
    EXPECT_TRUE(free_space_due(40, true));
    EXPECT_FALSE(free_space_due(21, true));
    EXPECT_FALSE(free_space_due(20, false));
}

TEST(BatchRules, FreeSpacePaths)
{
    TempDir d;
    // With an export root given, it is the only place written to, so the targets' volumes do not
    // matter.
    EXPECT_EQ(free_space_paths("/out", {d.path(), "/elsewhere"}), QStringList{"/out"});
    // One path per volume of the targets.
    const QStringList p = free_space_paths({}, {d.file("a"), d.file("b"), "/proc/self"});
    EXPECT_EQ(p, (QStringList{d.file("a"), "/proc/self"}));
}

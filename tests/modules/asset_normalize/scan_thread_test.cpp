// The folder scan: its three signals and its counts.
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/scan_thread.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace ovx;
using namespace ovx::asset_normalize;
using test::TempDir;

namespace {

Json standard_clip_info()
{
    return Json{{"codec", "h264"},     {"profile", "Main"},   {"pix", "yuv420p"},   {"cs", "bt709"},   {"tb", "1/30"},
                {"fps", 30.0},         {"avg_fps", 30.0},     {"sar", "1:1"},       {"a_codec", "aac"}, {"a_sr", 44100},
                {"a_ch", 2},           {"dur_gap", 0.0},      {"w", 1080},          {"h", 1920},
                {"field_order", "progressive"},               {"a_prof", "LC"},     {"bframes", 0},
                {"bit_rate", 5000000}, {"first_is_key", true}, {"dur", 3.0},        {"frames", 90},
                {"avcc", "ref"}};
}

struct Signals {
    std::mutex mu;
    QStringList order;
    int counted = -1;
    std::optional<ScanStats> stats;
    std::optional<std::tuple<int, int, QString>> done;
};

void watch(ScanTh& th, Signals& s)
{
    QObject::connect(&th, &ScanTh::counted, &th, [&s](const QString&, int n) {
        std::lock_guard lock(s.mu);
        s.order << "counted";
        s.counted = n;
    }, Qt::DirectConnection);
    QObject::connect(&th, &ScanTh::stats, &th, [&s](const QString&, const ScanStats& st) {
        std::lock_guard lock(s.mu);
        s.order << "stats";
        s.stats = st;
    }, Qt::DirectConnection);
    QObject::connect(&th, &ScanTh::done, &th, [&s](const QString&, int total, int bad, const QString& err) {
        std::lock_guard lock(s.mu);
        s.order << "done";
        s.done = std::make_tuple(total, bad, err);
    }, Qt::DirectConnection);
}

// A probe answering from a table by file name (none for a name it lacks).
ScanTh::ProbeFn table_probe(std::map<QString, Json> table, std::atomic<int>* calls = nullptr)
{
    return [table, calls](const QString& p, const std::function<bool()>&) -> std::optional<Json> {
        if (calls)
            ++*calls;
        const auto it = table.find(QFileInfo(p).fileName());
        if (it == table.end())
            return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(ScanThread, CountsAndSizes)
{
    normalize::set_target(1080, 1920);
    TempDir d;
    std::map<QString, Json> table;
    Json land = standard_clip_info();
    land["w"] = 1920;
    land["h"] = 1080;
    Json square = standard_clip_info();
    square["w"] = 1080;
    square["h"] = 1080;
    table["land.mp4"] = land;
    table["std1.mp4"] = standard_clip_info();
    table["std2.mp4"] = standard_clip_info();
    table["square.mp4"] = square;
    for (const char* n : {"land.mp4", "std1.mp4", "std2.mp4", "square.mp4", "junk.mp4", "x.ovx_tmp.mp4", "a.txt"})
        d.write(QStringLiteral("F/") + n, "x");
    ScanTh th(d.file("F"), nullptr, Json::array({"ref"}), table_probe(table));
    Signals s;
    watch(th, s);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(30000)));
    EXPECT_EQ(s.order, (QStringList{"counted", "stats", "done"}));
    EXPECT_EQ(s.counted, 5);
    ASSERT_TRUE(s.stats);
    EXPECT_EQ(s.stats->total, 5);
    EXPECT_EQ(s.stats->land, 1);
    EXPECT_EQ(s.stats->ok, 2);
    EXPECT_EQ(s.stats->bad, 1);  // the square clip is graded: 1080x1080 is not the standard's size
    EXPECT_EQ(s.stats->unreadable, 1);
    EXPECT_EQ(s.stats->size_count("1080×1920"), 2);
    EXPECT_EQ(s.stats->size_count("1920×1080"), 1);
    EXPECT_EQ(s.stats->size_count("1080×1080"), 1);
    EXPECT_EQ(s.stats->sizes.size(), 3);
    EXPECT_EQ(*s.done, std::make_tuple(5, 3, QString()));
}

TEST(ScanThread, EmptyStoppedAndFailing)
{
    TempDir d;
    QDir().mkpath(d.file("empty"));
    {
        ScanTh th(d.file("empty"));
        Signals s;
        watch(th, s);
        th.start();
        ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(30000)));
        EXPECT_EQ(s.order, (QStringList{"counted", "done"}));
        EXPECT_EQ(*s.done, std::make_tuple(0, 0, QString()));
    }
    for (int i = 0; i < 6; ++i)
        d.write(QStringLiteral("F/c%1.mp4").arg(i), "x");
    {
        // Stopped before it started: the full count, nothing graded, "__stopped__".
        std::atomic<int> calls{0};
        ScanTh th(d.file("F"), nullptr, nullptr, table_probe({{"c0.mp4", standard_clip_info()}}, &calls));
        th.stop();
        Signals s;
        watch(th, s);
        th.start();
        ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(30000)));
        EXPECT_EQ(s.counted, 6);
        ASSERT_TRUE(s.stats);
        EXPECT_EQ(s.stats->total, 6);
        EXPECT_EQ(s.stats->ok + s.stats->bad + s.stats->land + s.stats->unreadable, 0);
        EXPECT_TRUE(s.stats->sizes.isEmpty());
        EXPECT_EQ(*s.done, std::make_tuple(6, 0, QString("__stopped__")));
        EXPECT_EQ(calls.load(), 0);  // a stopped scan's queued probes return at once
    }
    {
        // The grading fails on a record it cannot read: done carries the error, no stats.
        Json bad = standard_clip_info();
        bad["a_sr"] = "many";
        ScanTh th(d.file("F"), nullptr, nullptr, table_probe({{"c3.mp4", bad}}));
        Signals s;
        watch(th, s);
        th.start();
        ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(30000)));
        EXPECT_EQ(s.order, (QStringList{"counted", "done"}));
        EXPECT_EQ(std::get<0>(*s.done), 0);
        EXPECT_EQ(std::get<1>(*s.done), 0);
        EXPECT_FALSE(std::get<2>(*s.done).isEmpty());
    }
}

// A named pipe under a clip's name (its open would wait for a writer): the
// scan with the real probe finishes and names it.
TEST(ScanThread, APipeNamedLikeAClipIsNamedAndNeverWaitedOn)
{
    TempDir d;
    QDir().mkpath(d.file("F"));
    d.write("F/junk.mp4", QByteArray(4096, '\x33'));
    ASSERT_EQ(::mkfifo(QFile::encodeName(d.file("F/x.mp4")).constData(), 0600), 0);
    ScanTh th(d.file("F"));
    Signals s;
    watch(th, s);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(30000)));
    ASSERT_TRUE(s.stats);
    EXPECT_EQ(*s.done, std::make_tuple(2, 2, QString()));
    EXPECT_EQ(s.stats->unreadable, 2);
    QStringList named;
    for (const auto& [name, why] : s.stats->off)
        named << name + ": " + why.join(", ");
    named.sort();
    EXPECT_EQ(named, (QStringList{"junk.mp4: 读不出参数（文件损坏或格式不支持）", "x.mp4: 不是普通文件（命名管道）"}));
}

TEST(ScanThread, StopDuringSlowProbesDoesNotWaitForThem)
{
    TempDir d;
    for (int i = 0; i < 8; ++i)
        d.write(QStringLiteral("F/c%1.mp4").arg(i), "x");
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Probes that run until released, the first excepted.
    ScanTh::ProbeFn slow = [release](const QString& p, const std::function<bool()>& stop) -> std::optional<Json> {
        if (!p.endsWith("c0.mp4"))
            while (!release->load() && !stop())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return standard_clip_info();
    };
    auto th = std::make_unique<ScanTh>(d.file("F"), nullptr, nullptr, slow);
    Signals s;
    watch(*th, s);
    th->start();
    // Once the first clip has been graded the scan is asked to stop.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(s.mu);
            if (s.counted >= 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    th->stop();
    ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(30000)));
    EXPECT_EQ(std::get<2>(*s.done), u"__stopped__");
    th.reset();  // the owner may drop the scan while its probes wind down
    release->store(true);
}

TEST(ScanThread, OnlyClipsThatJoinTheProductsByCopyPass)
{
    normalize::set_target(1080, 1920);
    TempDir d;
    std::map<QString, Json> table;
    Json untagged = standard_clip_info();
    untagged["cs"] = "";
    Json other = standard_clip_info();
    other["avcc"] = "phone";
    Json second = standard_clip_info();
    second["avcc"] = "ref2";
    Json turned = standard_clip_info();  // stored portrait, shown landscape
    turned["rotation"] = 90;
    table["std1.mp4"] = standard_clip_info();
    table["std2.mp4"] = standard_clip_info();
    table["untagged.mp4"] = untagged;
    table["other.mp4"] = other;
    table["second.mp4"] = second;
    table["turned.mp4"] = turned;
    for (const auto& [n, info] : table)
        d.write("F/" + n, "x");
    auto scan = [&](const Json& ref) {
        ScanTh th(d.file("F"), nullptr, ref, table_probe(table));
        Signals s;
        watch(th, s);
        th.start();
        EXPECT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(30000)));
        return *s.stats;
    };
    // Two encoders' products: the folder's commonest passes, the other does not.
    ScanStats st = scan(Json::array({"ref", "ref2"}));
    EXPECT_EQ(st.land, 1);
    EXPECT_EQ(st.ok, 2);
    EXPECT_EQ(st.bad, 3);  // untagged, another decoder configuration, the second encoder's
    // The second encoder's clip is a product of the page, which a batch leaves
    // as it is: the why says so.
    bool named = false;
    for (const auto& [name, why] : st.off)
        if (name == u"second.mp4") {
            named = true;
            EXPECT_EQ(why, (QStringList{"SPS/PPS（与文件夹里多数成品不同）", OWN_PRODUCT_KEPT_TEXT}));
        } else if (name == u"other.mp4") {
            EXPECT_EQ(why, QStringList{SPS_OTHER_TEXT});
        }
    EXPECT_TRUE(named);
    // Without products to compare with, the decoder configuration is not asked.
    st = scan(nullptr);
    EXPECT_EQ(st.ok, 4);
    EXPECT_EQ(st.bad, 1);
}

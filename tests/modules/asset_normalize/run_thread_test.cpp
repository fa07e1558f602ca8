// The batch thread with a fake converter and fake clip records: its signals,
// counters, abort rules, warm-up picks and fingerprint learning.
#include "common/app_files.h"
#include "common/values.h"
#include "config/run_tool.h"
#include "engine/normalize/ref_fps.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/run_thread.h"
#include "modules/asset_normalize/verify.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <mutex>

using namespace ovx;
using namespace ovx::asset_normalize;
using test::TempDir;

namespace {

// A record that meets the default standard.
Json standard_info(long long bit_rate = 5000000)
{
    return Json{{"codec", "h264"},     {"profile", "Main"},   {"pix", "yuv420p"},   {"cs", "bt709"},   {"tb", "1/30"},
                {"fps", 30.0},         {"avg_fps", 30.0},     {"sar", "1:1"},       {"a_codec", "aac"}, {"a_sr", 44100},
                {"a_ch", 2},           {"dur_gap", 0.0},      {"w", 1080},          {"h", 1920},
                {"field_order", "progressive"},               {"a_prof", "LC"},     {"bframes", 0},
                {"bit_rate", bit_rate}, {"first_is_key", true}, {"dur", 3.0},       {"frames", 90},   {"bpp", 0.08}};
}

Json with(Json base, const Json& changes)
{
    base.update(changes, true);
    return base;
}

Json small_info()
{
    Json j = standard_info(2000000);
    j["w"] = 720;
    j["h"] = 1280;
    return j;
}

// Everything a batch sent, in order.
struct Seen {
    std::mutex mu;
    std::vector<std::tuple<int, int, QString>> progress;
    std::vector<std::tuple<QString, QString, QString>> files;
    std::optional<std::tuple<int, int, int, bool, double>> finished;
    int finished_count = 0;
};

void watch(RunTh& th, Seen& s)
{
    QObject::connect(&th, &RunTh::progress, &th, [&s](int a, int b, const QString& t) {
        std::lock_guard lock(s.mu);
        s.progress.emplace_back(a, b, t);
    }, Qt::DirectConnection);
    QObject::connect(&th, &RunTh::file_done, &th, [&s](const QString& p, const QString& st, const QString& r) {
        std::lock_guard lock(s.mu);
        s.files.emplace_back(p, st, r);
    }, Qt::DirectConnection);
    QObject::connect(&th, &RunTh::finished_all, &th, [&s](int ok, int skip, int fail, bool ab, double sec) {
        std::lock_guard lock(s.mu);
        s.finished = std::make_tuple(ok, skip, fail, ab, sec);
        ++s.finished_count;
    }, Qt::DirectConnection);
}

// A folder of tiny files with the given records and a converter that answers
// from a script (by file name; "converted" by default).
struct Batch {
    TempDir dir;
    test::ScopedBaseDir base;  // the UI log of the batch goes here
    std::map<QString, std::optional<Json>> infos;  // by file name
    std::map<QString, QString> script;             // file name -> status ("failed:why", "throw", ...)
    std::vector<QString> converted_order;
    std::mutex mu;
    normalize::FingerprintStore store{{QString(), QString()}};
    std::atomic<double> free{500.0};
    int cpu = 8;
    int delay_ms = 0;  // how long a conversion takes; a stop asked meanwhile ends it as stopped

    QString add(const QString& name, std::optional<Json> info, const QString& status = "converted")
    {
        const QString p = dir.write("clips/" + name, QByteArray(int(name.size()) * 10, 'x'));
        infos[name] = std::move(info);
        script[name] = status;
        return p;
    }

    RunSeams seams()
    {
        RunSeams s;
        s.probe = [this](const QString& p, const std::function<bool()>&) -> std::optional<Json> {
            std::lock_guard lock(mu);
            const auto it = infos.find(QDir(dir.file("clips")).relativeFilePath(p));
            return it == infos.end() ? std::nullopt : it->second;
        };
        s.decode_first_frame = [](const QString&, const std::function<bool()>&) { return false; };
        s.convert = [this](const QString& src, const ClipInfo&, bool gpu, const QString&, const ConvertOptions& o) {
            if (delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            std::lock_guard lock(mu);
            const QString name = QDir(dir.file("clips")).relativeFilePath(src);
            if (o.stop_flag && o.stop_flag())
                return ConvertResult{"stopped", 0.0, {}};
            converted_order.push_back(name);
            const QString st = script[name];
            if (st == u"throw")
                throw std::runtime_error("boom");
            if (st.startsWith(u"failed:"))
                return ConvertResult{"failed", 0.0, st.mid(7)};
            if (st.startsWith(u"converted")) {
                // Products of one encoder share their decoder configuration.
                const QString fp = gpu && !st.contains(u"·CPU") ? QStringLiteral("fp-gpu") : QStringLiteral("fp-cpu");
                _PROD_AVCC.put(src, fp);
                // The source is the product now: the target's size and the
                // encoder's fingerprint (the warm-up probes it for that).
                if (infos[name]) {
                    const bool own = o.target.is_object() && o.target.contains("w");
                    (*infos[name])["w"] = own ? o.target["w"] : Json(1080);
                    (*infos[name])["h"] = own ? o.target["h"] : Json(1920);
                    (*infos[name])["avcc"] = u8(fp);
                }
            }
            return ConvertResult{st, 1.0, {}};
        };
        s.free_gb = [this](const QString&) { return free.load(); };
        s.cpu_count = [this] { return cpu; };
        s.fp_store = &store;
        return s;
    }

    // Products of the standard were made on the CPU before.
    void products_made()
    {
        store.save(Json{{"1080x1920|30|main|30|5000", Json::array({"fp-cpu"})}}, dir.file("home"));
    }

    std::unique_ptr<RunTh> make(bool skip_standard = true, const Json& target_map = nullptr)
    {
        return std::make_unique<RunTh>(QStringList{dir.file("clips")}, false, dir.file("home"), skip_standard, 0,
                                       QString(), false, target_map, seams());
    }
};

QString log_text()
{
    return QString::fromUtf8(test::read_all(UI_LOG_FILE()));
}

}  // namespace

TEST(RunThread, AMixedBatch)
{
    normalize::set_target(1080, 1920);
    normalize::set_fps(30);
    Batch b;
    b.products_made();
    b.add("a_ok.mp4", with(standard_info(), {{"avcc", "fp-cpu"}}));  // one of them
    b.add("b_small.mp4", small_info());
    b.add("c_small.mp4", small_info(), "failed:编码失败");
    b.add("d_none.mp4", std::nullopt);
    b.add("e_nosize.mp4", Json{{"w", 0}, {"h", 0}, {"dur", 2.0}});
    b.add("f_nodur.mp4", with(small_info(), {{"dur", nullptr}}));
    b.add("g_throw.mp4", small_info(), "throw");
    b.add("h_lowq_clip.mp4", with(small_info(), {{"bpp", 0.03}}));
    auto th = b.make();
    Seen seen;
    watch(*th, seen);
    th->start();
    ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(60000)));

    ASSERT_EQ(seen.finished_count, 1);
    const auto [ok, skip, fail, aborted, secs] = *seen.finished;
    // The warm-up converts the best-ranked clip that misses the standard: of
    // equal rates and sizes the first, b.
    EXPECT_EQ(ok, 2);  // b (warm-up) and h
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(fail, 2);  // c, and g's exception
    EXPECT_FALSE(aborted);
    EXPECT_GE(secs, 0.0);
    EXPECT_EQ(th->badskip.load(), 3);
    EXPECT_EQ(th->lowq_count.load(), 1);
    EXPECT_EQ(std::get<2>(seen.progress.front()), u"扫描参数…");
    EXPECT_EQ(std::get<2>(seen.progress[1]), u"先转一个定基准…");
    EXPECT_EQ(std::get<2>(seen.progress[2]), u"b_small.mp4");
    EXPECT_EQ(std::get<0>(seen.progress[2]), 1);
    // Every clip is reported once but the exception's, which has no path.
    std::map<QString, std::pair<QString, QString>> by_name;
    int no_path = 0;
    for (const auto& [p, st, r] : seen.files) {
        if (p.isEmpty()) {
            ++no_path;
            EXPECT_EQ(st, u"failed");
            EXPECT_TRUE(r.startsWith(u"异常 ")) << r.toStdString();
            continue;
        }
        by_name[QFileInfo(p).fileName()] = {st, r};
    }
    EXPECT_EQ(no_path, 1);
    EXPECT_EQ(by_name["a_ok.mp4"], std::make_pair(QString("skipped"), QString("已达标")));
    EXPECT_EQ(by_name["b_small.mp4"].first, u"converted");
    EXPECT_EQ(by_name["c_small.mp4"], std::make_pair(QString("failed"), QString("编码失败")));
    EXPECT_EQ(by_name["d_none.mp4"], std::make_pair(QString("failed"), QString("读不出参数（文件损坏或格式不支持）")));
    EXPECT_EQ(by_name["e_nosize.mp4"], std::make_pair(QString("failed"), QString("读不出画面尺寸")));
    EXPECT_EQ(by_name["f_nodur.mp4"], std::make_pair(QString("failed"), QString("时长未知，试解码未读出视频帧")));
    // The last progress shows the count finished (8) of 8.
    EXPECT_EQ(std::get<0>(seen.progress.back()), 8);
    EXPECT_EQ(std::get<1>(seen.progress.back()), 8);

    // The warm-up's product is the batch's reference; its fingerprint was known.
    const Json fps = b.store.load(b.dir.file("home"));
    EXPECT_EQ(fps["1080x1920|30|main|30|5000"], Json::array({"fp-cpu"}));
    EXPECT_EQ(th->_ref_map.value("1080x1920|30|main|30|5000"), Json("fp-cpu"));

    const QString log = log_text();
    EXPECT_TRUE(log.contains("[NORM] 开始 | 文件夹 1 个 | 文件 8 个 | 目标 1080x1920/30fps/5000k | 编码器=CPU | 只转不达标=是 | 模式=统一规格"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("[WARN] 规整 | 预检：3 个素材转不了，已跳过（不计失败）：d_none.mp4=读不出参数（文件损坏或格式不支持）、"
                             "e_nosize.mp4=读不出画面尺寸、f_nodur.mp4=时长未知，试解码未读出视频帧"));
    EXPECT_TRUE(log.contains("| 编码失败"));
    EXPECT_TRUE(log.contains("文件=c_small.mp4 | 文件夹=clips"));
    EXPECT_TRUE(log.contains("[WARN] 结束 | 成功 2 · 跳过 1 · 失败 2 · 转不了 3 · 中止=否 · 用时 "));
}

// A phone's recording copied until the stick was full: its media data runs
// past the end and its index (written after the media) is not there. No
// record reads, and the batch fails it as the copy it is, never as a file
// of another kind set aside.
TEST(RunThread, ACopyCutBeforeItsIndexFailsAsCut)
{
    normalize::set_target(1080, 1920);
    normalize::set_fps(30);
    Batch b;
    b.products_made();
    b.add("a_small.mp4", small_info());
    const QString mov = b.dir.file("phone_full.mov");
    {
        RunSpec rs;
        rs.timeout_ms = ovx::test::test_limit_ms(60000);
        ASSERT_TRUE(run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x284:r=30:d=2", "-f",
                                        "lavfi", "-i", "sine=sample_rate=48000:d=2", "-c:v", "libx264", "-preset",
                                        "ultrafast", "-c:a", "aac", "-f", "mov", mov},
                             rs)
                        .ok());
    }
    const QByteArray whole = test::read_all(mov);
    b.dir.write("clips/b_phone.mov", whole.left(whole.size() * 6 / 10));
    b.infos["b_phone.mov"] = std::nullopt;
    auto th = b.make();
    Seen seen;
    watch(*th, seen);
    th->start();
    ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(60000)));
    ASSERT_TRUE(seen.finished);
    EXPECT_EQ(std::get<1>(*seen.finished) + std::get<0>(*seen.finished), 1);
    EXPECT_EQ(std::get<2>(*seen.finished), 1);  // the cut copy, a failure
    bool named = false;
    for (const auto& [p, st, r] : seen.files)
        if (QFileInfo(p).fileName() == u"b_phone.mov") {
            named = true;
            EXPECT_EQ(st, u"failed");
            EXPECT_EQ(r, CLIP_CUT_SHORT_TEXT);
        }
    EXPECT_TRUE(named);
    const QString log = log_text();
    EXPECT_FALSE(log.contains("预检")) << log.toStdString();
    EXPECT_TRUE(log.contains("转不了 0")) << log.toStdString();
}

TEST(RunThread, EmptyBatchAndStopBeforeTheStart)
{
    Batch b;
    QDir().mkpath(b.dir.file("clips"));
    {
        auto th = b.make();
        Seen seen;
        watch(*th, seen);
        th->start();
        ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(30000)));
        EXPECT_EQ(seen.progress, (std::vector<std::tuple<int, int, QString>>{{0, 0, "扫描参数…"}}));
        EXPECT_EQ(std::get<0>(*seen.finished), 0);
        EXPECT_FALSE(std::get<3>(*seen.finished));
        EXPECT_TRUE(log_text().contains("[NORM] 结束 | 成功 0 · 跳过 0 · 失败 0 · 转不了 0 · 中止=否"));
    }
    b.add("a.mp4", small_info());
    b.add("b.mp4", std::nullopt);
    auto th = b.make();
    th->stop();
    th->stop();  // twice is harmless
    Seen seen;
    watch(*th, seen);
    th->start();
    ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(30000)));
    ASSERT_TRUE(seen.finished);
    EXPECT_EQ(*seen.finished, std::make_tuple(0, 0, 0, true, std::get<4>(*seen.finished)));
    EXPECT_EQ(th->badskip.load(), 0);
    EXPECT_TRUE(b.converted_order.empty());
    EXPECT_TRUE(log_text().contains("[NORM] 结束 | 预检已停止 · 用时 "));
}

TEST(RunThread, StreakAbortCancelsTheRest)
{
    Batch b;
    b.cpu = 2;  // one worker: results come in order
    b.delay_ms = 50;
    for (int i = 0; i < 14; ++i)
        b.add(QStringLiteral("c%1.mp4").arg(i, 2, 10, QLatin1Char('0')), small_info(), "failed:坏");
    auto th = b.make();
    Seen seen;
    watch(*th, seen);
    th->start();
    ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(60000)));
    ASSERT_TRUE(seen.finished);
    // The warm-up failure counts in fail, not in the streak: 1 + 8 failures,
    // then the rest is cancelled (a job already under way may still end).
    const int fail = std::get<2>(*seen.finished);
    EXPECT_GE(fail, 9);
    EXPECT_LT(fail, 14);
    EXPECT_TRUE(std::get<3>(*seen.finished));
    EXPECT_EQ(seen.files.size(), std::size_t(fail));
    EXPECT_TRUE(log_text().contains("[WARN] 规整 | 整批自动中止：连续 8 条都失败（多半是磁盘满 / 编码器起不来 / 目录没权限）"));
    EXPECT_TRUE(log_text().contains("中止=是"));
}

TEST(RunThread, FreeSpaceRule)
{
    // 1.5 GiB free from the start: the batch stops before its first conversion.
    {
        Batch b;
        b.free = 1.5;
        b.add("a.mp4", small_info());
        auto th = b.make();
        Seen seen;
        watch(*th, seen);
        th->start();
        ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(30000)));
        EXPECT_TRUE(std::get<3>(*seen.finished));
        EXPECT_TRUE(b.converted_order.empty());
        EXPECT_TRUE(log_text().contains("[WARN] 规整 | 磁盘剩余不足 2GB（已处理 0 个），整批自动中止"));
    }
    // Space that runs low during the batch: measured at the 20th finished clip.
    Batch b;
    b.cpu = 2;
    b.delay_ms = 50;
    for (int i = 0; i < 30; ++i)
        b.add(QStringLiteral("c%1.mp4").arg(i, 2, 10, QLatin1Char('0')), small_info());
    RunSeams s = b.seams();
    std::atomic<int> calls{0};
    auto conv = s.convert;
    s.convert = [&](const QString& a, const ClipInfo& i, bool g, const QString& h, const ConvertOptions& o) {
        if (++calls >= 19)
            b.free = 1.5;
        return conv(a, i, g, h, o);
    };
    RunTh th({b.dir.file("clips")}, false, b.dir.file("home"), true, 0, {}, false, nullptr, s);
    Seen seen;
    watch(th, seen);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(60000)));
    EXPECT_TRUE(std::get<3>(*seen.finished));
    EXPECT_GE(std::get<0>(*seen.finished), 20);
    EXPECT_LT(std::get<0>(*seen.finished), 30);
    EXPECT_TRUE(log_text().contains("磁盘剩余不足 2GB（已处理 20 个），整批自动中止"));
}

TEST(RunThread, WarmupPerTargetAndHardwareSwitch)
{
    normalize::set_target(1080, 1920);
    Batch b;
    // Products of the standard made on both encoders before.
    b.store.save(Json{{"1080x1920|30|main|30|5000", Json::array({"fp-cpu", "fp-gpu"})}}, b.dir.file("home"));
    QDir().mkpath(b.dir.file("clips/v720"));
    b.add("a_std.mp4", with(standard_info(), {{"avcc", "fp-gpu"}}));  // made on the GPU once
    b.add("v720/x.mp4", small_info());
    b.add("v720/y.mp4", small_info());
    b.add("b_small.mp4", small_info(), "converted·CPU");
    // The 720 folder has a target of its own; the clips meeting the standard
    // there are 720 clips (the two here are, so the group has no candidate).
    const Json map = {{u8(b.dir.file("clips/v720")), Json{{"w", 720}, {"h", 1280}}}};
    RunTh th({b.dir.file("clips")}, true, b.dir.file("home"), true, 0, {}, false, map, b.seams());
    Seen seen;
    watch(th, seen);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(60000)));
    // Group 1 (the standard's key, first met with a_std): b_small is its one candidate, made on the CPU.
    // Group 2 (720x1280): no product of that size yet, so no clip is known to
    // join one by copy: its smallest file is converted first.
    ASSERT_GE(b.converted_order.size(), 2u);
    EXPECT_EQ(b.converted_order[0], u"b_small.mp4");
    EXPECT_EQ(b.converted_order[1], u"v720/x.mp4");
    EXPECT_FALSE(th.use_gpu.load());  // "·CPU" switched the hardware encoder off
    int warm_notes = 0;
    for (const auto& p : seen.progress)
        warm_notes += std::get<2>(p) == u"先转一个定基准…";
    EXPECT_EQ(warm_notes, 2);
    const Json fps = b.store.load(b.dir.file("home"));
    EXPECT_TRUE(fps.contains("720x1280|30|main|30|5000"));

    // a_std, made on the GPU once, does not join the CPU's products by copy;
    // it is a product of the page all the same: named, not converted again.
    EXPECT_EQ(std::count(b.converted_order.begin(), b.converted_order.end(), "a_std.mp4"), 0);
    for (const auto& [p, st, r] : seen.files)
        if (QFileInfo(p).fileName() == u"a_std.mp4") {
            EXPECT_EQ(st, u"skipped");
            EXPECT_EQ(r, OWN_PRODUCT_OTHER_SPS_TEXT);
        }
    EXPECT_EQ(log_text().count(OWN_PRODUCT_OTHER_SPS_TEXT + " | 文件=a_std.mp4"), 1) << log_text().toStdString();

    // A second batch: every clip joins by copy with the products of its
    // target; no group needs a warm-up clip and nothing is converted.
    b.converted_order.clear();
    RunTh again({b.dir.file("clips")}, false, b.dir.file("home"), true, 0, {}, false, map, b.seams());
    Seen seen2;
    watch(again, seen2);
    again.start();
    ASSERT_TRUE(ovx::test::wait_thread(again, std::chrono::milliseconds(60000)));
    EXPECT_TRUE(b.converted_order.empty());
    EXPECT_EQ(std::get<1>(*seen2.finished), 4);  // all skipped
    // Two encoders' products in one folder: the commonest (the GPU's, two of
    // three) is the batch's, and the one beside it is named, batch after
    // batch, never made again.
    b.add("c_gpu.mp4", with(standard_info(), {{"avcc", "fp-gpu"}}));
    const QString named_b = OWN_PRODUCT_OTHER_SPS_TEXT + " | 文件=b_small.mp4";
    const qsizetype before = log_text().count(named_b);
    for (int round = 0; round < 2; ++round) {
        b.converted_order.clear();
        RunTh third({b.dir.file("clips")}, false, b.dir.file("home"), true, 0, {}, false, map, b.seams());
        Seen seen3;
        watch(third, seen3);
        third.start();
        ASSERT_TRUE(ovx::test::wait_thread(third, std::chrono::milliseconds(60000)));
        EXPECT_TRUE(b.converted_order.empty()) << round;
        EXPECT_EQ(std::get<0>(*seen3.finished), 0) << round;
        EXPECT_EQ(std::get<1>(*seen3.finished), 5) << round;
    }
    EXPECT_EQ(log_text().count(named_b), before + 2);
}

// A clip whose fingerprint differs from the batch's products and is no
// product of the page (the store never recorded it) is converted.
TEST(RunThread, OnlyThePagesOwnProductsAreLeftForTheirFingerprint)
{
    normalize::set_target(1080, 1920);
    normalize::set_fps(30);
    Batch b;
    b.products_made();
    b.add("a_ok.mp4", with(standard_info(), {{"avcc", "fp-cpu"}}));
    b.add("b_ok.mp4", with(standard_info(), {{"avcc", "fp-cpu"}}));
    b.add("c_camera.mp4", with(standard_info(), {{"avcc", "fp-camera"}}));
    b.add("d.mp4", small_info());  // the smallest file: the warm-up's clip
    auto th = b.make();
    Seen seen;
    watch(*th, seen);
    th->start();
    ASSERT_TRUE(ovx::test::wait_thread(*th, std::chrono::milliseconds(60000)));
    EXPECT_EQ(b.converted_order, (std::vector<QString>{"d.mp4", "c_camera.mp4"}));
    EXPECT_EQ(std::get<1>(*seen.finished), 2);
    EXPECT_FALSE(log_text().contains(OWN_PRODUCT_OTHER_SPS_TEXT));
}

TEST(RunThread, AnUnexpectedErrorStillEndsTheBatch)
{
    Batch b;
    b.add("a.mp4", small_info());
    RunSeams s = b.seams();
    s.cpu_count = []() -> int { throw std::runtime_error("no processors"); };
    RunTh th({b.dir.file("clips")}, false, b.dir.file("home"), true, 0, {}, false, nullptr, s);
    Seen seen;
    watch(th, seen);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(30000)));
    ASSERT_EQ(seen.finished_count, 1);
    EXPECT_TRUE(std::get<3>(*seen.finished));
    EXPECT_TRUE(log_text().contains("批处理异常："));
}

TEST(RunThread, ProbeForRun)
{
    Batch b;
    const QString nodur = b.add("nodur.mp4", Json{{"w", 720}, {"h", 1280}, {"dur", nullptr}});
    const QString nosize = b.add("nosize.mp4", Json{{"w", 0}, {"h", 1280}, {"dur", nullptr}});
    const QString full = b.add("full.mp4", small_info());
    int decodes = 0;
    bool decodes_ok = true;
    RunSeams s = b.seams();
    s.decode_first_frame = [&](const QString&, const std::function<bool()>&) {
        ++decodes;
        return decodes_ok;
    };
    RunTh th({b.dir.file("clips")}, false, {}, true, nullptr, "", false, nullptr, s);
    EXPECT_EQ(th.rotate, 0);
    EXPECT_TRUE(th.out_root.isEmpty());
    EXPECT_FALSE(th._outdir_for(full));
    const auto marked = th._probe_for_run(nodur);
    ASSERT_TRUE(marked);
    ASSERT_TRUE(marked->contains("_recovery_source_stat"));
    EXPECT_EQ((*marked)["_recovery_source_stat"][1], QFileInfo(nodur).size());
    decodes_ok = false;
    EXPECT_FALSE(th._probe_for_run(nodur)->contains("_recovery_source_stat"));
    EXPECT_FALSE(th._probe_for_run(nosize)->contains("_recovery_source_stat"));
    EXPECT_EQ(*th._probe_for_run(full), small_info());
    EXPECT_EQ(decodes, 2);  // not for a clip without size, nor for one with a duration
    th.stop();
    EXPECT_FALSE(th._probe_for_run(full));
}

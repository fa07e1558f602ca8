// The compatibility chip and its reasons, the tracks as a run uses them, the
// card's standard and its label, and the hand-over of folders to the
// normalisation page.
#include "card_test_support.h"
#include "ui/app/app_access.h"
#include "ui/app/page_fakes.h"
#include "ui/main.h"

#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/normalize/standard.h"
#include "support/clip_fixtures.h"
#include "support/test_time.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>

using namespace ovx;
using namespace ovx::test;

namespace {

// Fixture for the card's chip. Several tests write verdict maps straight into the card through
// CardWidgetProbe and then recount, so made-up paths such as /media/A/c0.mp4 need no file behind
// them.
class CardChip : public CardTest {
protected:
    void TearDown() override
    {
        // The services are shared by the whole process and tests put lambdas in them that capture
        // locals by reference. They are cleared here, before the base class tears down, so a test
        // that stops at a failed ASSERT leaves no dangling hook for the next one.
        norm_services() = {};
        CardTest::TearDown();
    }
    static QString chip(CardWidget& w) { return part<QLabel>(w, "lbl_same_cnt")->text(); }
    // Collects the clip lists in track order, so one comparison checks which clips remain, which
    // track they belong to and that no track disappeared.
    static Json clips_of(const Json& tracks)
    {
        Json out = Json::array();
        for (const Json& t : tracks)
            out.push_back(t["clips"]);
        return out;
    }
};

// A normalisation page as the window reaches it: through its face only.
class ChipNormPage : public test::QuietNormPage {
public:
    // One list for both kinds of call, so a test can check their order as well as their arguments.
    QStringList calls;
    bool _add_path(const QString& folder, const QString& label, const QString& target) override
    {
        calls << QStringLiteral("add %1 | %2 | %3").arg(folder, label, target);
        return true;
    }
    void set_quality_size(int w, int h) override { calls << QStringLiteral("size %1x%2").arg(w).arg(h); }
};

}  // namespace

TEST_F(CardChip, ChipRows)
{
    // Three clips in total: A has c0 and c1, B has c0. The expected 3/3, 1/3 and 0/3 below all
    // refer to this pair.
    const Json two = Json::array({track("A", 2), track("B", 1)});
    const Json ok_all{{"/media/A/c0.mp4", true}, {"/media/A/c1.mp4", true}, {"/media/B/c0.mp4", true}};
    const Json ok_one_off{{"/media/A/c0.mp4", true}, {"/media/A/c1.mp4", true}, {"/media/B/c0.mp4", false}};
    struct Case {
        const char* label;
        const char* mode;
        // With compress on, an off-standard clip is not held back: ok_one_off fits 2 of 3, yet the
        // chip says 3 can go out. The same map without compress in final mode reads 2 fitting and
        // 1 to convert.
        bool compress;
        // Disabled tracks count on neither side of the fraction. A with 2 clips beside a disabled
        // D with 1 gives 2/2, and a card whose tracks are all disabled reads as having no
        // material.
        Json tracks;
        // For plain direct the left number follows copy_ok, not copy_dropped. With A/c0 true, B/c0
        // false and A/c1 absent the chip reads 1/3 although copy_dropped is 3; that 3 goes into
        // the tooltip. The tooltip blames unreadable parameters when copy_unknown equals
        // copy_dropped (3 and 3), and a different parameter set when it is smaller (2 of 3).
        Json result;
        QString chip;
        QString tip;  // "-": left as it was
    } cases[] = {
        {"no tracks", "final", false, Json::array(), Json::object(), "无素材", "-"},
        {"only disabled tracks", "final", false, Json::array({track("A", 2, Json{{"enabled", false}})}), Json::object(),
         "无素材", "-"},
        {"not scanned yet", "final", false, two, Json::object(), "待检查",
         "还没扫过素材参数 —— 点一下卡片或「重扫轨道」就会算"},
        {"a never-analysed clip of a disabled track is no reason to wait", "final", false,
         Json::array({track("A", 2), track("D", 1, Json{{"enabled", false}})}),
         Json{{"ok_clips", Json{{"/media/A/c0.mp4", true}, {"/media/A/c1.mp4", true}}}}, "✓ 全部合格 2/2", ""},
        {"compress with clips to convert", "qing", true, two, Json{{"ok_clips", ok_one_off}}, "✓ 可直接出 3", ""},
        {"compress, all fit, dropped copies", "direct", true, two, Json{{"ok_clips", ok_all}, {"copy_dropped", 2}},
         "✓ 全部合格 3/3", ""},
        {"final, all fit, dropped copies", "final", false, two, Json{{"ok_clips", ok_all}, {"copy_dropped", 2}},
         "✓ 全部合格 3/3", ""},
        {"some to convert", "final", false, two, Json{{"ok_clips", ok_one_off}}, "⚠ 2 合格 · 1 要转", ""},
        {"plain direct, all unreadable", "direct", false, two,
         Json{{"ok_clips", ok_all}, {"copy_dropped", 3}, {"copy_unknown", 3}}, "⚠ 直拼 0/3",
         "其中 3 个读不到 SPS/PPS，无法确认编码参数、不能直接拼接，会跳过；勾「压体积」或改用成片模式可全部用上"},
        {"plain direct, other parameters", "direct", false, two,
         Json{{"ok_clips", ok_all},
              {"copy_ok", Json{{"/media/A/c0.mp4", true}, {"/media/B/c0.mp4", false}}},
              {"copy_dropped", 3},
              {"copy_unknown", 2}},
         "⚠ 直拼 1/3",
         "其中 3 个是另一套编码参数（SPS/PPS 不同，多半 CPU/GPU 规整混了），直出无法直接拼接，会跳过；勾「压体积」或改用成片模式可全部用上"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(Json{{"dedup_mode", c.mode}, {"compress", c.compress}, {"tracks", c.tracks}});
        QLabel* lbl = part<QLabel>(w, "lbl_same_cnt");
        // A marker that tells two outcomes apart: a recount that clears the tooltip leaves an
        // empty text, one that does not touch it leaves the dash.
        lbl->setToolTip("-");
        CardWidgetProbe::same_result(w) = c.result;
        w._recount_same_chip();
        EXPECT_EQ(chip(w), c.chip);
        EXPECT_EQ(lbl->toolTip(), c.tip);
    }
}

TEST_F(CardChip, CountsStoredWithTheResult)
{
    // One clip listed in two enabled tracks counts twice, joins once; empty
    // entries count nowhere; every picked track gets its entry.
    Json a = track("A", 1);
    // The empty entry must not raise A's total, which stays at 1.
    a["clips"].push_back("");
    // B lists A's file, so its expected dir is /media/A: the folder is taken from the clip's path,
    // not from the track's name. E has no usable clip and gets an empty dir.
    Json b{{"name", "B"}, {"clips", Json::array({"/media/A/c0.mp4"})}};
    Json e{{"name", "E"}, {"clips", Json::array({""})}, {"enabled", false}};
    CardWidget& w = make(Json{{"dedup_mode", "direct"}, {"tracks", Json::array({a, b, e})}});
    // The standard key plays no part in counting. It is here to show that the recount adds its
    // totals to the stored result instead of replacing it.
    CardWidgetProbe::same_result(w) =
        Json{{"ok_clips", Json{{"/media/A/c0.mp4", true}}}, {"copy_ok", Json{{"/media/A/c0.mp4", true}}},
             {"copy_dropped", 1}, {"standard", "s"}};
    w._recount_same_chip();
    const Json& r = w.same_result();
    // A gives 1, B gives 1 and the disabled E gives 0. The shared file is counted per listing
    // here, while the chip's left number below counts it once, hence 1/2.
    EXPECT_EQ(r["total"], 2);
    EXPECT_EQ(r["same"], 2);
    EXPECT_EQ(r["standard"], "s");
    EXPECT_EQ(r["per_track"],
              (Json::array({Json{{"name", "A"}, {"dir", "/media/A"}, {"total", 1}, {"same", 1}, {"diff", 0}, {"enabled", true}},
                            Json{{"name", "B"}, {"dir", "/media/A"}, {"total", 1}, {"same", 1}, {"diff", 0}, {"enabled", true}},
                            Json{{"name", "E"}, {"dir", ""}, {"total", 0}, {"same", 0}, {"diff", 0}, {"enabled", false}}})));
    EXPECT_EQ(chip(w), "⚠ 直拼 1/2");
    EXPECT_EQ(w.data()["compress"], false);  // written on every recount
}

TEST_F(CardChip, ReanalysesOnlyWhenWhatItReadsChanges)
{
    // Real clips whose signatures the card's cache already holds, as after a scan.
    TempDir dir;
    const QString clip = make_clip(clip_spec(0.5, [](ClipSpec&) {}));
    ASSERT_FALSE(clip.isEmpty());
    Json tracks = Json::array();
    for (const char* name : {"A", "B"}) {
        // QFile::copy does not create missing folders, so the track folder has to exist first.
        QDir().mkpath(dir.file(QStringLiteral("P/%1").arg(name)));
        Json t = track(name, 0);
        for (int i = 0; i < 3; ++i) {
            const QString p = dir.file(QStringLiteral("P/%1/c%2.mp4").arg(name).arg(i));
            ASSERT_TRUE(QFile::copy(clip, p));
            t["clips"].push_back(u8(p));
        }
        tracks.push_back(t);
    }
    // The six files are copies of one clip, so a single real probe can answer for each of them
    // while the cache is filled.
    const dedup::ProbeInfo info = dedup::probe_video(clip);
    dedup::AnalyzeOptions fill;
    fill.probe = [info](const QString&) { return info; };
    fill.first_frame_is_key = [](const QString&) { return true; };
    // Only the cache is kept from this run. The card must reach its own verdicts from it.
    const Json cache = dedup::analyze_card_params(tracks, Json::object(), fill).cache;

    int analyses = 0;
    // Wraps the real analysis and counts the calls, so results stay genuine while the test sees
    // whether work was done. The counter is a local captured by reference, so the hook must not be
    // called once this test has ended.
    CardWidget::seams.analyze = [&analyses](const Json& t, Json c, const dedup::AnalyzeOptions& o) {
        ++analyses;
        return dedup::analyze_card_params(t, std::move(c), o);
    };
    // The frame rate standard is process-wide and one change below sets it to 60. A destructor
    // puts 30 back even when an ASSERT leaves the test early.
    struct StandardBack {
        ~StandardBack() { normalize::set_fps(30); }
    } standard_back;
    CardWidget& w = make(Json{{"dedup_mode", "final"}, {"tracks", tracks}, {"param_cache", cache}});
    w._on_params_changed();
    w._on_params_changed();
    // Two tracks of three clips. A total of 6 shows that the cache was enough and no scan had to
    // run first.
    ASSERT_EQ(w.same_result().value("total", 0), 6);  // counted from the cache's verdicts
    ASSERT_TRUE(w.same_result().contains("ok_clips"));

    // Rebuilds the key under which the analysis stores a clip, from the path in the card's data
    // and the name relative to the card's folder, such as A/c1.mp4. The result is dereferenced, so
    // the file must exist when this is called.
    auto cache_key = [&](int track, int clip) {
        const QString p = qs(w.data()["tracks"][track]["clips"][clip].get<std::string>());
        return u8(*dedup::_sig_cache_key(p, QStringLiteral("%1/c%2.mp4").arg(track ? "B" : "A").arg(clip)));
    };
    // The changes pile up on one card, so their order matters. Switching the track on again is a
    // change only because the row before switched it off, and the pick at the end is made with
    // direct mode, compress and 60 fps still in force.
    struct Change {
        const char* label;
        std::function<void()> apply;
    } changes[] = {
        {"nothing", [] {}},
        {"a track switched off", [&] { w.track_rows()[1].chk_en->setChecked(false); }},
        {"and on again", [&] { w.track_rows()[1].chk_en->setChecked(true); }},
        {"direct mode: the copy rule", [&] { part<QComboBox>(w, "cb_mode")->setCurrentIndex(
                                                 part<QComboBox>(w, "cb_mode")->findData("direct")); }},
        {"compress ticked: the copy rule", [&] { part<QCheckBox>(w, "ck_compress")->setChecked(true); }},
        {"the process-wide standard", [] { normalize::set_fps(60); }},
        {"reference fingerprints", [] { norm_services().load_fps = [] { return Json{{"k", Json::array({"d"})}}; }; }},
        {"a cache entry", [&] { w.data()["param_cache"]["extra"][cache_key(0, 1)][0] = 123456; }},
        {"a clip's file rewritten", [&] {
             QFile f(qs(w.data()["tracks"][1]["clips"][0].get<std::string>()));
             // setFileTime needs an open file, and ReadWrite opens it without truncating the clip.
             // A failed ASSERT in here leaves only the lambda, not the test.
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // An hour back is a clear difference even on file systems with coarse timestamps.
             ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
             // File stats are remembered, so without this the recount could still see the old
             // modification time and take the file for unchanged.
             core::detail::clear_stat_memo();
         }},
        {"a clip left out", [&] { w.data()["tracks"][1]["clips"].erase(2); }},
        {"a pick", [&] { w.data()["tracks"][0]["picked"] = Json::array({w.data()["tracks"][0]["clips"][0]}); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.label);
        analyses = 0;
        // A copy, not a reference, because the recount below updates the card's result in place.
        const Json before = w.same_result();
        c.apply();
        w._recount_same_chip();
        if (std::string(c.label) == "nothing") {
            EXPECT_EQ(analyses, 0);
        } else {
            // A lower bound, since changing a check box or combo box may already recount through
            // its signal before the explicit call does.
            EXPECT_GE(analyses, 1);
        }
        if (std::string(c.label) == "a clip's file rewritten") {
            EXPECT_EQ(w.same_result(), before);  // that clip needs a probe: the last verdict stays
        }

        // Unchanged, the hook analyses nothing and shows the same.
        const Json after = w.same_result();
        const QString shown = chip(w);
        analyses = 0;
        w._on_params_changed();
        w._on_params_changed();
        EXPECT_EQ(analyses, 0);
        EXPECT_EQ(w.same_result(), after);
        EXPECT_EQ(chip(w), shown);

        // A fresh analysis of the same inputs agrees with the kept verdict.
        CardWidgetProbe::usage(w).chip_memo.reset();
        w._recount_same_chip();
        EXPECT_EQ(w.same_result(), after);
        EXPECT_EQ(chip(w), shown);
    }
}

TEST_F(CardChip, ChipStyle)
{
    // The tint is the text colour taken apart: 1f, 6f and 5c in hex are 31, 111 and 92.
    EXPECT_EQ(_chip_qss("#1f6f5c"),
              "QLabel { color: #1f6f5c; background: rgba(31, 111, 92, 0.10); border: 1px solid rgba(31, 111, 92, 0.30); "
              "border-radius: 16px; padding: 1px 6px; font-size: 11px; font-weight: 600;}");
    // A three-digit colour or one with non-hex digits cannot be split into channels. The colour is
    // then passed on as given and the chip has no background, border or padding.
    EXPECT_EQ(_chip_qss("#888"), "color: #888; font-size: 11px; font-weight: 600;");
    EXPECT_EQ(_chip_qss("#zz0000"), "color: #zz0000; font-size: 11px; font-weight: 600;");
    EXPECT_TRUE(_chip_qss("#9a6a1aff").contains("rgba(154, 106, 26, 0.10)"));  // characters past the 7th unread
}

TEST_F(CardChip, ReasonsGroupedByKind)
{
    // Clip records as the clip inspection gives them: a clip that fits the
    // standard 1080x1920 at 30 fps, then one difference per clip.
    const Json fits{{"codec", "h264"}, {"w", 1080},       {"h", 1920},     {"fps", 30.0},    {"pix", "yuv420p"},
                    {"sar", "1:1"},    {"cs", "bt709"},   {"a_sr", 44100}, {"a_codec", "aac"}, {"a_ch", 2},
                    {"profile", "main"}, {"tb", "1/30"}, {"bframes", 0},  {"bit_rate", 5000000}, {"first_is_key", true}};
    norm_services().probe = [&](const QString& path) -> Json {
        // Starts from a copy of the fitting record, so a clip differs just in the fields set
        // below.
        Json info = fits;
        if (path == "/c/a.mp4" || path == "/c/b.mp4") {
            info["w"] = 720;
            info["h"] = 1280;
        }
        if (path == "/c/b.mp4")
            info["avg_fps"] = "20";  // a text: off the standard, but not a number to print
        // A probe that throws and one that returns null (e.mp4) end up in the same group, which is
        // why two clips are listed as unreadable.
        if (path == "/c/c.mp4")
            throw std::runtime_error("unreadable");
        if (path == "/c/d.mp4")
            info["fps"] = 25.0;
        if (path == "/c/e.mp4")
            return nullptr;
        return info;
    };
    CardWidget& w = make(Json::object());
    // Verdicts alone decide who is examined: fine.mp4 is true and adds no reason. b.mp4 misses
    // both size and frame rate and is counted in two groups, so the five failing clips give 2 + 2
    // + 1 + 1 = 6 entries.
    const Json ok{{"/c/a.mp4", false}, {"/c/fine.mp4", true}, {"/c/b.mp4", false},
                  {"/c/c.mp4", false}, {"/c/d.mp4", false},   {"/c/e.mp4", false}};
    // Larger groups come first. The frame rate appears twice because b's text value and d's
    // readable 25 are separate kinds, and only the readable one names the standard.
    EXPECT_EQ(w._diff_reasons_text(ok),
              "这些素材跟标准不一样：\n"
              "· 尺寸：2 个（标准 1080x1920）\n"
              "· 读不出参数（读不出）：2 个\n"
              "· 帧率（读不出）：1 个\n"
              "· 帧率：1 个（标准 30）");
    EXPECT_EQ(w._diff_reasons_text(Json{{"/c/fine.mp4", true}}), "");

    // Without the clip inspection there is nothing to list: the box says so.
    norm_services() = {};
    EXPECT_EQ(w._diff_reasons_text(ok), "");
    answer_boxes(nullptr);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Sends the release straight to the label. sendEvent returns after the event is handled, so
    // the event may live on the stack and the box is recorded by the next line.
    QApplication::sendEvent(part<QLabel>(w, "lbl_same_cnt"), &release);
    // value(0) gives an empty string when no box came up, so that shows as a mismatch instead of
    // an out-of-range access.
    EXPECT_EQ(boxes.value(0), "为什么要转 | 还没有明细。\n\n可能是因为这批素材还没扫过参数 —— 点一下「重扫轨道」跑一遍，再回来看。");
}

TEST_F(CardChip, ClipsOffTheStandardAfterARescan)
{
    // Six identical clips in two tracks, read for real after a rescan: the
    // chip, the "why" box and the window's capacity banner name what they
    // miss, and the box counts one parameter set.
    auto spec = [](const char* profile, bool std_tb) {
        return clip_spec(1.0, [&](ClipSpec& s) {
            s.width = 320, s.height = 240, s.fps = "30", s.profile = profile, s.bframes = 0;
            // The constant-rate settings make x264 pad the stream up to 2 Mbit/s. A plain test
            // picture would otherwise compress far below that and could add a bit rate miss to the
            // one under test.
            s.extra_args = {"-b:v", "2M", "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M", "-x264-params", "nal-hrd=cbr"};
            // Without this option ffmpeg picks the time scale itself by doubling the frame rate
            // until it is at least 10000: 30 x 512 = 15360, the 1/15360 expected in the second
            // case.
            if (std_tb)
                s.extra_args << "-video_track_timescale" << "30";
        });
    };
    struct Case {
        const char* what;
        ClipSpec spec;
        // The three texts count and name different things. The chip covers both tracks (6), the
        // banner speaks of track A alone (3) and gives the value found, such as High, while the
        // box gives the value the standard wants, such as main.
        QString chip, box, banner;
    } cases[] = {
        {"High profile", spec("high", true), "⚠ 0 合格 · 6 要转",
         "为什么要转 | 这些素材跟标准不一样：\n· 编码档次：6 个（标准 main）\n\n这张卡的素材共 1 套编码参数。",
         "轨道「A」没有合标准的素材（3 个跟标准不一样：编码档次（High）），去素材规整处理后才能用"},
        {"the time base ffmpeg writes", spec("main", false), "⚠ 0 合格 · 6 要转",
         "为什么要转 | 这些素材跟标准不一样：\n· 时间刻度：6 个（标准 1/30）\n\n这张卡的素材共 1 套编码参数。",
         "轨道「A」没有合标准的素材（3 个跟标准不一样：时间刻度（1/15360）），去素材规整处理后才能用"},
        {"at the standard", spec("main", true), "✓ 全部合格 6/6",
         "为什么要转 | 还没有明细。\n\n可能是因为这批素材还没扫过参数 —— 点一下「重扫轨道」跑一遍，再回来看。",
         "素材充足 · 可直接开跑"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString clip = make_clip(c.spec);
        ASSERT_FALSE(clip.isEmpty());
        TempDir dir;
        for (const char* t : {"A", "B"}) {
            QDir().mkpath(dir.file(QStringLiteral("P/%1").arg(t)));
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(QFile::copy(clip, dir.file(QStringLiteral("P/%1/%1%2.mp4").arg(t).arg(i))));
        }
        // The card is given no tracks, only the source folder. The rescan has to find A and B from
        // the subfolders.
        CardWidget& w = make_in_window(Json{
            {"product", "P"}, {"src_dir", u8(dir.file("P"))}, {"dedup_mode", "direct"}, {"compress", false}, {"count", 5}});
        w.rescan();
        // Asked while the scan runs: the box says so instead of asking for one.
        boxes.clear();
        answer_boxes(nullptr);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        // Checked before any events are processed in the loop below, so the click that follows
        // really falls into the running scan.
        ASSERT_TRUE(w.param_scanning());
        QApplication::sendEvent(part<QLabel>(w, "lbl_same_cnt"), &release);
        EXPECT_EQ(boxes.value(0), "为什么要转 | 正在核对素材参数，核对完再点开看。");
        QElapsedTimer t;
        t.start();
        // The scan's end is picked up by running the event loop, so the wait pumps events in
        // slices of up to 20 ms. The time limit turns a hanging scan into a failure at the next
        // ASSERT.
        while (w.param_scanning() && t.elapsed() < test_limit_ms(60000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(w.param_scanning());
        EXPECT_EQ(chip(w), c.chip);

        boxes.clear();
        QApplication::sendEvent(part<QLabel>(w, "lbl_same_cnt"), &release);
        EXPECT_EQ(boxes.value(0), c.box);
        win->_refresh_estimate(&w);
        EXPECT_EQ(win->findChild<QLabel*>("lbl_est_banner")->text(), c.banner);

        // A result without the scan's reasons: the window's clip inspection
        // judges the clips again and finds the same.
        install_norm_services();
        // Takes away the reasons the scan stored, so the box must get them from the services
        // installed just above.
        CardWidgetProbe::same_result(w).erase("miss");
        QApplication::sendEvent(part<QLabel>(w, "lbl_same_cnt"), &release);
        // The list was not cleared after the previous click, so this is the second box.
        EXPECT_EQ(boxes.value(1), c.box);
        // The next case must again start without a clip inspection, so that its first box rests on
        // the scan's own reasons.
        norm_services() = {};
    }
}

TEST_F(CardChip, EffectiveTracks)
{
    const Json a = track("A", 3);
    const Json picked = track("P", 3, Json{{"picked", Json::array({"/media/P/c2.mp4"})}});
    const Json off = track("D", 2, Json{{"enabled", false}});
    // c1 is off the standard and c3 is not listed at all. The first means the clip is filtered
    // out, the second that the scan does not cover the track: a track of four clips gives
    // "partial" and no list.
    const Json ok_a{{"/media/A/c0.mp4", true}, {"/media/A/c1.mp4", false}, {"/media/A/c2.mp4", true}};
    struct Case {
        const char* label;
        const char* mode;
        bool compress;
        Json tracks;
        Json result;
        // Only plain direct depends on the scan. The other modes answer "ok" with an empty result,
        // whereas here a missing or failed scan is "noscan".
        QString status;
        // A disabled track stays in the list with no clips, so positions still match the card's
        // tracks. With copy_ok present a clip must pass both maps: c1 fails the first, c2 the
        // second, and c0 remains.
        Json clips;  // per track; null when no list
    } cases[] = {
        {"qing: picks only", "qing", false, Json::array({a, picked}), Json::object(), "ok",
         Json::array({a["clips"], Json::array({"/media/P/c2.mp4"})})},
        {"direct with compress", "direct", true, Json::array({a}), Json::object(), "ok", Json::array({a["clips"]})},
        {"plain direct, no scan", "direct", false, Json::array({a}), Json::object(), "noscan", nullptr},
        {"plain direct, failed scan", "direct", false, Json::array({a}), Json{{"error", "x"}}, "noscan", nullptr},
        {"plain direct, a clip the scan never saw", "direct", false, Json::array({track("A", 4)}), Json{{"ok_clips", ok_a}},
         "partial", nullptr},
        {"plain direct, unseen clips of a disabled track", "direct", false, Json::array({a, off}),
         Json{{"ok_clips", ok_a}}, "ok",
         Json::array({Json::array({"/media/A/c0.mp4", "/media/A/c2.mp4"}), Json::array()})},
        {"plain direct, copy_ok filters too", "direct", false, Json::array({a}),
         Json{{"ok_clips", ok_a}, {"copy_ok", Json{{"/media/A/c0.mp4", true}, {"/media/A/c2.mp4", false}}}}, "ok",
         Json::array({Json::array({"/media/A/c0.mp4"})})},
        {"plain direct, no tracks", "direct", false, Json::array(), Json{{"ok_clips", ok_a}}, "ok", Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(Json{{"dedup_mode", c.mode}, {"compress", c.compress}, {"tracks", c.tracks}});
        CardWidgetProbe::same_result(w) = c.result;
        const auto [tracks, status] = w._effective_tracks();
        EXPECT_EQ(status, c.status);
        if (c.clips.is_null())
            EXPECT_TRUE(tracks.is_null());
        else
            EXPECT_EQ(clips_of(tracks), c.clips);
    }
    // A copy keeps the other keys, count included.
    CardWidget& w = make(Json{{"dedup_mode", "direct"}, {"tracks", Json::array({a})}});
    CardWidgetProbe::same_result(w) = Json{{"ok_clips", ok_a}};
    const auto [tracks, status] = w._effective_tracks();
    // Two of the three clips pass, yet count stays 3: it is a setting carried over, not recomputed
    // from the filtered list.
    EXPECT_EQ(tracks[0]["count"], 3);
    EXPECT_EQ(tracks[0]["name"], "A");
    EXPECT_EQ(w.data()["tracks"][0]["clips"].size(), 3u);  // the card is untouched
}

TEST_F(CardChip, StandardText)
{
    struct Case {
        const char* label;
        Json t;
        // The rate is cut to a whole number before it is compared with 30, so 29.97 prints as
        // 29fps and 30.9 prints nothing. A missing or zero side, null or an empty map means the
        // original size, while a value of the wrong type gives an empty text.
        QString text;
    } cases[] = {
        {"portrait 30", Json{{"w", 1080}, {"h", 1920}, {"fps", 30.0}}, "按 1080×1920 判"},
        {"60 fps", Json{{"w", 720}, {"h", 1280}, {"fps", 60.0}}, "按 720×1280 · 60fps 判"},
        {"keep size", Json{{"w", 0}, {"h", 0}, {"fps", 30.0}}, "按 原规格 判"},
        {"no height", Json{{"w", 1080}}, "按 原规格 判"},
        {"29.97 cut", Json{{"w", 1080}, {"h", 1920}, {"fps", 29.97}}, "按 1080×1920 · 29fps 判"},
        {"30.9 cut to 30", Json{{"w", 1080}, {"h", 1920}, {"fps", 30.9}}, "按 1080×1920 判"},
        {"none", nullptr, "按 原规格 判"},
        {"empty", Json::object(), "按 原规格 判"},
        {"no number", Json{{"w", "abc"}, {"h", 1920}}, ""},
        {"no map", Json::array({1}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(_std_text(c.t), c.text);
    }
    // The card's own size: the most common among its signatures, ties to the first.
    auto sig = [](int w, int h) {
        Json s = Json::array();
        for (int i = 0; i < 9; ++i)
            s.push_back(0);
        s.push_back(Json::array({w, h}));
        return s;
    };
    // 720x1280 (a, d) and 1080x1920 (b, c) both occur twice, so the tie goes to a's size and the
    // width is 720. Entry e has no height and must not upset this.
    Json cache{{"_v", 6}, {"items", Json{{"a", sig(720, 1280)}, {"b", sig(1080, 1920)}, {"c", sig(1080, 1920)},
                                         {"d", sig(720, 1280)}, {"e", sig(720, 0)}}}};
    CardWidget& w = make(Json{{"param_cache", cache}});
    EXPECT_EQ(w._std_target()["w"], 720);
    EXPECT_EQ(w._norm_target(), w._std_target());
    // With no signatures to count, the target falls back to the process-wide standard.
    CardWidget& bare = make(Json::object());
    EXPECT_EQ(bare._std_target()["w"], normalize::current_standard().W);
    EXPECT_EQ(_load_ref_fps(), Json::object());  // nothing offers fingerprints
}

TEST_F(CardChip, HandOverToTheNormalisation)
{
    TempDir dir;
    for (const char* d : {"P/A", "P/B", "P/C"})
        QDir().mkpath(dir.file(d));
    auto trk = [&](const char* name, const QString& folder, const Json& more = Json::object()) {
        // The first entry is empty on purpose: handing over the whole card has to look past it to
        // find the folder, while the single-track route below stops at it. x.mp4 is never created,
        // as the folder is what must exist.
        Json t{{"name", name}, {"clips", Json::array({"", u8(folder + "/x.mp4")})}};
        for (auto& [k, v] : more.items())
            t[k] = v;
        return t;
    };
    ChipNormPage* page = nullptr;
    HalvaneApp::seams.norm_page = [&](QWidget* parent) -> asset_normalize::NormPageFace* {
        page = new ChipNormPage;
        // The parent takes ownership, so the raw pointer kept by the test must not be deleted here
        // and is valid only while that parent lives.
        page->setParent(parent);
        return page;
    };
    // Five tracks lead to two folders: A-2 is A's folder spelled with "..", C is disabled and G's
    // folder does not exist.
    CardWidget& w = make_in_window(Json{
        {"product", "牙膏"},
        {"tracks", Json::array({trk("A", dir.file("P/A")), trk("A-2", dir.file("P/A/../A")),
                                trk("B", dir.file("P/B")), trk("C", dir.file("P/C"), Json{{"enabled", false}}),
                                trk("G", dir.file("P/gone"))})}});
    // The hook writes to a local of this test, so it is removed as soon as the page has been
    // built, ahead of the first ASSERT that could leave early.
    HalvaneApp::seams.norm_page = nullptr;
    ASSERT_TRUE(page);
    w._goto_normalize_all();
    const QString tgt = QString::fromStdString(w._norm_target().dump());
    // The size has to reach the page before the folders, and the label carries the product with
    // the track's name. A's label wins over A-2's because it comes first.
    EXPECT_EQ(page->calls, (QStringList{"size 1080x1920",
                                        "add " + dir.file("P/A") + " | 牙膏 · 轨A | " + tgt,
                                        "add " + dir.file("P/B") + " | 牙膏 · 轨B | " + tgt}));
    EXPECT_EQ(w.status_label()->text(), "已把 2 个文件夹送进素材规整");
    EXPECT_EQ(AppAccess::state(*win).layout.current_block, "norm");

    // One track: its folder through the window, which adds it when it exists.
    page->calls.clear();
    w._goto_normalize_track("B");
    EXPECT_EQ(page->calls.value(0), "size 1080x1920");
    EXPECT_EQ(page->calls.size(), 1);  // the first entry is empty: no folder, no row
    // An unknown track name must not even set the size, so the count stays where it was.
    w._goto_normalize_track("nobody");
    EXPECT_EQ(page->calls.size(), 1);

    // Nothing usable: a status, no switch.
    win->_switch_block("mix");
    CardWidget& none = make_in_window(Json{{"tracks", Json::array({trk("G", dir.file("gone"))})}});
    none._goto_normalize_all();
    EXPECT_EQ(none.status_label()->text(), "这张卡没有可以规整的素材目录");
    EXPECT_EQ(AppAccess::state(*win).layout.current_block, "mix");
}

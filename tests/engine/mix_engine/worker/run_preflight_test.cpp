// The run's preflight: exclusions and today's use maps, the per-track
// stream-copy check with its shortfall decision, and the whole-batch blockers,
// with the operator's texts exactly as they go out.
#include "engine/mix_engine/worker/mix_worker.h"

#include "run_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

// Each ending opens with a blank line, so a case appends it straight to its own first sentence.
// This one closes the stops decided per track, the next one the stops decided for the whole batch;
// the first road is worded differently in each, so they cannot be swapped.
const QString TWO_ROADS_CARD = QStringLiteral(
    "\n\n两条路：\n① 在卡片上勾「压体积」—— 全部素材都能用，重新压一遍\n② 去「素材规整」把这些文件夹统一处理一遍 —— 之后出片最快");
const QString TWO_ROADS_BATCH = QStringLiteral(
    "\n\n两条路：\n① 勾上「压体积」—— 全部重新处理一遍，慢一点，但都能用\n② 去「素材规整」把这些文件夹统一处理一遍 —— 之后出片最快");
const QString CHECKING = QStringLiteral("正在核对素材规格…");
const QString CHECKING_BATCH = QStringLiteral("正在核对整批能不能直接拼…");

// Clip names ("a1") as the full paths of the test's tracks.
Json path_map(const TempDir& root, const QStringList& names)
{
    // Starting from an explicit object makes an empty name list give {} and not null.
    Json m = Json::object();
    // The first letter of the name is the track's folder: "a1" becomes <root>/a/a1.mp4. This has
    // to be the layout clip_tracks() writes, because these strings are compared as keys with the
    // clip paths in the tracks.
    for (const QString& n : names)
        m[u8(root.file(QStringLiteral("%1/%2.mp4").arg(n.left(1), n)))] = true;
    return m;
}
// The same paths as an array for the low-rate and bad-start lists. The order of the names is kept,
// and it shows: with a1 to a5 given, the error text names a1, a2 and a3.
Json path_list(const TempDir& root, const QStringList& names)
{
    Json l = Json::array();
    for (const QString& n : names)
        l.push_back(u8(root.file(QStringLiteral("%1/%2.mp4").arg(n.left(1), n))));
    return l;
}

// Has to name the same clips as clip_tracks(root, {5, 3}) in the loop below; a change of one needs
// the other, and the 8 in Analysis::total as well.
const QStringList ALL = {"a1", "a2", "a3", "a4", "a5", "b1", "b2", "b3"};

struct Analysis {
    QStringList ok = ALL;
    QStringList copy_ok = {};  // empty: no copy map
    // These counts are handed over as given and not derived from the lists. In the case where the
    // copy map leaves three clips, the expected line still reads 8 / 8, because `same` is still 8.
    // A case that changes `ok` therefore sets `same` itself.
    long long dropped = 0, unknown = 0, same = 8, total = 8;
    QStringList lowbr = {}, badkey = {};
    QStringList copy_off = {};  // false in the copy map: they meet the standard, with another SPS/PPS
    // Applied after `ok`, so a clip in both lists ends up as missing the standard.
    QStringList off = {};  // clips that miss the standard, each by `why`
    QStringList why = {};
    // With 1 the expected error has a sentence with the number of parameter sets; with null that
    // sentence is left out.
    Json sets = nullptr;
};

// Turns full paths back into the short names the cases use, in the track's order, so a track can
// be compared with a plain list such as {"a1", "a3"}.
QStringList clip_names(const Json& track)
{
    QStringList out;
    for (const Json& c : track["clips"])
        out << QFileInfo(QString::fromStdString(c.get<std::string>())).completeBaseName();
    return out;
}

}  // namespace

class Preflight : public RunTest {};

// Each case runs a whole batch with two outputs as its target over stub tools, then compares the
// status lines, the error text, the compress flag and, where given, the clips left per track. The
// texts are compared whole, so a changed character in the worker's wording fails here.
TEST_F(Preflight, StreamCopyTextsAndDecisions)
{
    struct Case {
        const char* label;
        Analysis an;
        // Decides what a blocker leads to: false expects a stop with an error, true expects the
        // batch to carry on by re-encoding.
        bool auto_mode = false;
        QStringList want_status = {};  // before the first pass
        QString want_error = {};  // empty: the batch goes on
        bool want_compress = false;
        std::vector<QStringList> want_clips = {};  // per track after the run; empty: not checked
        // Changes the tracks or options before the worker is built from them. Empty in most cases,
        // so it is tested before the call: calling an empty std::function throws.
        std::function<void(Json&, MixWorkerOptions&)> edit = {};
    };
    // The count 4 is fixed in the text, so this fits only cases with dropped = 4.
    const QString incompatible_para = QStringLiteral(
        "\n\n其中 4 个素材是编码参数不兼容（SPS/PPS / 参考帧不同，多半是 CPU 与 GPU 规整混在一起），无法直接拼接、已跳过；勾「压体积」或改用成片模式会重编码，能全部用上。");
    // The skip text depends on `unknown` against `dropped`: at least as many gives the unreadable
    // text, fewer but above 0 gives both counts, 0 gives the incompatible text. The number shown
    // is `dropped`, so unknown 7 with dropped 5 still says 5. Clips off the standard are taken out
    // first: with 5 dropped and 3 of them off, one line reports 3 and the next reports 5 - 3 = 2
    // incompatible.
    const Case cases[] = {
        {"dropped 5, unknown 5: the unreadable text",
         {.dropped = 5, .unknown = 5},
         false,
         {CHECKING, "⚠ 无法确认编码参数（读不到 SPS/PPS），无法直接拼接：已跳过 5 个素材（其余照常出）", CHECKING_BATCH,
          "视频参数相同 8 / 8 · 整批直接拼"}},
        {"unknown 7 above dropped 5: the same text",
         {.dropped = 5, .unknown = 7},
         false,
         {CHECKING, "⚠ 无法确认编码参数（读不到 SPS/PPS），无法直接拼接：已跳过 5 个素材（其余照常出）", CHECKING_BATCH,
          "视频参数相同 8 / 8 · 整批直接拼"}},
        {"unknown 2 below dropped 5: both counts",
         {.dropped = 5, .unknown = 2},
         false,
         {CHECKING,
          "⚠ 编码参数不兼容，无法直接拼接：已跳过 5 个素材（其中 2 个读不到 SPS/PPS，无法确认；其余兼容的照常出）",
          CHECKING_BATCH, "视频参数相同 8 / 8 · 整批直接拼"}},
        {"dropped 5, unknown 0: the incompatible text",
         {.dropped = 5},
         false,
         {CHECKING, "⚠ 编码参数不兼容，无法直接拼接：已跳过 5 个素材（其余兼容的照常出）", CHECKING_BATCH,
          "视频参数相同 8 / 8 · 整批直接拼"}},
        {"no copy map: clips chosen on the standard alone; capacity below the target",
         {.ok = {"a1", "b1"}, .same = 2},
         false,
         {CHECKING, "素材规格一致，本次最多能出 1 条（目标 2）", CHECKING_BATCH, "视频参数相同 2 / 8 · 整批直接拼"},
         {},
         false,
         {{"a1"}, {"b1"}}},
        {"the copy map narrows the clips",
         {.copy_ok = {"a1", "a2", "b1"}},
         false,
         {CHECKING, CHECKING_BATCH, "视频参数相同 8 / 8 · 整批直接拼"},
         {},
         false,
         {{"a1", "a2"}, {"b1"}}},
        {"track B without a joinable clip, dropped 0: a stop without a copy paragraph",
         {.ok = {"a1", "a2", "a3", "a4", "a5"}, .unknown = 3, .same = 5},
         false,
         {CHECKING, "能一起拼的素材不够，已中止"},
         // The estimate is the generator's: it draws from the tracks that still hold clips.
         "能一起拼的素材不够。\n\n这张卡 8 个素材里，只有 5 个规格一致、能一起拼，能出 2 条（目标 2 条）。" + TWO_ROADS_CARD +
             "\n\n（这些轨道一个视频参数相同的素材都没有：B）"},
        {"both tracks empty, incompatible clips",
         {.dropped = 4, .same = 0, .copy_off = ALL},
         false,
         {CHECKING, "⚠ 编码参数不兼容，无法直接拼接：已跳过 4 个素材（其余兼容的照常出）", "编码参数不兼容，无法直接拼接，已中止"},
         "能一起拼的素材不够。\n\n这张卡 8 个素材里，只有 0 个规格一致、能一起拼，能出 0 条（目标 2 条）。" + TWO_ROADS_CARD +
             incompatible_para + "\n\n（这些轨道一个视频参数相同的素材都没有：A、B）"},
        {"both tracks empty, some unreadable among the incompatible",
         {.dropped = 4, .unknown = 1, .same = 0, .copy_off = ALL},
         false,
         {CHECKING,
          "⚠ 编码参数不兼容，无法直接拼接：已跳过 4 个素材（其中 1 个读不到 SPS/PPS，无法确认；其余兼容的照常出）",
          "编码参数不兼容，无法直接拼接，已中止"},
         "能一起拼的素材不够。\n\n这张卡 8 个素材里，只有 0 个规格一致、能一起拼，能出 0 条（目标 2 条）。" + TWO_ROADS_CARD +
             incompatible_para + "\n另有 1 个读不到 SPS/PPS（无法确认编码参数）。" +
             "\n\n（这些轨道一个视频参数相同的素材都没有：A、B）"},
        {"both tracks empty, all unreadable; a nameless track reads ?",
         {.dropped = 4, .unknown = 4, .same = 0, .copy_off = ALL},
         false,
         {CHECKING, "⚠ 无法确认编码参数（读不到 SPS/PPS），无法直接拼接：已跳过 4 个素材（其余照常出）",
          "无法确认编码参数（读不到 SPS/PPS），无法直接拼接，已中止"},
         "能一起拼的素材不够。\n\n这张卡 8 个素材里，只有 0 个规格一致、能一起拼，能出 0 条（目标 2 条）。" + TWO_ROADS_CARD +
             "\n\n其中 4 个素材读不到 SPS/PPS，无法确认编码参数、不能直接拼接，已跳过；勾「压体积」或改用成片模式会重编码，能全部用上。" +
             "\n\n（这些轨道一个视频参数相同的素材都没有：A、?）",
         false,
         {},
         [](Json& tracks, MixWorkerOptions&) { tracks[1]["name"] = ""; }},
        {"auto mode: empty tracks switch the batch to re-encoding, no whole-batch check",
         {.dropped = 4, .same = 0, .copy_off = ALL},
         true,
         {CHECKING, "⚠ 编码参数不兼容，无法直接拼接：已跳过 4 个素材（其余兼容的照常出）", "视频参数不一样，自动改用压体积"},
         {},
         true,
         {{"a1", "a2", "a3", "a4", "a5"}, {"b1", "b2", "b3"}}},
        {"identical clips off the standard are named by what they miss, not as incompatible",
         {.ok = {}, .dropped = 8, .same = 0, .off = ALL, .why = {"编码档次（High）", "时间刻度（1/15360）"}, .sets = 1},
         false,
         {CHECKING, "⚠ 跟标准不一样，无法直接拼接：已跳过 8 个素材（编码档次（High）、时间刻度（1/15360）；其余照常出）",
          "素材跟标准不一样，无法直接拼接，已中止"},
         "能一起拼的素材不够。\n\n这张卡 8 个素材里，只有 0 个规格一致、能一起拼，能出 0 条（目标 2 条）。" + TWO_ROADS_CARD +
             "\n\n其中 8 个素材跟标准不一样（编码档次（High）、时间刻度（1/15360）），无法直接拼接、已跳过；这张卡的素材共 1 套参数。"
             "去「素材规整」统一处理一遍，或勾「压体积」、改用成片模式重编码，都能用上。"
             "\n\n（这些轨道一个视频参数相同的素材都没有：A、B）"},
        {"track B off the standard, two clips of A with another SPS/PPS: each kind with its own count",
         {.ok = {"a1", "a2", "a3", "a4", "a5"}, .copy_ok = {"a1", "a2", "a3"}, .dropped = 5, .same = 5,
          .copy_off = {"a4", "a5", "b1", "b2", "b3"}, .off = {"b1", "b2", "b3"}, .why = {"时间刻度（1/15360）"}},
         false,
         {CHECKING, "⚠ 跟标准不一样，无法直接拼接：已跳过 3 个素材（时间刻度（1/15360）；其余照常出）",
          "⚠ 编码参数不兼容，无法直接拼接：已跳过 2 个素材（其余兼容的照常出）", "素材跟标准不一样，无法直接拼接，已中止"},
         "能一起拼的素材不够。\n\n这张卡 8 个素材里，只有 5 个规格一致、能一起拼，能出 2 条（目标 2 条）。" + TWO_ROADS_CARD +
             "\n\n其中 3 个素材跟标准不一样（时间刻度（1/15360）），无法直接拼接、已跳过。"
             "去「素材规整」统一处理一遍，或勾「压体积」、改用成片模式重编码，都能用上。" +
             "\n\n其中 2 个素材是编码参数不兼容（SPS/PPS / 参考帧不同，多半是 CPU 与 GPU 规整混在一起），无法直接拼接、已跳过；勾「压体积」或改用成片模式会重编码，能全部用上。"
             "\n\n（这些轨道一个视频参数相同的素材都没有：B）"},
        {"a disabled track without joinable clips stops nothing",
         {.ok = {"a1", "a2", "a3", "a4", "a5"}, .same = 5},
         false,
         {CHECKING, CHECKING_BATCH, "视频参数相同 5 / 8 · 整批直接拼"},
         {},
         false,
         {{"a1", "a2", "a3", "a4", "a5"}, {}},
         [](Json&, MixWorkerOptions& o) { o.enabled = std::vector<bool>{true, false}; }},
        {"five low-rate clips: the first three names, a stop",
         {.lowbr = {"a1", "a2", "a3", "a4", "a5"}},
         false,
         {CHECKING, CHECKING_BATCH, "这批素材没法直接接，已中止"},
         "这批素材没法直接接在一起。\n\n5 个素材画质偏低，接出来的片子可能传不上去：a1.mp4、a2.mp4、a3.mp4" + TWO_ROADS_BATCH},
        {"an incomplete start only",
         {.badkey = {"b2"}},
         false,
         {CHECKING, CHECKING_BATCH, "这批素材没法直接接，已中止"},
         "这批素材没法直接接在一起。\n\n1 个视频的开头不完整，硬接会花屏：b2.mp4" + TWO_ROADS_BATCH},
        {"both kinds outside auto mode: low rate first",
         {.lowbr = {"a2"}, .badkey = {"b1", "b3"}},
         false,
         {CHECKING, CHECKING_BATCH, "这批素材没法直接接，已中止"},
         "这批素材没法直接接在一起。\n\n1 个素材画质偏低，接出来的片子可能传不上去：a2.mp4\n2 个视频的开头不完整，硬接会花屏：b1.mp4、b3.mp4" +
             TWO_ROADS_BATCH},
        {"both kinds in auto mode: re-encoding from all clips",
         {.lowbr = {"a1"}, .badkey = {"b1"}},
         true,
         {CHECKING, CHECKING_BATCH, "这批素材没法直接接，自动改用压体积处理", "视频参数相同 8 / 8 · 整批压体积"},
         {},
         true,
         {{"a1", "a2", "a3", "a4", "a5"}, {"b1", "b2", "b3"}}},
        {"low-rate clips outside the standard block nothing",
         {.ok = {"a2", "a3", "a4", "a5", "b1", "b2", "b3"}, .same = 7, .lowbr = {"a1"}},
         false,
         {CHECKING, CHECKING_BATCH, "视频参数相同 7 / 8 · 整批直接拼"}},
        {"nothing can be made today: no blocker test",
         {.lowbr = {"a1"}},
         false,
         {CHECKING, "素材规格一致，本次最多能出 0 条（目标 2）", CHECKING_BATCH, "视频参数相同 8 / 8 · 整批直接拼"},
         {},
         false,
         {},
         [](Json& tracks, MixWorkerOptions& o) {
             // One recorded use for each clip, against 1 for each track here, brings the expected
             // capacity to 0 of 2. The low-rate a1 would otherwise stop the batch, as the low-rate
             // cases above show; here the run is expected to finish without an error.
             o.use_counts = std::vector<long long>{1, 1};
             o.used_count = Json::object();
             // The keys are taken from the tracks themselves, so they are the same strings as the
             // clip paths.
             for (const Json& t : tracks)
                 for (const Json& c : t["clips"])
                     o.used_count[c.get<std::string>()] = Json{{"n", 1}, {"t", 0.0}};
         }},
    };

    // A fresh folder, worker and set of tools per case keeps the call counts and the test for the
    // output folder free of earlier cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        Json tracks = clip_tracks(root, {5, 3});
        MixWorkerOptions o;
        // Together with compress left off, this is the mode that runs the stream-copy analysis;
        // the next test covers the modes that skip it.
        o.dedup_mode = "direct";
        o.auto_mode = c.auto_mode;
        if (c.edit)
            c.edit(tracks, o);
        StubTools tools;
        // The stub returns this object whatever tracks it is given, so the paths must already be
        // those of this case's folder. True entries go in here; the false ones are added below.
        tools.analysis = Json{{"total", c.an.total},
                              {"same", c.an.same},
                              {"ok_clips", path_map(root, c.an.ok)},
                              {"copy_ok", path_map(root, c.an.copy_ok)},
                              {"miss", Json::object()},
                              {"param_sets", c.an.sets},
                              {"copy_dropped", c.an.dropped},
                              {"copy_unknown", c.an.unknown},
                              {"lowbr", path_list(root, c.an.lowbr)},
                              {"badkey", path_list(root, c.an.badkey)}};
        // Kept in named variables because items() refers to the object it was called on; looping
        // over path_map(...).items() directly could leave it pointing at a destroyed temporary.
        const Json copy_off = path_map(root, c.an.copy_off), off = path_map(root, c.an.off);
        // Writes false over a true entry or adds a new one. With copy_off = ALL and no copy_ok,
        // the copy map goes from empty to eight false entries, which is no longer the "no copy
        // map" situation.
        for (const auto& [k, v] : copy_off.items())
            tools.analysis["copy_ok"][k] = false;
        for (const auto& [k, v] : off.items()) {
            tools.analysis["ok_clips"][k] = false;
            // The first push_back turns the null that [k] creates into an array. Two reasons and
            // eight clips give eight arrays of two; without reasons a clip gets no entry in
            // "miss".
            for (const QString& why : c.an.why)
                tools.analysis["miss"][k].push_back(u8(why));
        }
        // Just a path: the folder is not created here, which the check after a stopped batch
        // relies on.
        const QString out = root.file("out");
        MixWorker w(tracks, 2, out, o);
        // The seams hold a pointer to `tools`, so `tools` is declared before the worker and
        // outlives it.
        w.set_seams(tools.seams());
        // Connected before the start, or the first status lines would be lost.
        Recorder rec(w);
        run_worker(w);

        EXPECT_EQ(tools.analyses.load(), 1);
        // preflight() cuts the list at the first line starting with "并行 ". A batch stopped earlier
        // has no such line, so its stop message is part of the comparison.
        EXPECT_EQ(rec.preflight(), c.want_status);
        EXPECT_EQ(w.compress(), c.want_compress);
        // A run ends in one of two ways, and each branch also checks that the signal of the other
        // did not come.
        if (!c.want_error.isEmpty()) {
            EXPECT_EQ(rec.error(), c.want_error);
            EXPECT_EQ(rec.count("error"), 1);
            EXPECT_EQ(rec.count("finished"), 0);
            EXPECT_FALSE(QFileInfo::exists(out)) << "a stopped batch makes no output folder";
        } else {
            EXPECT_EQ(rec.count("error"), 0) << rec.error().toStdString();
            EXPECT_EQ(rec.count("finished"), 1);
        }
        // Goes by the length of the expected list, so an empty one checks no track. The auto-mode
        // cases expect the full five and three clips: re-encoding draws again from clips the copy
        // check had ruled out.
        for (std::size_t i = 0; i < c.want_clips.size(); ++i)
            EXPECT_EQ(clip_names(w.tracks()[i]), c.want_clips[i]) << "track " << i;
    }
}

// The analysis must not be called at all here, and for the two other modes no status line may come
// before the first pass, while the batch still makes its one output.
TEST_F(Preflight, OtherModesSkipTheStreamCopyChecks)
{
    for (const char* mode : {"final", "qing"}) {
        SCOPED_TRACE(mode);
        TempDir root;
        MixWorkerOptions o;
        o.dedup_mode = mode;
        StubTools tools;
        MixWorker w(clip_tracks(root, {2, 2}), 1, root.file("out"), o);
        w.set_seams(tools.seams());
        Recorder rec(w);
        run_worker(w);
        EXPECT_EQ(tools.analyses.load(), 0);
        EXPECT_EQ(rec.preflight(), QStringList());
        EXPECT_EQ(rec.finished().size(), 1);
    }
    // Compression in the direct mode is no copy join either.
    TempDir root;
    // dedup_mode keeps its default, so compress is the one option that differs from a plain direct
    // run.
    MixWorkerOptions o;
    o.compress = true;
    StubTools tools;
    MixWorker w(clip_tracks(root, {2, 2}), 1, root.file("out"), o);
    w.set_seams(tools.seams());
    Recorder rec(w);
    run_worker(w);
    EXPECT_EQ(tools.analyses.load(), 0);
}

// The per-track maps are all or nothing: a single track without a usable tid leaves the whole card
// without them, even when its neighbours have one.
TEST_F(Preflight, UseMapsPerTrackOnlyWhenCardAndEveryTrackHaveIdentities)
{
    struct Case {
        const char* label;
        QString card_uid;
        // Null leaves the key out of the track, while 0 and "" are written into it and must count
        // as no identity too.
        std::vector<Json> tids;  // one per track; null: none
        bool want_map;
    };
    const Case cases[] = {
        {"no card uid", "", {"t1", "t2"}, false},
        {"one track without a tid", "card", {"t1", nullptr, "t3"}, false},
        {"one track with tid 0", "card", {"t1", 0, "t3"}, false},
        {"one track with an empty tid", "card", {"t1", "", "t3"}, false},
        {"every track with a tid", "card", {"t1", "t2", "t3"}, true},
        {"no tracks at all: an empty map", "card", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        // Built by hand because clip_tracks() can only give string tids, and these cases need a
        // number, an empty string and a missing key.
        Json tracks = Json::array();
        for (std::size_t i = 0; i < c.tids.size(); ++i) {
            Json t{{"name", "T"}, {"clips", Json::array({u8(root.write(QStringLiteral("c%1.mp4").arg(i), "x"))})}};
            if (!c.tids[i].is_null())
                t["tid"] = c.tids[i];
            tracks.push_back(t);
        }
        MixWorkerOptions o;
        o.dedup_mode = "final";
        o.card_uid = u8(c.card_uid);
        // A clip that belongs to no track, so the check at the end shows the flat counts come
        // through unchanged whether or not the per-track maps exist.
        o.used_count = Json{{"/some/clip.mp4", Json{{"n", 2}, {"t", 1.0}}}};
        StubTools tools;
        // Nothing to make: the run stops after drawing its first (empty) batch.
        MixWorker w(tracks, 0, root.file("out"), o);
        w.set_seams(tools.seams());
        run_worker(w);
        // ASSERT, because the lines below read the optional's value. A failure leaves the test, so
        // the remaining cases do not run.
        ASSERT_EQ(w.track_used_map().has_value(), c.want_map);
        if (c.want_map) {
            // The size and the lookups together mean the map has exactly the card's tids as keys.
            // With no tracks the size is 0 and the loop has nothing to look up.
            EXPECT_EQ(w.track_used_map()->size(), c.tids.size());
            for (const Json& tid : c.tids)
                EXPECT_TRUE(w.track_used_map()->contains(tid.get<std::string>()));
        }
        EXPECT_EQ(w.used_live_flat(), o.used_count);
    }
}

TEST_F(Preflight, ExcludedClipsAreGoneBeforeAnythingIsDrawn)
{
    TempDir root;
    const Json tracks = clip_tracks(root, {3, 2});
    MixWorkerOptions o;
    o.dedup_mode = "final";
    // One exclusion is a full path and the other a bare file name; both forms must take the clip
    // out. From a1 to a3 and b1 to b2 this leaves a1, a3 and b2.
    o.excluded = {root.file("a/a2.mp4"), "b1.mp4"};
    StubTools tools;
    MixWorker w(tracks, 4, root.file("out"), o);
    w.set_seams(tools.seams());
    run_worker(w);
    EXPECT_EQ(clip_names(w.tracks()[0]), (QStringList{"a1", "a3"}));
    EXPECT_EQ(clip_names(w.tracks()[1]), (QStringList{"b2"}));
    // The tracks show what the worker holds after the run; the join calls show what it really
    // used, so a clip drawn before the exclusion took effect would be seen here.
    for (const JoinCall& c : tools.join_calls())
        EXPECT_FALSE(c.clips.contains(root.file("a/a2.mp4")) || c.clips.contains(root.file("b/b1.mp4")));
}

// The end of a card's run: a batch card's status, what it counts, its
// history line and the records it refuses; what a single card that made
// nothing shows.
#include "session/run/card_end.h"

#include "common/values.h"
#include "engine/dedup_engine/analysis/source_report.h"
#include "engine/mix_engine/join/join.h"
#include "support/json_text.h"
#include "support/output_paths.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

// Every row runs the same card with the time now fixed at 112.5, so only the outputs made, the
// error and the start stamp decide the result. No tally or excluded clips are passed, which is why
// a failed card here also counts as one failure.
TEST(BatchCardEnd, StatusCountsAndHistoryOfEachOutcome)
{
    // The blanks around the product and the copy index are there for the history key: " P " with
    // copy 2 becomes "P #2". The count of 5 is the target that the made outputs are measured
    // against.
    const Json card = J(R"({"product": " P ", "dedup_mode": "qing", "count": 5, "copy_index": 2})");
    struct Case {
        const char* label;
        int made;
        std::optional<QString> error;
        double started_at;
        bool failed, short_of_target;
        const char* status;
        // The history's cause, without the "失败：" that the status puts before it; it is empty for a
        // run that did not fail, even one short of its target.
        const char* err;
        double duration;
    };
    const Case cases[] = {
        {"the worker failed", 0, QStringLiteral("boom"), 100.0, true, false, "失败：boom", "boom", 12.5},
        {"an error wins over outputs", 3, QStringLiteral("boom"), 100.0, true, false, "失败：boom", "boom", 12.5},
        {"nothing made", 0, std::nullopt, 100.0, true, false, "失败：一条都没出", "一条都没出", 12.5},
        // Seconds round half to even: 12.5 shows as 12.
        {"fewer than asked", 2, std::nullopt, 100.0, false, true, "完成 2/5 条 · 用时 12 秒", "", 12.5},
        {"all made", 5, std::nullopt, 100.0, false, false, "完成 5/5 条 · 用时 12 秒", "", 12.5},
        {"more than asked", 6, std::nullopt, 100.0, false, false, "完成 6/5 条 · 用时 12 秒", "", 12.5},
        // Never stamped, or a clock set back: no time passed.
        {"no start stamp", 5, std::nullopt, 0.0, false, false, "完成 5/5 条 · 用时 0 秒", "", 0.0},
        {"clock set back", 5, std::nullopt, 200.0, false, false, "完成 5/5 条 · 用时 0 秒", "", 0.0},
    };
    for (const Case& c : cases) {
        // The history entry is stamped from the wall clock, not from the 112.5 passed in. Reading
        // the minute before and after the call keeps the test from failing when a minute turns in
        // between: the stamp must equal one of the two.
        const QString minute_before = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        // The duration is now minus start: 112.5 - 100.0 gives 12.5 seconds. A start of 0.0 or
        // 200.0 gives 0.0 instead of 112.5 or -87.5.
        const BatchCardEnd end =
            batch_card_end(card, outputs(c.made), c.error, c.started_at, 112.5, QStringLiteral("/out/P_1217"), Json::object());
        const QString minute_after = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        EXPECT_EQ(end.failed, c.failed) << c.label;
        EXPECT_EQ(end.short_of_target, c.short_of_target) << c.label;
        EXPECT_EQ(end.count_failure, c.failed) << c.label;
        // The batch's count and the history differ on purpose for a failed card: with 3 outputs
        // and an error, end.outputs is 0 while the history entry below still records a count of 3.
        EXPECT_EQ(end.outputs, c.failed ? 0 : c.made) << c.label;
        EXPECT_EQ(end.status, QString::fromUtf8(c.status)) << c.label;
        EXPECT_EQ(end.color, c.failed ? QStringLiteral("#e08080") : QStringLiteral("#7ec87e")) << c.label;
        // The report passed in is an empty object, so there is nothing to show as a tip.
        EXPECT_FALSE(end.sources_tip) << c.label;
        EXPECT_EQ(end.history_key, QStringLiteral("P #2")) << c.label;
        const QString time = qs(end.history["time"].get<std::string>());
        EXPECT_TRUE(time == minute_before || time == minute_after) << c.label;
        // The time is taken out of a copy because it was compared above and has no fixed value;
        // what is left can be compared as a whole, so an extra key would also fail the test.
        Json rest = end.history;
        rest.erase("time");
        Json want = Json::object();
        want["count"] = c.made;
        want["ok"] = c.made > 0 && !*c.err;  // a run with a cause is not ok, whatever it made
        want["duration"] = c.duration;
        want["out"] = "/out/P_1217";
        want["mode"] = "qing";
        want["err"] = c.err;
        // Comparing the dumped text checks more than the values: the keys must come in the same
        // order as they were put into `want`, and a duration of zero must be stored as a
        // floating-point number to print alike.
        EXPECT_EQ(rest.dump(), want.dump()) << c.label;
    }
}

TEST(BatchCardEnd, SourceReportAndUnnamedCards)
{
    const Json report = J(R"({"n": 3, "sizes": {"1080x1920": 3}, "dur_min": 5, "dur_max": 9, "notes": []})");
    const BatchCardEnd end = batch_card_end(J(R"({"product": "", "dedup_mode": "direct", "count": 3})"), outputs(3),
                                            std::nullopt, 10.0, 20.0, QString(), report);
    // The same report is worded twice: spec_line with true gives the part appended to the status
    // after the 10 seconds, and with false the text for the tip.
    EXPECT_EQ(end.status, QStringLiteral("完成 3/3 条 · 用时 10 秒 · ") + dedup::spec_line(report, true));
    ASSERT_TRUE(end.sources_tip);
    EXPECT_EQ(*end.sources_tip, dedup::spec_line(report, false));
    // An empty product falls back to a fixed name, and without a copy_index no "#" part follows
    // it.
    EXPECT_EQ(end.history_key, QStringLiteral("未命名"));
    // A failed card shows its error alone, the report only as the tip.
    const BatchCardEnd failed = batch_card_end(J(R"({"product": "P", "dedup_mode": "direct", "count": 3})"), {},
                                               QStringLiteral("x"), 10.0, 20.0, QString(), report);
    EXPECT_EQ(failed.status, QStringLiteral("失败：x"));
    EXPECT_TRUE(failed.sources_tip);
}

// Outputs made and thrown away show on the card and were counted on the
// outputs line as they came: the end does not count the card once more. What
// the run knows of its shortfall (clips it excluded, the rate floor) is named.
TEST(BatchCardEnd, ThrownAwayOutputsAndExcludedClipsShowAndCountOnce)
{
    const Json card = J(R"({"product": "P", "dedup_mode": "direct", "count": 5})");
    // Six outputs thrown away, all six of them for their bit rate, the last one given being 964000
    // bits per second. Since both counts agree, the rate explains the whole shortfall and may be
    // named as its cause.
    const mix::OutputTally floor{6, 6, 964000};
    // The fourth number counts the outputs that failed because of the input named after it. Here
    // it equals the first, 4 of 4, so the status can blame the music for all of them.
    const mix::OutputTally music{4, 0, 0, 4,
                                 {mix::InputFault::Kind::music, QStringLiteral("/m/配乐.mp3"), QStringLiteral("不是能读的媒体文件")}};
    const ExcludedClips cut{{QStringLiteral("/src/a/a2.mp4"), mix::BAD_CLIP_CUT_SHORT}};
    // The operator sees the clip's file name alone, not its folder, followed by the reason in
    // brackets.
    const QString cut_named = QStringLiteral("已排除素材 a2.mp4（") + mix::BAD_CLIP_CUT_SHORT + QStringLiteral("）");
    struct Case {
        const char* label;
        int made;
        std::optional<QString> error;
        mix::OutputTally tally;
        ExcludedClips excluded;
        // True only in the row where nothing was tried. A card that failed after throwing outputs
        // away gives false, because those outputs were already counted and a true here would count
        // the same loss twice.
        bool count_failure;
        QString status;
        QString made_some_err = {};  // the history's cause when it made some
    };
    // The rows also fix which cause wins. An error from the worker hides both the tally and the
    // excluded clip; an excluded clip is named before the plain count of discarded outputs. For a
    // card that made some, the number thrown away comes first, then the cause, then the time, as
    // in 3/5 with 2 failed.
    const Case cases[] = {
        {"some made, some thrown away", 3, std::nullopt, {2, 0, 0}, {}, false,
         QStringLiteral("完成 3/5 条 · 失败 2 条 · 用时 10 秒")},
        {"some made, a clip excluded", 3, std::nullopt, {1, 0, 0}, cut, false,
         QStringLiteral("完成 3/5 条 · 失败 1 条 · ") + cut_named + QStringLiteral(" · 用时 10 秒")},
        {"all dropped by the rate floor", 0, std::nullopt, floor, {}, false,
         QStringLiteral("失败：一条都没出（") + mix::no_output_cause(floor) + QStringLiteral("）")},
        {"the only clip excluded", 0, std::nullopt, {1, 0, 0}, cut, false,
         QStringLiteral("失败：一条都没出（") + cut_named + QStringLiteral("）")},
        {"thrown away, not for their rate", 0, std::nullopt, {4, 0, 0}, {}, false,
         QStringLiteral("失败：一条都没出（4 条成片没通过拼接或校验，已丢弃（每条的原因记在程序目录的 dedup_error.log））")},
        {"all failed for the music", 0, std::nullopt, music, {}, false,
         QStringLiteral("失败：一条都没出（4 条成片都没做成：配乐读不了：/m/配乐.mp3（不是能读的媒体文件））")},
        {"some made, the rest failed for the music", 3, std::nullopt, {2, 0, 0, 2, music.input}, {}, false,
         QStringLiteral("完成 3/5 条 · 失败 2 条（配乐读不了：/m/配乐.mp3（不是能读的媒体文件）） · 用时 10 秒"),
         QStringLiteral("失败 2 条（配乐读不了：/m/配乐.mp3（不是能读的媒体文件））")},
        {"the worker failed after some were thrown away", 0, QStringLiteral("boom"), floor, cut, false,
         QStringLiteral("失败：boom")},
        {"nothing tried", 0, std::nullopt, {}, {}, true, QStringLiteral("失败：一条都没出")},
    };
    for (const Case& c : cases) {
        const BatchCardEnd end = batch_card_end(card, outputs(c.made), c.error, 10.0, 20.0, QString(), Json::object(),
                                                c.tally, c.excluded);
        EXPECT_EQ(end.count_failure, c.count_failure) << c.label;
        EXPECT_EQ(end.status, c.status) << c.label;
        // For a failed card the history's cause is the status without its first three characters,
        // "失败：", so "失败：boom" leaves "boom". A card that made some has no such prefix and is
        // compared with made_some_err, which stays empty unless an input was at fault.
        EXPECT_EQ(qs(end.history["err"].get<std::string>()), end.failed ? end.status.mid(3) : c.made_some_err)
            << c.label;
    }
}

// A single card that made nothing for a reason the run knows: the reason by
// name with the advice that fits it, never the checklist about combinations.
TEST(SingleZeroOutput, KnownCausesNameThemselves)
{
    const QString dur = QStringLiteral("8分41秒");
    const mix::OutputTally floor{12, 12, 964000};
    const ExcludedClips cut{{QStringLiteral("/src/a/a2.mp4"), mix::BAD_CLIP_CUT_SHORT}};
    // With an empty tally and no excluded clips there is no known cause, and the result is an
    // empty optional rather than a face with an empty reason.
    EXPECT_FALSE(known_cause_zero_output({}, {}, dur));
    // Outputs that failed their check say so, never that the combinations ran out.
    const std::optional<ZeroOutputFace> failed = known_cause_zero_output({3, 0, 0}, {}, dur);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, QStringLiteral("⚠ 一条都没出：3 条成片没通过拼接或校验，已丢弃（每条的原因记在程序目录的 "
                                             "dedup_error.log） · 用时 8分41秒"));
    EXPECT_TRUE(failed->box.contains(QStringLiteral("「素材标准化」"))) << failed->box.toStdString();
    // One piece of advice for them: where their reasons are is said once, by the cause.
    EXPECT_EQ(failed->box.count(QStringLiteral("dedup_error.log")), 1) << failed->box.toStdString();

    // Every output failed for one input: that input, and what to do about it.
    const mix::OutputTally music{4, 0, 0, 4,
                                 {mix::InputFault::Kind::music, QStringLiteral("/m/配乐.mp3"), QStringLiteral("不是能读的媒体文件")}};
    const std::optional<ZeroOutputFace> tune = known_cause_zero_output(music, {}, dur);
    ASSERT_TRUE(tune);
    EXPECT_EQ(tune->status, QStringLiteral("⚠ 一条都没出：4 条成片都没做成：配乐读不了：/m/配乐.mp3（不是能读的媒体文件） · 用时 8分41秒"));
    // The box goes further than the status: it adds what to do about this kind of input, here
    // choosing a music file that plays.
    EXPECT_TRUE(tune->box.contains(QStringLiteral("换一个能正常播放的音乐文件"))) << tune->box.toStdString();

    // One output was thrown away and one clip excluded. The clip is named as the cause and the
    // discarded output is not mentioned, unlike the first call, where the tally was all there was
    // to go by.
    const std::optional<ZeroOutputFace> ex = known_cause_zero_output({1, 0, 0}, cut, dur);
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->status, QStringLiteral("⚠ 一条都没出：已排除素材 a2.mp4（") + mix::BAD_CLIP_CUT_SHORT +
                              QStringLiteral("） · 用时 8分41秒"));
    EXPECT_TRUE(ex->box.startsWith(QStringLiteral("原因：已排除素材 a2.mp4"))) << ex->box.toStdString();
    EXPECT_TRUE(ex->box.contains(QStringLiteral("· a2.mp4 —— ") + mix::BAD_CLIP_CUT_SHORT));

    const std::optional<ZeroOutputFace> low = known_cause_zero_output(floor, {}, dur);
    ASSERT_TRUE(low);
    // All 12 of 12 outputs fell below the rate floor, so the count and the rate appear together:
    // 964000 bits per second is shown as 964 kbps against the lowest allowed 1000 kbps.
    EXPECT_EQ(low->status, QStringLiteral("⚠ 一条都没出：12 条成片都因码率不足被丢弃：视频码率只有 964 kbps，低于最低 "
                                          "1000 kbps（画面太简单，如纯色/色条，编码器压不到这个码率） · 用时 8分41秒"));
    EXPECT_TRUE(low->box.contains(QStringLiteral("视频码率只有 964 kbps，低于最低 1000 kbps")));

    // Checks the status, tip and box of all four faces against pieces of the general checklist.
    // Such advice would send the operator after used-up combinations when the real cause is
    // already known.
    for (const ZeroOutputFace& f : {*failed, *ex, *low, *tune})
        for (const QString& text : {f.status, f.tip, f.box})
            for (const char* advice : {"重置已用", "「拿」", "17 条素材", "排列"})
                EXPECT_FALSE(text.contains(QString::fromUtf8(advice))) << text.toStdString();
}

// The mode and the count are required: a record that lacks either, or holds a number as its mode,
// raises ValueError even though an output was made and no error was passed. The call stops there
// instead of recording a history entry with a guessed mode or target.
TEST(BatchCardEnd, RefusesARecordWithoutModeOrCount)
{
    for (const char* rec : {R"({"product": "P", "count": 3})", R"({"product": "P", "dedup_mode": "direct"})",
                            R"({"product": "P", "dedup_mode": 4, "count": 3})"})
        EXPECT_THROW(batch_card_end(J(rec), outputs(1), std::nullopt, 1.0, 2.0, QString(), Json::object()), ValueError)
            << rec;
}

// The end of a run of all cards names the cards that went without an input,
// in the words of a card's own end, after whatever else ended the batch; a
// batch whose every card made its outputs then never reads "全部完成 ✅".
TEST(BatchOverNotice, NamesTheCardsThatWentWithoutSomething)
{
    using K = mix::InputFault::Kind;
    // An empty reason, as here and for the overlay, is worded as an input that was not found. When
    // a reason is given, as for the two between them, the notice uses that reason instead.
    const mix::WentWithout music{K::music, QStringLiteral("/usb/歌"), {}};
    const mix::WentWithout empty{K::music, QStringLiteral("/m"), QStringLiteral("文件夹里没有音乐")};
    const mix::WentWithout picture{K::picture, QStringLiteral("/p.png"), QStringLiteral("不是图片")};
    const mix::WentWithout overlay{K::overlay, QStringLiteral("/o/logo.png"), {}};
    // Builds the list in the order written, which matters because the notice names cards and
    // losses in the order they are met.
    const auto cards = [](std::initializer_list<std::pair<const char*, QList<mix::WentWithout>>> l) {
        QList<CardWentWithout> out;
        for (const auto& [name, lost] : l)
            out.append({QString::fromUtf8(name), lost});
        return out;
    };
    mix::BatchStop full;
    full.kind = mix::BatchStop::Kind::disk_full;
    full.mount = QStringLiteral("/full");
    // 12 shifted left by 20 bits is 12 times 1048576 bytes, which the notice shows as 12 MB.
    full.free_bytes = 12LL << 20;
    struct Case {
        const char* label;
        bool failure;
        QList<mix::BatchStop> disks;
        QList<CardWentWithout> without;
        QString notice;
    };
    // The opening depends on two things: no failure and no loss reads as a full success, a loss
    // alone keeps "全部完成" but with a warning sign, and a failure turns it into "批次结束", with a full
    // disk replacing the general remark about failed cards. Cards with the same loss share one
    // sentence even when another card stands between them, as "a" and "c" do around "b". A card
    // with two losses is named once, before the first.
    const Case cases[] = {
        {"nothing went without", false, {}, {}, "全部完成 ✅"},
        {"one card without its music", false, {}, cards({{"牙膏", {music}}}),
         "⚠ 全部完成 · 「牙膏」找不到 BGM，这批出片没有背景音"},
        {"two cards without the same music: named together", false, {},
         cards({{"牙膏", {music}}, {"面霜 #2", {music}}}), "⚠ 全部完成 · 「牙膏」、「面霜 #2」找不到 BGM，这批出片没有背景音"},
        {"past three cards: the first three and the count", false, {},
         cards({{"a", {music}}, {"b", {music}}, {"c", {music}}, {"d", {music}}, {"e", {music}}}),
         "⚠ 全部完成 · 「a」、「b」、「c」等 5 张卡找不到 BGM，这批出片没有背景音"},
        {"different things, in the order met", false, {},
         cards({{"a", {empty}}, {"b", {picture, overlay}}, {"c", {empty}}}),
         "⚠ 全部完成 · 「a」、「c」BGM 文件夹里没有音乐，这批出片没有背景音；「b」广审图不是图片，这批出片不叠广审图；"
         "找不到叠加素材 logo.png，这批不叠这一层"},
        {"after a failed card", true, {}, cards({{"牙膏", {music}}}),
         "批次结束 · 有卡片失败或跳过 · 「牙膏」找不到 BGM，这批出片没有背景音"},
        {"after a full disk", true, {full}, cards({{"牙膏", {music}}}),
         "批次结束 · 输出盘满了（/full 只剩 12 MB）：产出在这个盘上的卡没有开跑 · 「牙膏」找不到 BGM，这批出片没有背景音"},
        {"a failure alone", true, {}, {}, "批次结束 · 有卡片失败或跳过"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batch_over_notice(c.failure, c.disks, {}, 0, c.without), c.notice) << c.label;
}

TEST(RunHistoryEntry, KeysInTheirStoredOrder)
{
    // Zero outputs and a cause give an entry that is not ok; the last line of the test takes one
    // output and no cause for the opposite.
    const Json e = run_history_entry(0, 1.5, QStringLiteral("/o"), QStringLiteral("direct"), QStringLiteral("e"));
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it)
        keys.push_back(it.key());
    // The order is not alphabetical, so this holds only while the entry keeps its keys as they
    // were inserted. The dumped text compared in the batch tests depends on the same order.
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "count", "ok", "duration", "out", "mode", "err"}));
    EXPECT_EQ(e["ok"], false);
    EXPECT_EQ(run_history_entry(1, 0, {}, {}, {})["ok"], true);
}

// The reason is a plain text, and the advice is chosen by what it says. Two different wordings
// about used-up counts lead to the same tip, mismatched specs lead to another, and a reason
// without advice of its own is repeated as the tip.
TEST(SingleZeroOutput, TheReasonPicksTheAdvice)
{
    const QString dur = QStringLiteral("42秒");
    struct Case {
        const char* why;
        const char* tip_starts;  // none: the reason itself is the tip
    };
    const Case cases[] = {
        {"今天的素材次数已用满", "素材本身没问题，是今天的可用次数耗光了。"},
        {"某条轨的「次」不够", "素材本身没问题，是今天的可用次数耗光了。"},
        {"素材不是同参数", "素材规格不统一："},
        {"素材不够组合", nullptr},
    };
    for (const Case& c : cases) {
        const QString why = QString::fromUtf8(c.why);
        const ZeroOutputFace face = single_zero_output(why, dur);
        // Whatever tip is chosen, the status carries the reason word for word, between the fixed
        // opening and the time.
        EXPECT_EQ(face.status, QStringLiteral("⚠ 一条都没出：") + why + QStringLiteral(" · 用时 42秒")) << c.why;
        if (c.tip_starts)
            EXPECT_TRUE(face.tip.startsWith(QString::fromUtf8(c.tip_starts))) << c.why;
        else
            EXPECT_EQ(face.tip, why);
    }
    // No reason known: the checklist.
    const ZeroOutputFace unknown = single_zero_output(QString(), dur);
    // An empty reason changes the status as well: the colon and the cause give way to a short list
    // of things to try, and the tip spells out the steps in order.
    EXPECT_EQ(unknown.status,
              QStringLiteral("⚠ 一条都没出 · 试这几样：重置已用 / 加视频素材 / 调大「拿」 / 查产出盘 · 用时 42秒"));
    EXPECT_TRUE(unknown.tip.startsWith(QStringLiteral("这条一条都没出。按顺序试这几步")));
}

TEST(SingleDurationText, SecondsRoundedBelowAMinuteThenCut)
{
    // Below a minute the seconds are rounded half to even, so 41.5 and 42.5 both show 42. The
    // choice between the two forms is made before rounding: 59.6 stays in the seconds form and
    // shows 60秒. From a minute up the fraction is cut, so 125.9 is 2分5秒, and minutes never turn
    // into hours: 3600 is 60分0秒.
    const std::pair<double, const char*> cases[] = {
        {0, "0秒"}, {41.5, "42秒"}, {42.5, "42秒"}, {59.6, "60秒"}, {60, "1分0秒"}, {125.9, "2分5秒"}, {3600, "60分0秒"}};
    for (const auto& [sec, want] : cases)
        EXPECT_EQ(single_duration_text(sec), QString::fromUtf8(want)) << sec;
}

// Recordings still being written were held back from the run: its end names
// them, whatever it made, alone or in a batch, and they are no exclusion.
TEST(CardEnd, ClipsHeldBackWhileBeingWrittenAreNamedAtTheEnd)
{
    using K = mix::InputFault::Kind;
    const mix::WentWithout flv{K::clip, QStringLiteral("/src/a/rec.flv"), mix::BAD_CLIP_GROWING};
    const mix::WentWithout mkv{K::clip, QStringLiteral("/src/a/rec.mkv"), mix::BAD_CLIP_GROWING};
    const mix::WentWithout music{K::music, QStringLiteral("/usb/歌"), {}};
    const QString one = QStringLiteral("素材 rec.flv 还在写入，这批没用它（写完再跑会整段用上）");
    // With more than one clip the sentence starts with their number and lists the names after it,
    // where a single clip is named at once.
    const QString two = QStringLiteral("2 条素材还在写入，这批没用：rec.flv、rec.mkv（写完再跑会整段用上）");
    struct Case {
        const char* label;
        QueuedCard::Kind kind;
        int made;
        QList<mix::WentWithout> without;
        // Only the start of the status, up to the words before the duration, so the rows do not
        // depend on how the time is written for a card alone or in a batch.
        QString status_head;
    };
    // In the second row the music stands between the two recordings, yet both clips share one
    // sentence and the music follows it. The last row shows what the kind changes: a card in a
    // batch reads 4/5 against its target, while one run alone gets a warning sign and the bare
    // number.
    const Case cases[] = {
        {"alone, some made", QueuedCard::Kind::alone, 4, {flv}, QStringLiteral("⚠ 完成 4 条 · ") + one + " · 用时 "},
        {"alone, two held back and no music", QueuedCard::Kind::alone, 4, {flv, music, mkv},
         QStringLiteral("⚠ 完成 4 条 · ") + two + QStringLiteral("；找不到 BGM，这批出片没有背景音 · 用时 ")},
        {"alone, nothing made", QueuedCard::Kind::alone, 0, {flv}, QStringLiteral("⚠ 一条都没出")},
        {"in a batch", QueuedCard::Kind::batch, 4, {flv}, QStringLiteral("完成 4/5 条 · ") + one + " · 用时 "},
    };
    for (const Case& c : cases) {
        QueuedCard card(J(R"({"product": "P", "dedup_mode": "direct", "count": 5})"), nullptr, QString(), c.kind);
        card.started_at = 10.0;
        // The losses are stored on the card itself, as a run would leave them, and card_end reads
        // them from there; EndInput carries only the outputs, the time and the box setting here.
        card.went_without = c.without;
        EndInput in;
        in.results = outputs(c.made);
        in.now = 20.0;
        in.boxes = false;
        const CardEnd e = card_end(card, in);
        EXPECT_TRUE(e.status.startsWith(c.status_head)) << c.label << ": " << e.status.toStdString();
        // The head of this row fixes only that nothing was made, so the held-back recording is
        // looked for anywhere in the status.
        if (c.made == 0) {
            EXPECT_TRUE(e.status.contains(one)) << c.label << ": " << e.status.toStdString();
        }
        ASSERT_TRUE(e.went_without) << c.label;
        // The list is handed on complete and in its original order, music between the clips,
        // although the status groups them. The batch notice can then do its own grouping across
        // cards.
        EXPECT_EQ(e.went_without->lost, c.without) << c.label;
        // The history names the held-back recording also for cards that made outputs, so an err
        // that is not empty does not by itself mean that the run failed.
        EXPECT_TRUE(qs(e.history["err"].get<std::string>()).contains(QStringLiteral("还在写入"))) << c.label;
        EXPECT_TRUE(card.bad_files.isEmpty()) << c.label;
    }
}

// The normalisation page's texts and decisions, without widgets: name lines,
// status lines, sections and columns, drop messages, the confirmation and the
// summary, the rotation texts, the standard in the settings, and the page's
// keys of normalize_state.json.
#include "common/json.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/page_rules.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::asset_normalize;

namespace {

// The target size, frame rate and bitrate are set through free functions and outlive a test, so
// the destructor puts them back even when an ASSERT returns early. It writes fixed values
// (1080×1920, 30, 5000), not the ones it found: when an inner scope ends, an outer scope with
// other values would lose them.
struct StandardScope {
    StandardScope(int w, int h, int fps, int kbps)
    {
        normalize::set_target(w, h);
        normalize::set_fps(fps);
        normalize::set_bitrate(kbps);
    }
    ~StandardScope()
    {
        normalize::set_target(1080, 1920);
        normalize::set_fps(30);
        normalize::set_bitrate(5000);
    }
};

// Builds a standalone value for the functions that take the standard as an argument. It leaves the
// shared settings alone, so tests using it need no StandardScope.
normalize::Standard standard(int w, int h, int fps, int kbps, bool keep = false)
{
    normalize::Standard st;
    st.W = w;
    st.H = h;
    st.FPS = fps;
    st.BITRATE_KBPS = kbps;
    st.KEEP_SIZE = keep;
    return st;
}

}  // namespace

TEST(PageRules, NameLine)
{
    // row_name_html takes no standard and falls back on the shared one, so the test has to pin it
    // for the expected sizes to hold.
    const StandardScope std30(1080, 1920, 30, 5000);
    const QString blue = QStringLiteral(" <span style=\"color:#3d6b8f; font-size:10px;\">→ %1</span>");
    const QString grey = QStringLiteral(" <span style=\"color:#8a8678; font-size:10px;\">%1</span>");
    struct Case {
        const char* what;
        QString nm;
        QString label;
        // A null target means the row has no size of its own and shows the standard's. A target
        // with a zero side is dropped as a whole: 0×1280 shows 1080×1920, not 1080×1280.
        Json target;
        QString want;
    } cases[] = {
        {"by hand", "clips", "", nullptr, "<b>clips</b>" + blue.arg("1080×1920")},
        {"label of the name alone", "clips", "clips", nullptr, "<b>clips</b>" + blue.arg("1080×1920")},
        {"label after the name", "clips", "clips - A", Json{{"w", 720}, {"h", 1280}},
         "<b>clips</b>" + grey.arg("A") + blue.arg("720×1280")},
        {"label not starting with the name", "clips", "A · clips", nullptr,
         "<b>clips</b>" + grey.arg("A · clips") + blue.arg("1080×1920")},
        {"card label with its track", "clips", "clips · 轨2", Json{{"w", 720}, {"h", 1280}},
         "<b>clips</b>" + grey.arg("轨2") + blue.arg("720×1280")},
        {"a zero side takes the standard's", "clips", "", Json{{"w", 0}, {"h", 1280}}, "<b>clips</b>" + blue.arg("1080×1920")},
        {"markup in names is shown as text", "<i>x</i>&", "<b>card</b>", nullptr,
         "<b>&lt;i&gt;x&lt;/i&gt;&amp;</b>" + grey.arg("&lt;b&gt;card&lt;/b&gt;") + blue.arg("1080×1920")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row_name_html(c.nm, c.label, c.target), c.want) << c.what;

    // The frame-rate part follows the standard, also on rows from cards.
    const StandardScope std60(720, 1280, 60, 9000);
    // At 30 fps the size stands alone; at 60 the text gains "60帧". The size still comes from the
    // row's target. The label loses the leading name and its separator, so "clips · 轨2" leaves
    // "轨2".
    EXPECT_EQ(row_name_html("clips", "clips · 轨2", Json{{"w", 720}, {"h", 1280}}),
              "<b>clips</b>" + grey.arg("轨2") + blue.arg("720×1280 · 60帧"));
}

TEST(PageRules, DisplayNameAndClipOwnership)
{
    // The name is the last path component, with or without a trailing slash. The root has no such
    // component and comes back as it is, so a row is never left without a name here.
    EXPECT_EQ(display_name("/media/footage/Trip"), "Trip");
    EXPECT_EQ(display_name("/media/footage/Trip/"), "Trip");
    EXPECT_EQ(display_name("/"), "/");
    EXPECT_EQ(page_path_key("/media/a/../Clips/"), "/media/Clips");  // case kept
    EXPECT_NE(page_path_key("/media/Clips"), page_path_key("/media/clips"));

    // Ownership holds at any depth but must end on a folder boundary. A bare prefix test would
    // hand /m/clips/x.mp4 to the row /m/clip, because the spelling "/m/clip" starts both.
    EXPECT_TRUE(row_owns_clip("/m/clip", "/m/clip/x.mp4"));
    EXPECT_TRUE(row_owns_clip("/m/clip", "/m/clip/sub/deeper/x.mp4"));
    EXPECT_FALSE(row_owns_clip("/m/clip", "/m/clips/x.mp4"));  // a sibling that shares the spelling
    EXPECT_FALSE(row_owns_clip("/m/clip/sub", "/m/clip/x.mp4"));
}

TEST(PageRules, Sections)
{
    // The arguments are whether the row was restored and whether it has a target. Being restored
    // wins, so a card's row from the last session is listed under Left and not under Card.
    EXPECT_EQ(section_of(true, true), Section::Left);  // restored first, also with a target
    EXPECT_EQ(section_of(false, false), Section::Manual);
    EXPECT_EQ(section_of(false, true), Section::Card);
    EXPECT_EQ(section_heading(Section::Left, 2), "上次留下的 · 2 个（不是这次加的；点「重扫」才检查）");
    EXPECT_EQ(section_heading(Section::Manual, 5), "自己拖进来的 · 5 个（按上面选的画质转）");
    EXPECT_EQ(section_heading(Section::Card, 1), "从卡片轨道进来的 · 1 个（尺寸跟卡片）");
    EXPECT_TRUE(section_style(Section::Card).contains("#c07414"));
    EXPECT_TRUE(section_style(Section::Manual).contains("#8a8678"));
}

TEST(PageRules, Columns)
{
    // The samples fit columns of at least 320 with 8 between them: n columns need 328n − 8, so 2 ×
    // 328 − 8 = 648 gives two and 647 still one. A widest row of 400 raises the step to 408, hence
    // 808 for two. The count stays between 1 and 6. With a host of 150 the page width of 700
    // decides and gives two.
    struct Case {
        int host;
        int page;
        int widest;
        int want;
    } cases[] = {
        {647, 0, 300, 1}, {648, 0, 300, 2},   {975, 0, 0, 2},    {976, 0, 0, 3},     {1304, 0, 0, 4},
        {1632, 0, 0, 5},  {1960, 0, 0, 6},    {5000, 0, 0, 6},   {807, 0, 400, 1},   {808, 0, 400, 2},
        {150, 700, 0, 2}, {150, 100, 0, 1},   {0, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grid_columns(c.host, c.page, c.widest), c.want) << c.host << " " << c.page << " " << c.widest;
}

TEST(PageRules, ScanStatus)
{
    const QString dim;
    // The order of the decisions matters: the stop marker wins over the counts (5 clips, 2 bad),
    // and an error wins over "no clips" although its total is 0 as well. Without a reference, zero
    // bad clips proves nothing yet, so the row stays in the work colour instead of reporting
    // success.
    struct Case {
        const char* what;
        int total;
        int bad;
        QString err;
        bool ref;
        QString prefix;
        RowStatus want;
    } cases[] = {
        {"stopped", 5, 2, "__stopped__", true, "", {"检查已停止（开始处理时自动停的）", dim}},
        {"failure cut to 40", 0, 0, QString(100, 'e'), false, "", {"读取失败：" + QString(40, 'e'), COLOR_FAIL}},
        {"no clips", 0, 0, "", true, "", {"没有视频文件", dim}},
        {"all standard with a reference", 10, 0, "", true, "素材 1080×1920 · ", {"10 个 · 素材 1080×1920 · ✅ 全部达标", COLOR_OK}},
        {"all standard without a reference", 10, 0, "", false, "素材 1080×1920 · ",
         {"10 个 · 素材 1080×1920 · 待统一编码", COLOR_WORK}},
        {"unreadable clips", 3, 3, "", true, "", {"3 个 · ⚠️ 3 个不达标", COLOR_WORK}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_done_status(c.total, c.bad, c.err, c.ref, c.prefix), c.want) << c.what;
    EXPECT_EQ(counted_status(7).text, "7 个 · 检查中…");
    EXPECT_EQ(status_style("#A32D2D"), "font-size: 11px; color: #A32D2D; border: none;");

    // No sizes give no prefix, and a single size is stated plainly. As soon as there are two, the
    // most frequent one is marked 居多, so the order of the list matters only for ties.
    EXPECT_EQ(size_prefix({}), "");
    EXPECT_EQ(size_prefix({{"1080×1920", 10}}), "素材 1080×1920 · ");
    EXPECT_EQ(size_prefix({{"1080×1920", 3}, {"720×1280", 3}}), "素材 1080×1920 居多 · ");  // ties to the first met
    EXPECT_EQ(size_prefix({{"1080×1920", 1}, {"720×1280", 3}}), "素材 720×1280 居多 · ");
}

TEST(PageRules, DropMessages)
{
    // The counts are folders to normalise, folders for the rotation area, videos for the rotation
    // area, and ignored files. Parts with a zero count are left out, and four zeros give a message
    // of their own.
    EXPECT_EQ(drop_message(2, 0, 1, 1), "已添加 2 个文件夹(统一规格)、1 个视频(旋转区)、1 个非视频已忽略");
    EXPECT_EQ(drop_message(0, 3, 0, 0), "已添加 3 个文件夹(旋转区)");
    EXPECT_EQ(drop_message(0, 0, 0, 1), "已添加 1 个非视频已忽略");
    EXPECT_EQ(drop_message(0, 0, 0, 0), "没有可添加的内容");
    // The extension is compared without regard to case.
    EXPECT_TRUE(is_video_path("/a/CLIP.MP4"));
    EXPECT_TRUE(is_video_path("/a/b.ts"));
    EXPECT_FALSE(is_video_path("/a/b.txt"));
}

TEST(PageRules, Confirmation)
{
    const normalize::Standard st = standard(1080, 1920, 30, 5000);
    const QString manual = "  · 自己拖进来的 2 个 → 1080×1920 / 30fps / Main / 5000k";
    // The manual line carries the full standard, while the card line names only sizes, since those
    // rows follow their cards. A group with no rows gets no line; with both groups empty, one line
    // with the plain standard remains so that the confirmation is not blank.
    EXPECT_EQ(confirm_lines(2, 0, {}, st), QStringList{manual});
    EXPECT_EQ(confirm_lines(0, 3, {"1080×1920", "720×1280"}, st),
              QStringList{"  · 从卡片轨道来的 3 个 → 尺寸跟卡片（1080×1920、720×1280）"});
    EXPECT_EQ(confirm_lines(2, 1, {"720×1280"}, st),
              (QStringList{manual, "  · 从卡片轨道来的 1 个 → 尺寸跟卡片（720×1280）"}));
    EXPECT_EQ(confirm_lines(0, 0, {}, st), QStringList{"  · 1080×1920 / 30fps / 5000k"});
    EXPECT_EQ(confirm_text({"a", "b"}),
              "将把所选文件夹里的视频【重编码】成统一规格，校验通过后【替换原文件】：\n\na\nb\n\n失败或校验不通过时原片不动。\n\n继续？");

    // Here each side falls back by itself: a zero or absent width becomes 1080 while the height
    // stays 1280. This differs from row_name_html, which gives up the whole target when a side is
    // zero.
    EXPECT_EQ(card_size_text(Json{{"w", 720}, {"h", 1280}}, st), "720×1280");
    EXPECT_EQ(card_size_text(Json{{"w", 0}, {"h", 1280}}, st), "1080×1280");
    EXPECT_EQ(card_size_text(Json{{"h", 1280}}, st), "1080×1280");
}

TEST(PageRules, Summary)
{
    const QString sep = QStringLiteral("\u3000\uFF5C\u3000");
    // The arguments run: succeeded, skipped, failed, stopped, seconds, held back by the pre-check,
    // first reason, low quality. Extra parts are joined by the wide separator and appear only when
    // they have something to say.
    EXPECT_EQ(done_summary(2, 3, 0, false, 12.34, 2, "", 0),
              "✅ 完成：成功 2 · 跳过 3 · 失败 0 · 用时 12.3 秒" + sep +
                  "⛔ 预检跳过 2 个（读参数 / 读尺寸 / 试解码 未通过，原文件已保留、未改动；详情见诊断包）");
    // The first reason only with failures; low quality last.
    EXPECT_EQ(done_summary(1, 0, 2, false, 3.0, 0, "a.mp4：" + QString(60, 'x'), 4),
              "⚠️ 完成（有失败）：成功 1 · 跳过 0 · 失败 2 · 用时 3.0 秒" + sep + "首个原因：a.mp4：" + QString(50, 'x') + sep +
                  "⚠ 其中 4 个本身清晰度不够（重新处理也改善不了多少）");
    // A reason is passed in but not shown, because nothing failed. The stop changes the heading
    // and keeps the counts.
    EXPECT_EQ(done_summary(0, 0, 0, true, 0.4, 0, "x", 0), "⏹ 已中止：成功 0 · 跳过 0 · 失败 0 · 用时 0.4 秒");

    // The folder is dropped and the name is cut to 24 characters, which here removes the extension
    // too; the reason is cut to 50.
    EXPECT_EQ(fail_entry("/d/" + QString(30, 'n') + ".mp4", QString(60, 'w')), QString(24, 'n') + "：" + QString(50, 'w'));
    EXPECT_EQ(progress_value(7, 20), 35);
    EXPECT_EQ(progress_value(1, 3), 33);
    // The count is filled in now, but %p stays literal: QProgressBar replaces it with the
    // percentage when it draws.
    EXPECT_EQ(progress_format(7, 20), "7/20  %p%");
}

TEST(PageRules, RotationTexts)
{
    EXPECT_EQ(tile_stats(6, 4, 1).text, "6 个 · 横屏 4 · 跳过 1");
    EXPECT_TRUE(tile_stats(6, 4, 1).landscape);
    EXPECT_EQ(tile_stats(3, 0, 3).text, "3 个 · 没有横屏素材");
    EXPECT_FALSE(tile_stats(3, 0, 3).landscape);
    // The aborted count is what remains of the total: 10 − 3 − 1 = 6. The next case would give 10
    // − 3 − 9 = −2 and has to be held at 0.
    EXPECT_EQ(rot_finish_text(3, 1, 0, true, 9.0, 10, "/o"), "已停止：成功 3 · 中止 6 · 失败 0（共 10 个）");
    EXPECT_EQ(rot_finish_text(3, 9, 0, true, 9.0, 10, "/o"), "已停止：成功 3 · 中止 0 · 失败 0（共 10 个）");
    EXPECT_EQ(rot_finish_text(8, 2, 0, false, 12.34, 10, "/media/Out"),
              "旋转完成：成功 8 · 跳过 2 · 失败 0（12.3s）· 已导出到 /media/Out");
    EXPECT_EQ(rot_label(2), "逆时针90");
    // An index without a direction gives an empty label instead of reading past the list.
    EXPECT_EQ(rot_label(7), "");
}

TEST(PageRules, StandardFromSettings)
{
    // The quality may be stored as an integer or as text, but 720.0 is not accepted as 720.
    // Anything unknown, even settings that are no object, falls back to "1080".
    struct Q {
        Json settings;
        const char* want;
    } qs_[] = {
        {Json::object(), "1080"},          {Json{{"norm_quality", 720}}, "720"},  {Json{{"norm_quality", "720"}}, "720"},
        {Json{{"norm_quality", "480"}}, "1080"}, {Json{{"norm_quality", ""}}, "1080"}, {Json{{"norm_quality", 720.0}}, "1080"},
        {Json(nullptr), "1080"},
    };
    for (const Q& q : qs_)
        EXPECT_EQ(quality_from_settings(q.settings), q.want) << q.settings.dump();

    // Zero and null mean the default of 30, numeric text is read, and 59.9 is truncated to 59.
    // Text that is no number yields no value at all, so a caller has to handle the empty optional;
    // the bitrate reader below returns 5000 in that case.
    struct F {
        Json v;
        std::optional<long long> want;
    } fs[] = {{60, 60}, {120, 120}, {50, 50}, {0, 30}, {nullptr, 30}, {"60", 60}, {"abc", std::nullopt}, {59.9, 59}};
    for (const F& f : fs)
        EXPECT_EQ(fps_from_settings(Json{{"norm_fps", f.v}}), f.want) << f.v.dump();
    EXPECT_EQ(fps_from_settings(Json::object()), 30);

    EXPECT_EQ(bitrate_from_settings(Json{{"norm_bitrate", 9000}}), 9000);
    EXPECT_EQ(bitrate_from_settings(Json{{"norm_bitrate", 7000}}), 7000);  // the page falls back to the 5000 item
    EXPECT_EQ(bitrate_from_settings(Json{{"norm_bitrate", "fast"}}), 5000);
    EXPECT_EQ(bitrate_from_settings(Json::object()), 5000);

    // The samples fit a choice by width: 540 to 899 give "720", 1080 and more give "1080", and an
    // unknown size of 0 gives "1080" too. The short side does not decide, as 1280×720 gives
    // "1080".
    struct S {
        long long w, h;
        const char* want;
    } sizes[] = {{1080, 1920, "1080"}, {720, 1280, "720"}, {1920, 1080, "1080"}, {1280, 720, "1080"},
                 {1080, 1350, "1080"}, {0, 0, "1080"},     {540, 960, "720"},    {899, 1600, "720"}};
    for (const S& s : sizes)
        EXPECT_EQ(quality_for_size(s.w, s.h), s.want) << s.w << "x" << s.h;
}

TEST(PageRules, StandardTexts)
{
    const normalize::Standard st = standard(720, 1280, 60, 9000);
    const QString mark = "<span style=\"color:#c07414; font-weight:700; font-size:14px;\">720×1280</span>";
    EXPECT_EQ(sub_html(st), "把杂乱素材重编码成统一规格：" + mark +
                                "<span style=\"color:#8a8678;\"> · 60fps · 9000k CBR · yuv420p · bt709</span>"
                                "<br>统一之后出片会快很多，不用每一条都重新处理。");
    EXPECT_EQ(rot_sub_html(st), "横屏素材转成竖屏，再统一成 " + mark + "。原素材保留，导出到下面这个目录。");
    EXPECT_EQ(pill_norm_text(st), "输出 720×1280");
    EXPECT_EQ(pill_rot_text(st), "720×1280");
    // KEEP_SIZE takes precedence over W and H, which are still set here: all four texts drop the
    // numbers.
    const normalize::Standard keep = standard(1080, 1920, 30, 5000, true);
    EXPECT_TRUE(sub_html(keep).contains(">保持原尺寸</span>"));
    EXPECT_TRUE(rot_sub_html(keep).contains(">保持原尺寸</span>"));
    EXPECT_EQ(pill_norm_text(keep), "输出 保持原尺寸");
    EXPECT_EQ(pill_rot_text(keep), "保持原尺寸");
}

TEST(PageRules, StateFileGolden)
{
    // The fingerprint keys stay in their place; the page's keys follow in their order.
    Json obj{{"fp_v", 4}, {"fp", Json{{"k", Json::array({"d"})}}}};
    PageStateOut s;
    s.left = {"/m/素材 A", "/m/b"};
    s.rot_dirs = {"/m/横屏"};
    s.rotate = 2;
    s.out = "/home/u/Desktop/旋转后";
    s.targets["/m/b"] = Json{{"w", 720}, {"h", 1280}};
    s.labels["/m/b"] = "卡 · 轨1";
    put_page_state(obj, s);
    // The whole text is compared, so key order, the one-space indent and unescaped non-ASCII
    // characters are all part of the format. An empty list such as rot_files is written out, not
    // omitted.
    EXPECT_EQ(json_dump(obj, JsonStyle::pretty(1)), R"({
 "fp_v": 4,
 "fp": {
  "k": [
   "d"
  ]
 },
 "left": [
  "/m/素材 A",
  "/m/b"
 ],
 "rot_dirs": [
  "/m/横屏"
 ],
 "rot_files": [],
 "rotate": 2,
 "out": "/home/u/Desktop/旋转后",
 "targets": {
  "/m/b": {
   "w": 720,
   "h": 1280
  }
 },
 "labels": {
  "/m/b": "卡 · 轨1"
 }
})");
    // A second save keeps every key where it stands.
    s.left.clear();
    // The emptied list must overwrite the old one; if empty values were skipped, the removed rows
    // would return at the next start.
    put_page_state(obj, s);
    EXPECT_EQ(obj.begin().key(), "fp_v");
    EXPECT_EQ(obj["left"], Json::array());
}

TEST(PageRules, StateFileReading)
{
    // A file whose top level is no object gives no state at all, unlike an object without the
    // page's keys, which gives a state with defaults.
    EXPECT_FALSE(read_page_state(Json::array({1})));
    EXPECT_FALSE(read_page_state(Json("x")));

    // The export folder is read before the direction. A folder of the wrong type therefore leaves
    // the direction unread as well, though 3 is valid, while a bad direction keeps the folder
    // already read. An absent direction reads as 0; an empty optional means that it could not be
    // read.
    struct Rot {
        const char* what;
        Json file;
        std::optional<QString> out;
        std::optional<long long> rotate;
    } rots[] = {
        {"fingerprints only", Json{{"fp_v", 4}}, std::nullopt, 0},
        {"blanks only", Json{{"out", "   "}, {"rotate", 3}}, std::nullopt, 3},
        {"stripped", Json{{"out", "  /o/x "}, {"rotate", "2"}}, QString("/o/x"), 2},
        {"not a text ends the step", Json{{"out", 5}, {"rotate", 3}}, std::nullopt, std::nullopt},
        {"a direction that does not read", Json{{"out", "/o"}, {"rotate", "left"}}, QString("/o"), std::nullopt},
        {"false is 0", Json{{"rotate", false}}, std::nullopt, 0},
    };
    for (const Rot& r : rots) {
        const auto in = read_page_state(r.file);
        // This ends the test before an empty optional is dereferenced below.
        ASSERT_TRUE(in) << r.what;
        EXPECT_EQ(in->out, r.out) << r.what;
        EXPECT_EQ(in->rotate, r.rotate) << r.what;
    }

    const Json file{{"left", Json::array({"/a", 5, "/b", "/c", "/a"})},
                    {"labels", Json{{"/a", "卡"}, {"/b", ""}, {"/c", 7}}},
                    {"targets", Json{{"/b", Json{{"w", 720}, {"h", 1280}}}}},
                    {"rot_dirs", Json::array({"/d", nullptr})},
                    {"rot_files", 3}};
    const auto in = read_page_state(file);
    ASSERT_TRUE(in);
    ASSERT_EQ(in->rows.size(), 3u);  // 5 is no path; /c's label does not read; repeats come through (the page merges)
    EXPECT_EQ(in->rows[0].path, "/a");
    EXPECT_EQ(in->rows[0].label, "卡");
    // A path without an entry in the targets gets a null target, which the name line shows as the
    // standard's size.
    EXPECT_TRUE(in->rows[0].target.is_null());
    EXPECT_EQ(in->rows[1].label, "");
    EXPECT_EQ(in->rows[1].target["w"], 720);
    EXPECT_EQ(in->rows[2].path, "/a");
    EXPECT_EQ(in->rot_dirs, QStringList{"/d"});
    EXPECT_TRUE(in->rot_files.isEmpty());  // not a list: left out, the rest restored

    // Labels or targets that are no map: no row comes back, the tiles do.
    const auto bad = read_page_state(Json{{"left", Json::array({"/a"})}, {"labels", Json::array({"x"})}, {"rot_dirs", Json::array({"/d"})}});
    ASSERT_TRUE(bad);
    // A single unreadable label costs only its own row, but a labels value of the wrong type costs
    // all of them, even /a, which is a valid path.
    EXPECT_TRUE(bad->rows.empty());
    EXPECT_EQ(bad->rot_dirs, QStringList{"/d"});
}

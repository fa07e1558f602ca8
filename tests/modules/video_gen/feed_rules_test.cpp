// The feed's widget-free decisions, from tables.
#include "modules/video_gen/feed_rules.h"

#include "common/values.h"
#include "modules/video_engine/gen_fixture.h"
#include "modules/video_engine/task_queue.h"

#include <gtest/gtest.h>

namespace ovx::feed {
namespace {

// The text must be valid JSON, as the parse result is dereferenced without a check; a mistyped
// table row shows up here and not in the rule under test.
Json rec(const char* text)
{
    return *json_parse(QByteArray(text));
}

// The turning points lie 198 apart: 404 gives 2 columns, 602 gives 3, 998 gives 5 and 1196 gives
// 6. The width 1400 is another 204 on and still gives 6, which pins the upper limit.
TEST(FeedRules, ColumnsAndCoverSizeAtTheBoundaries)
{
    struct Case {
        // Empty stands for a width that could not be read, which is a different case from 0: both
        // give 3 columns, but the covers are 186 and 106 wide.
        std::optional<int> width;
        int cols;
        CoverSize cover;
    };
    // Between two turning points the covers widen with the page, from 176 at 404 to 274 at 601,
    // and fall back to 176 when 602 adds a column. The height is 0.62 of the width with the
    // fraction dropped: 274 gives 169.88, so 169. A cover does not go below 106 by 65.
    const Case cases[] = {
        {1000, 5, {176, 109}},
        {110, 3, {106, 65}},  // not laid out yet: taken as 676 for the columns only
        {115, 3, {106, 65}},
        {116, 1, {106, 65}},  // 100 wide: the least card
        {300, 1, {270, 167}},
        {403, 1, {373, 231}},
        {404, 2, {176, 109}},
        {601, 2, {274, 169}},
        {602, 3, {176, 109}},
        {997, 4, {225, 139}},
        {998, 5, {176, 109}},
        {1195, 5, {215, 133}},
        {1196, 6, {176, 109}},
        {1400, 6, {210, 130}},
        {0, 3, {106, 65}},
        {std::nullopt, 3, {186, 115}},  // the width could not be read
    };
    for (const Case& c : cases) {
        // The trace prints -1 for the unreadable width; no row uses -1 as a real one.
        SCOPED_TRACE(c.width ? *c.width : -1);
        // Both rules get the same raw width and must agree on the column count, or the covers
        // would not fill the row they are laid out in.
        EXPECT_EQ(feed_cols(c.width), c.cols);
        EXPECT_EQ(cover_size(c.width), c.cover);
    }
}

TEST(FeedRules, GridPlans)
{
    // The first three numbers go into the plan, the other four are what must come out, in the
    // order of the checks below.
    struct Case {
        int total, limit, cols;
        int shown, row_end, stretch_row, more;
    };
    // The shown count is the smaller of total and limit, and row_end is that count divided by the
    // columns, rounded up. For 120 tasks, limit 100 and 6 columns: 100 shown, 100 / 6 gives 17
    // rows, 20 left for the button.
    const Case cases[] = {
        {0, 50, 5, 0, 0, 1, 0},      // empty: row 1 stretches
        {7, 50, 3, 7, 3, 3, 0},      // rows 0, 1 full, row 2 one card
        {50, 50, 5, 50, 10, 10, 0},  // exactly one page: no button
        {51, 50, 3, 50, 17, 17, 1},  // the button under the cards, with 1
        {100, 100, 6, 100, 17, 17, 0},
        {120, 100, 6, 100, 17, 17, 20},
        {1, 50, 6, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << "/" << c.limit << "/" << c.cols);
        const GridPlan p = grid_plan(c.total, c.limit, c.cols);
        EXPECT_EQ(p.shown, c.shown);
        EXPECT_EQ(p.row_end, c.row_end);
        // Cards fill rows 0 to row_end - 1, so the row that stretches is the first free one and
        // takes up the spare height. An empty feed has row_end 0 but still stretches row 1.
        EXPECT_EQ(p.stretch_row, c.stretch_row);
        EXPECT_EQ(p.more, c.more);
    }
    // A cell is row first, then column: with 3 columns card 6 is at 6 / 3 = 2 and 6 % 3 = 0.
    // Swapping the pair would pass for card 4, at (1, 1), but not here.
    EXPECT_EQ(grid_plan(7, 50, 3).cell(6), std::make_pair(2, 0));
    EXPECT_EQ(grid_plan(7, 50, 3).cell(4), std::make_pair(1, 1));
    EXPECT_EQ(more_text(20), QStringLiteral("查看更早（还有 20 条）"));
}

// A missing status counts as pending, whatever files exist. An empty, null or unfamiliar status
// does not: such a record is drawn from its files and can be edited, but not regenerated.
TEST(FeedRules, CardStateTable)
{
    using A = CoverArea;
    struct Case {
        const char* name;
        const char* rec;
        // Whether the cover picture and the result file exist is passed in, so the table needs no
        // files and can pair any record with any state of the disk.
        bool cover, result;
        // For a failed task the refund decides the area, and a confirmed refund outranks the rest:
        // refund_req "sent" alone is unconfirmed, but with refunded_done it is refunded, even at
        // an amount of 0. With neither a request nor an amount the card says the refund is under
        // way.
        CardState want;
    };
    // area, opens, notice, redl, edit, regen, del
    const Case cases[] = {
        {"no status, cover there", R"({"out":"a.mp4"})", true, true, {A::pending, false, false, false, false, false, true}},
        {"pending", R"({"status":"pending"})", false, false, {A::pending, false, false, false, false, false, true}},
        {"failed, refunded", R"({"status":"failed","refunded":1})", true, true,
         {A::failed_refunded, false, false, false, true, true, true}},
        {"failed, refunded 0", R"({"status":"failed","refunded":0})", true, true,
         {A::failed_refunding, false, false, false, true, true, true}},
        {"failed, no refund key", R"({"status":"failed"})", false, false,
         {A::failed_refunding, false, false, false, true, true, true}},
        {"failed, refund sent, no outcome", R"({"status":"failed","refund_req":"sent"})", false, false,
         {A::failed_unconfirmed, false, false, false, true, true, true}},
        {"failed, refund declined", R"({"status":"failed","refund_req":"declined"})", false, false,
         {A::failed_declined, false, false, false, true, true, true}},
        {"failed, refund confirmed at 0", R"({"status":"failed","refund_req":"sent","refunded":0,"refunded_done":true})",
         false, false, {A::failed_refunded, false, false, false, true, true, true}},
        {"done, cover, result", R"({"status":"done"})", true, true, {A::picture, true, false, false, true, true, true}},
        {"done, cover, result gone, url", R"({"status":"done","result_url":"https://x/y"})", true, false,
         {A::picture, false, true, true, true, true, true}},
        {"done, cover, result gone, no url", R"({"status":"done","result_url":""})", true, false,
         {A::picture, false, true, false, true, true, true}},
        {"done, result only", R"({"status":"done"})", false, true, {A::play, true, false, false, true, true, true}},
        {"done, nothing", R"({"status":"done"})", false, false, {A::cleaned, false, true, false, true, true, true}},
        {"empty status is not pending", R"({"status":"","result_url":"u"})", false, false,
         {A::cleaned, false, false, false, true, false, true}},
        {"other status with both", R"({"status":"running"})", true, true,
         {A::picture, true, false, false, true, false, true}},
        {"other status, result only", R"({"status":null})", false, true, {A::play, true, false, false, true, false, true}},
        // The answer never came: said on the card, dismissed by hand, never sent again by one click.
        {"unknown outcome", R"({"status":"unknown","out":"a.mp4"})", true, true,
         {A::result_unknown, false, false, false, true, false, true}},
    };
    // The download button needs three things at once: status done, the result file gone and a link
    // that is not empty. The row with an empty status has a link and no file, yet offers no button
    // and gives no notice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole state is compared at once, so a new field in CardState needs a value in every
        // row above.
        EXPECT_EQ(card_state(rec(c.rec), c.cover, c.result), c.want);
    }
}

// Defaults stand in for both missing and empty values: a length of 0 or none reads 8 seconds, an
// empty ratio 9:16, an image count of 0 reads 1.
TEST(FeedRules, CaptionsTimeAndPromptLine)
{
    struct Case {
        const char* rec;
        const char* caption;
    };
    // Numbers may come as text or with a fraction, which is cut and not rounded: a count of 2.7 is
    // drawn as 2, and the length "10" as 10 seconds. A record without a kind is captioned as a
    // video.
    const Case cases[] = {
        {R"({"kind":"image","model":"tt-image-2.5-pro","count":3})", "🖼 TT2.5 · 3张"},
        {R"({"kind":"image","model":"tt-image-2","count":0})", "🖼 TT2 · 1张"},
        {R"({"kind":"image","model":"tt-image-2"})", "🖼 TT2 · 1张"},
        {R"({"kind":"image","model":"x","count":2.7})", "🖼 AI 视频 · 2张"},
        {R"({"kind":"video","model":"h3","dur":6,"ratio":"16:9"})", "🎬 AI 视频 · 6秒 · 16:9"},
        {R"({"model":"h3","dur":"10","ratio":"1:1"})", "🎬 AI 视频 · 10秒 · 1:1"},
        {R"({})", "🎬  · 8秒 · 9:16"},  // no model: two blanks
        {R"({"dur":0,"ratio":""})", "🎬  · 8秒 · 9:16"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card_caption(rec(c.rec)), QString::fromUtf8(c.caption)) << c.rec;

    // The label is the eleven characters from position 5, which drops the year and the seconds.
    // Shorter stamps give what is left from there: "2025-03" gives "03", and "2025" gives nothing.
    EXPECT_EQ(time_label(rec(R"({"submitted":"2025-03-07 14:05:09"})")), QStringLiteral("03-07 14:05"));
    EXPECT_EQ(time_label(rec(R"({"submitted":"2025-03"})")), QStringLiteral("03"));
    EXPECT_EQ(time_label(rec(R"({"submitted":"2025"})")), QString());
    EXPECT_EQ(time_label(rec(R"({"submitted":"2025-03-07 1"})")), QStringLiteral("03-07 1"));
    EXPECT_EQ(time_label(rec(R"({})")), QString());

    // The ends are trimmed and each line feed becomes one blank, but a carriage return inside the
    // text stays, so "b\r\nc" turns into "b\r c".
    EXPECT_EQ(prompt_one_line(rec(R"({"prompt":"  a\nb\r\nc  "})")), QStringLiteral("a b\r c"));
    EXPECT_EQ(prompt_one_line(rec(R"({"prompt":" \n "})")), QString());
    // The full prompt loses its outer blank lines and spaces only; the inner line break and the
    // indent of the second line are kept.
    EXPECT_EQ(prompt_full(rec(R"({"prompt":"\n  a\n b \n\n"})")), QStringLiteral("a\n b"));
    // A missing prompt gives a fixed text here, while a prompt of blanks gives an empty one-line
    // text above, so whoever draws the line has to fill in the placeholder.
    EXPECT_EQ(prompt_full(rec(R"({})")), QStringLiteral("(无提示词)"));
}

// The order count takes in failed rows, the sums do not. In the user sum, 1.35 + 2.7 gives 4.05:
// the failed 9 is left out, and the done row without a charge adds 0 but still counts as the
// fourth order.
TEST(FeedRules, LedgerLines)
{
    const auto rows = [](const char* text) {
        std::vector<Json> out;
        // The loop keeps the parsed array alive until it ends, and the rows are copied out because
        // the array is gone afterwards.
        for (const Json& v : rec(text))
            out.push_back(v);
        return out;
    };
    struct Case {
        const char* name;
        const char* rows;
        // The owner's line adds up cost, with four decimals and a count of finished orders; the
        // other line adds up charge. With no rows at all both read the same.
        bool owner;
        const char* line;
    };
    const Case cases[] = {
        {"none", "[]", false, "积分台账：尚无记录"},
        {"none, owner", "[]", true, "积分台账：尚无记录"},
        {"all failed", R"([{"status":"failed","charge":5},{"status":"failed","charge":2}])", false, "积分台账：2 单 · 消费 0 积分"},
        {"all failed, owner", R"([{"status":"failed","cost":5}])", true, "积分台账：1 单 · 完成 0 · 累计 0.0000 算力"},
        {"user sum", R"([{"status":"done","charge":1.35},{"status":"done","charge":2.7},{"status":"failed","charge":9},{"status":"done"}])",
         false, "积分台账：4 单 · 消费 4.05 积分"},
        {"whole sum", R"([{"status":"done","charge":2.0}])", false, "积分台账：1 单 · 消费 2 积分"},
        {"a million", R"([{"status":"done","charge":1000000}])", false, "积分台账：1 单 · 消费 1e+06 积分"},
        {"text numbers and nulls", R"([{"status":"done","charge":"1.5"},{"status":"done","charge":null},{"status":"done","charge":""}])",
         false, "积分台账：3 单 · 消费 1.5 积分"},
        {"owner", R"([{"status":"done","cost":0.5},{"status":"done","cost":0.25},{"status":"failed","cost":3}])", true,
         "积分台账：3 单 · 完成 2 · 累计 0.7500 算力"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ledger_line(rows(c.rows), c.owner), QString::fromUtf8(c.line)) << c.name;

    // A value that is no number stops the line; a failed row's is never read.
    EXPECT_THROW(ledger_line(rows(R"([{"status":"done","charge":"abc"}])"), false), ValueError);
    // The owner's sum is as strict about cost as the user's is about charge; a list is no more a
    // number than "abc" is.
    EXPECT_THROW(ledger_line(rows(R"([{"status":"done","cost":[1]}])"), true), ValueError);
    EXPECT_NO_THROW(ledger_line(rows(R"([{"status":"failed","charge":"abc"}])"), false));
    // Six significant digits, as printf's %g gives them: 0.0001 is the smallest power of ten still
    // written out, 123456.7 is rounded to 123457, and a million needs seven digits and so turns
    // into 1e+06 in the table above.
    EXPECT_EQ(general_number(0.0001), QStringLiteral("0.0001"));
    EXPECT_EQ(general_number(0.00001), QStringLiteral("1e-05"));
    EXPECT_EQ(general_number(123456.7), QStringLiteral("123457"));
}

// The length index is the length held between 4 and 15, less 4: 3 gives 0, 12 gives 8, 20 gives
// 11. A length of 0 or none is taken as 8, hence index 4. Image counts are held between 1 and 8 in
// the same way.
TEST(FeedRules, EditIndices)
{
    struct Case {
        const char* rec;
        const char* model;
        // An empty value means that the form's control is left as it is, which differs from index
        // 0, the first choice.
        std::optional<int> count, dur, ratio;
    };
    const std::optional<int> none;
    // A video record ends up at h3 even if it names another model, while an image record keeps the
    // model it names and falls back to tt-image-2 when that is empty or missing.
    const Case cases[] = {
        {R"({"dur":3,"ratio":"9:16"})", "h3", none, 0, 0},
        {R"({"dur":20,"ratio":"adaptive","model":"other"})", "h3", none, 11, 6},
        {R"({"dur":0})", "h3", none, 4, 0},
        {R"({})", "h3", none, 4, 0},
        {R"({"dur":"12","ratio":"16:9"})", "h3", none, 8, 1},
        {R"({"dur":6.9,"ratio":"2:1"})", "h3", none, 2, none},  // an unknown ratio stays, the length changes
        {R"({"dur":"x","ratio":"16:9"})", "h3", none, none, none},  // an unreadable length leaves both
        {R"({"kind":"image","count":0})", "tt-image-2", 1, none, none},
        {R"({"kind":"image","model":"tt-image-2.5","count":12})", "tt-image-2.5", 8, none, none},
        {R"({"kind":"image","model":"","count":"3"})", "tt-image-2", 3, none, none},
        {R"({"kind":"image","count":"many"})", "tt-image-2", none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec);
        const EditPlan e = edit_plan(rec(c.rec));
        EXPECT_EQ(e.sel_model, QString::fromUtf8(c.model));
        EXPECT_EQ(e.count, c.count);
        EXPECT_EQ(e.dur_index, c.dur);
        EXPECT_EQ(e.ratio_index, c.ratio);
    }
}

TEST(FeedRules, EditKeepsTheFirstFiveReferenceImagesThatStillExist)
{
    // The folder has to outlive the call to edit_plan, which looks for the files on disk.
    test::TempDir tmp;
    Json r = Json::object();
    r["images"] = Json::array();
    QStringList want;
    // Seven files are made and ref1 is removed again, so ref0, ref2, ref3, ref4 and ref5 are
    // expected. ref6 exists too, but it is the sixth that is left.
    for (int i = 0; i < 7; ++i) {
        const QString p = tmp.write(QStringLiteral("ref%1.png").arg(i), "x");
        r["images"].push_back(p.toStdString());
        if (i != 1 && want.size() < 5)
            want << p;
    }
    // The removed file lies among the first five, which fixes the order of the two steps: cutting
    // the list to five before looking for missing files would leave four.
    QFile::remove(tmp.file(QStringLiteral("ref1.png")));
    EXPECT_EQ(edit_plan(r).images, want);
    // An empty list and no list at all both give no images and must not fail.
    EXPECT_TRUE(edit_plan(rec(R"({"images":[]})")).images.isEmpty());
    EXPECT_TRUE(edit_plan(rec(R"({})")).images.isEmpty());
}

TEST(FeedRules, PreviewTextsAndPaths)
{
    struct Case {
        const char* rec;
        const char* line;
        const char* empty;
    };
    // No status reads as queued or generating, running as generating, and an unfamiliar status
    // such as "queued" is shown as it is. The promise that a preview will follow is given to the
    // first two only.
    const Case cases[] = {
        {R"({"out":"a.mp4"})", "⏳ 排队/生成中 · a.mp4", "生成中…\n完成后自动可预览"},
        {R"({"status":"running","out":"a.mp4"})", "⏳ 生成中 · a.mp4", "生成中…\n完成后自动可预览"},
        {R"({"status":"done","out":"a.mp4"})", "✅ 已完成 · a.mp4", "暂无预览"},
        {R"({"status":"failed"})", "❌ 失败（已退回） · ", "暂无预览"},
        {R"({"status":"queued","out":"b"})", "queued · b", "暂无预览"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview_state_line(rec(c.rec)), QString::fromUtf8(c.line)) << c.rec;
        EXPECT_EQ(preview_empty_text(rec(c.rec)), QString::fromUtf8(c.empty)) << c.rec;
    }
    EXPECT_EQ(pv_path(QStringLiteral("/r"), rec(R"({"out":"a.mp4"})")), QStringLiteral("/r/a.mp4"));
    // An absolute name in the record wins over the folder that is passed in.
    EXPECT_EQ(pv_path(QStringLiteral("/r"), rec(R"({"out":"/elsewhere/a.mp4"})")), QStringLiteral("/elsewhere/a.mp4"));
    // The two paths part ways without a file name: the preview path is empty, but result_path
    // gives the folder itself. Code that writes or deletes at result_path must therefore check the
    // name first.
    EXPECT_EQ(pv_path(QStringLiteral("/r"), rec(R"({"out":""})")), std::nullopt);
    EXPECT_EQ(result_path(QStringLiteral("/r"), rec(R"({})")), QStringLiteral("/r"));

    test::GenFolder g;
    const QString thumbs = QDir(g.ctx.paths.dir).filePath(QStringLiteral("thumbs"));
    EXPECT_EQ(thumb_path(g.ctx, QStringLiteral("t-1")), thumbs + QStringLiteral("/t-1.png"));
    // An empty id still gets a usable file name, so all records without an id share this one
    // thumbnail path.
    EXPECT_EQ(thumb_path(g.ctx, QString()), thumbs + QStringLiteral("/x.png"));
    // A service id that is no plain name takes the covers' digest name.
    const QString odd = thumb_path(g.ctx, QStringLiteral("../../evil"));
    // Joined as it is, this id would lead two folders up; the parent must still be the thumbs
    // folder.
    EXPECT_EQ(QFileInfo(odd).absolutePath(), thumbs);
    // The thumbnail and the cover of one task must agree on the digest name; the suffix is left
    // out of the comparison.
    EXPECT_EQ(QFileInfo(odd).completeBaseName(), QFileInfo(cover_path(g.ctx, QStringLiteral("../../evil"))).completeBaseName());
}

// A finished task whose download keeps failing says so, until it is saved;
// every path of a task's result is in the folder it was saved in.
TEST(FeedRules, ADownloadThatKeepsFailingAndTheTasksOwnFolder)
{
    // The status is still pending although the video is finished on the server: the record stays
    // so until the file is saved.
    const Json failing = rec(R"({"status":"pending","out":"a.mp4","download_error":"下载不完整：收到 10 字节，应为 99 字节"})");
    EXPECT_EQ(card_state(failing, false, false).area, CoverArea::download_failed);
    // The download error outranks the files: even with a cover and a result there, the card shows
    // the failure.
    EXPECT_EQ(card_state(failing, true, true).area, CoverArea::download_failed);
    EXPECT_EQ(download_failed_text(failing), QStringLiteral("成片下载失败：下载不完整：收到 10 字节，应为 99 字节"));
    EXPECT_EQ(preview_state_line(failing), QStringLiteral("⚠ 成片下载失败：下载不完整：收到 10 字节，应为 99 字节 · a.mp4"));
    // Of a long reason 60 characters are kept, not counting the words in front: 100 go in, 60 come
    // out.
    EXPECT_EQ(download_failed_text(rec((R"({"download_error":")" + std::string(100, 'x') + R"("})").c_str())).size(),
              QStringLiteral("成片下载失败：").size() + 60);
    // Saved after all: the note no longer counts.
    EXPECT_EQ(card_state(rec(R"({"status":"done","download_error":"old"})"), false, true).area, CoverArea::play);
    EXPECT_THAT(download_failed_tip(failing).toStdString(), testing::HasSubstr("每轮盯片都会再下载"));
    // No button here, because the watch goes on trying by itself.
    EXPECT_FALSE(card_state(failing, false, false).redl);

    // Refused for good, or until the disk has room: the watch no longer
    // tries by itself, so the card offers ⬇重下 and says so.
    const Json refused = rec(R"({"status":"pending","download_error":"成片超过上限 2.00 GB","download_refused":"https://x/y"})");
    // download_room is what sets this record apart from the one above: both are refused, but this
    // one is tried again once the disk has space, and the tip has to say so.
    const Json roomless = rec(R"({"status":"pending","download_error":"磁盘空间不足","download_refused":"https://x/y","download_room":5})");
    for (const Json& r : {refused, roomless}) {
        const CardState st = card_state(r, false, false);
        EXPECT_EQ(st.area, CoverArea::download_failed);
        EXPECT_TRUE(st.redl);
        // The notice says that a file was cleaned up, which is not true of one that was never
        // saved.
        EXPECT_FALSE(st.notice);
        EXPECT_TRUE(download_refused(r));
    }
    EXPECT_THAT(download_failed_tip(refused).toStdString(), testing::HasSubstr("这个地址不会再自动下载；点「⬇重下」再试一次"));
    EXPECT_THAT(download_failed_tip(roomless).toStdString(), testing::HasSubstr("磁盘腾出空间后盯片会再下载"));
    // A refusal left over in a finished record no longer counts.
    EXPECT_FALSE(download_refused(rec(R"({"status":"done","download_refused":"https://x/y"})")));

    const Json own = rec(R"({"status":"done","out":"a.mp4","out_folder":"/old"})");
    // The folder stored in the record wins over the current one, so changing the results folder
    // does not lose earlier files. A record without out_folder, as in the last check, uses the
    // current one.
    EXPECT_EQ(result_path(QStringLiteral("/new"), own), QStringLiteral("/old/a.mp4"));
    EXPECT_EQ(pv_path(QStringLiteral("/new"), own), QStringLiteral("/old/a.mp4"));
    EXPECT_EQ(result_path(QStringLiteral("/new"), rec(R"({"status":"done","out":"a.mp4"})")), QStringLiteral("/new/a.mp4"));
}

TEST(FeedRules, ActionTexts)
{
    // The text is made longer than 80 characters, so that the next check also covers the cut.
    const QString gone = QStringLiteral("服务器上没有这个地址（HTTP Error 404: Not Found）") + QString(200, QLatin1Char('e'));
    // A missing address is explained as an expired result, with the first 80 characters of the
    // cause in brackets.
    EXPECT_EQ(redl_fail_text(gone), QStringLiteral("平台仅保留最近 30 条记录，该结果已过期不候。\n\n（") + gone.left(80) +
                                        QStringLiteral("）"));
    // Anything else is said as it was, not as an expiry.
    EXPECT_EQ(redl_fail_text(QStringLiteral("下载中途断开，成片不完整（transfer closed）")),
              QStringLiteral("重新下载失败：下载中途断开，成片不完整（transfer closed）"));
    // The message names the file without its folders.
    EXPECT_EQ(redl_done_text(QStringLiteral("/a/b/出片_0307.mp4")), QStringLiteral("✅ 重新下载完成：出片_0307.mp4"));
    EXPECT_EQ(clear_status_text(3), QStringLiteral("已清除 3 条终态记录（成片文件与台账保留）"));
    // Zero has a sentence of its own and is not reported as 0 records cleared.
    EXPECT_EQ(clear_status_text(0), QStringLiteral("没有可清除的记录"));
}

}  // namespace
}  // namespace ovx::feed

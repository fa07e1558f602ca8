// Three tasks from submission to the results folder: a video and two images
// submitted through the service, passes until every task has ended, then the
// files on disk as the program keeps them.

#include "modules/video_engine/ledger.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include "gen_fixture.h"
#include "support/clip_fixtures.h"
#include "support/test_time.h"

#include <QProcess>

using namespace ovx;
using namespace ovx::test;
using ::testing::ElementsAre;

namespace {

// Names come out in the object's own iteration order, and the checks below compare whole lists, so
// a field that moves fails them as surely as one that is missing or added.
std::vector<std::string> keys(const Json& obj)
{
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items())
        out.push_back(k);
    return out;
}

// A real PNG made by ffmpeg.
QByteArray png_bytes(const TempDir& t)
{
    const QString out = t.file(QStringLiteral("still.png"));
    QProcess p;
    // The colour source has no end of its own, so the single-frame limit is what lets ffmpeg
    // finish; -y keeps it from asking about a file already there.
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("color=c=orange:s=720x1280"), QStringLiteral("-frames:v"),
                                      QStringLiteral("1"), out});
    p.waitForFinished(test_limit_ms(120000));
    return read_all(out);
}

// A report that does not parse becomes an empty object before the video stream is looked up, and
// callers read fields with a default, so a bad file shows up as a failed comparison.
Json probe(const QString& path)
{
    return report_stream(json_parse(ffprobe_json(path)).value_or(Json::object()), "video");
}

}  // namespace

TEST(GenEndToEnd, SubmitThreeTasksAndWatchThemToTheirEnd)
{
    GenService g;
    // The account client's sync at login.
    EXPECT_EQ(credits_sync(g.ctx, Json(100.0)), 100.0);

    const QString still = g.fake.origin() + QStringLiteral("/files/still.png");
    g.fake.serve_file("/files/still.png", png_bytes(g.tmp));
    // One list of poll answers per submission, in the order submitted below. Pass 1 finds three
    // tasks running; pass 2 finds the video at 50%, the first image done and the second failed;
    // pass 3 finds the video done.
    g.gen.next_lives = {
        {FakeGeneration::running(QStringLiteral("排队中")), FakeGeneration::running(QStringLiteral("生成中 50%")),
         FakeGeneration::success_clip(0.7776)},
        {FakeGeneration::running(QStringLiteral("排队中")), FakeGeneration::success(still, 0.1)},
        {FakeGeneration::running(QStringLiteral("排队中")), FakeGeneration::failure(0.0)},
    };

    SubmitArgs video;
    video.key = QStringLiteral("up-key");
    video.prompt = QStringLiteral("海边奔跑的猫，电影感");
    video.img_paths = {g.tmp.write(QStringLiteral("ref.jpg"), "JPEGDATA")};
    // The images copy these arguments, which is why their ledger rows also say 8 and 768P.
    video.dur = 8;
    video.res = QStringLiteral("768P");
    video.ratio = QStringLiteral("9:16");
    video.model = QStringLiteral("h3");
    // No output name is given here, so the video's file is named from the submission time:
    // 10:20:30 on 7 March gives 出片_0307_102030.mp4.
    const auto [vid, vrec] = api_submit(g.ctx, video);

    SubmitArgs image = video;
    image.kind = QStringLiteral("image");
    image.model = QStringLiteral("tt-image-2");
    image.img_paths.clear();
    image.img_params = Json{{"size", "720x1280"}, {"quality", "high"}};
    image.out = QStringLiteral("图_猫_1.png");
    const auto [iid1, irec1] = api_submit(g.ctx, image);
    image.out = QStringLiteral("图_猫_2.png");
    const auto [iid2, irec2] = api_submit(g.ctx, image);
    EXPECT_EQ(load_queue(g.ctx).size(), 3u);

    ScanResult r;
    QStringList changed, downloaded;
    int passes = 0;
    // The counter rises only after a pass that leaves work, so three scans end with passes at 2. A
    // task that never ends stops the loop after ten scans, and the assertion below fails.
    do {
        r = scan_once(g.ctx, {});
        changed += r.changed;
        downloaded += r.downloaded;
    } while (!r.all_done && ++passes < 10);
    ASSERT_TRUE(r.all_done);
    EXPECT_EQ(passes, 2);

    // Results and their covers, 360 wide.
    const QString mp4 = QDir(g.results()).filePath(QStringLiteral("出片_0307_102030.mp4"));
    const QString pic = QDir(g.results()).filePath(QStringLiteral("图_猫_1.png"));
    EXPECT_THAT(downloaded, ElementsAre(pic, mp4));  // the image ended a pass earlier
    EXPECT_EQ(probe(mp4).value("codec_name", ""), "h264");
    EXPECT_EQ(probe(pic).value("width", 0), 720);
    for (const QString& id : {vid, iid1})
        EXPECT_EQ(probe(cover_path(g.ctx, id)).value("width", 0), 360) << id.toStdString();
    EXPECT_FALSE(QFileInfo::exists(cover_path(g.ctx, iid2)));
    // The whole listing is compared, so a cover or a visible leftover in the results folder would
    // fail here, as would a file for the failed image.
    EXPECT_THAT(QDir(g.results()).entryList(QDir::Files), ElementsAre("出片_0307_102030.mp4", "图_猫_1.png"));

    // queue.jsonl: one line per task, the pass's fields behind submission's.
    const std::vector<std::string> lines = file_lines(g.ctx.paths.queue);
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<Json> q = load_queue(g.ctx);
    const std::vector<std::string> submitted{"task_id", "out",       "kind",   "count",    "dur",
                                             "res",     "ratio",     "model",  "status",   "submitted",
                                             "prompt",  "images",    "cost",   "refunded", "img_params",
                                             "charge",  "billed",    "account", "submit_id"};
    // Extra fields are expected at the end, in the order they were added. Status, cost and
    // refunded are there from submission, so a pass changes them in place and they do not appear
    // among the extras.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> k = submitted;
        k.insert(k.end(), extra.begin(), extra.end());
        return k;
    };
    EXPECT_EQ(keys(q[0]), with({"state", "out_folder", "result_url"}));
    EXPECT_EQ(keys(q[1]), with({"state", "out_folder", "result_url"}));
    EXPECT_EQ(keys(q[2]), with({"state", "refund_req", "refund_tries", "refund_next", "refunded_done"}));
    EXPECT_EQ(q[0]["status"], "done");
    // The last running text, from pass 2, stays in the record after success.
    EXPECT_EQ(q[0]["state"], "生成中 50%");
    EXPECT_EQ(q[0]["cost"], 0.7776);
    EXPECT_EQ(q[0]["images"], Json::array({g.tmp.file(QStringLiteral("ref.jpg")).toStdString()}));
    EXPECT_EQ(q[1]["img_params"], (Json{{"size", "720x1280"}, {"quality", "high"}}));
    EXPECT_EQ(q[2]["status"], "failed");
    // The refund equals the 1.08 charged, not the cost of 0.0 that the failed poll reported.
    EXPECT_EQ(q[2]["refunded"], 1.08);
    EXPECT_EQ(q[2]["refunded_done"], true);
    // Checked on the raw line, since parsing would hide whether the Chinese text was written as it
    // is or as escapes.
    EXPECT_NE(lines[0].find("\"prompt\": \"海边奔跑的猫，电影感\""), std::string::npos);

    // One refund, for the failed task.
    const auto refunds = g.fake.requests_to("/api/refund");
    ASSERT_EQ(refunds.size(), 1u);
    EXPECT_EQ(refunds[0].json().value()["task_id"], iid2.toStdString());

    // ledger.jsonl: one row of nine per task, in the order they ended.
    const std::vector<std::string> ledger = file_lines(g.ctx.paths.ledger);
    ASSERT_EQ(ledger.size(), 3u);
    // Cost is what the poll reported (0.1), charge what submission took (1.08). Rows are compared
    // as text, which fixes field order, spacing and the null for no refund.
    EXPECT_EQ(ledger[0], "{\"ts\": \"2025-03-07 10:20:30\", \"task_id\": \"" + iid1.toStdString() +
                             "\", \"out\": \"图_猫_1.png\", \"dur\": 8, \"res\": \"768P\", \"cost\": 0.1, "
                             "\"refunded\": null, \"charge\": 1.08, \"status\": \"done\"}");
    EXPECT_EQ(ledger[1], "{\"ts\": \"2025-03-07 10:20:30\", \"task_id\": \"" + iid2.toStdString() +
                             "\", \"out\": \"图_猫_2.png\", \"dur\": 8, \"res\": \"768P\", \"cost\": 0.0, "
                             "\"refunded\": 1.08, \"charge\": 1.08, \"status\": \"failed\"}");
    EXPECT_EQ(ledger_rows(g.ctx)[2]["task_id"], vid.toStdString());

    // credits.jsonl: the login's sync, then the next one after the spending.
    double server = 0;
    {
        // The balance is copied out under the fake's mutex, which is released before the sync
        // runs.
        std::lock_guard lk(g.gen.mu);
        server = g.gen.balances[QStringLiteral("tok-1")];
    }
    // Three charges and one refund: 100 - 3.24 + 1.08 = 97.84.
    EXPECT_DOUBLE_EQ(server, 100 - 3 * 1.08 + 1.08);
    EXPECT_EQ(credits_sync(g.ctx, Json(server)), 97.84);
    // A sync row holds the difference from the balance known locally: 100.0 at first, then 97.84 -
    // 100 = -2.16.
    EXPECT_THAT(file_lines(g.ctx.paths.credits),
                ElementsAre("{\"ts\": \"2025-03-07 10:20:30\", \"type\": \"sync\", \"amount\": 100.0, \"task_id\": "
                            "null, \"note\": \"登录同步服务端余额\"}",
                            "{\"ts\": \"2025-03-07 10:20:30\", \"type\": \"sync\", \"amount\": -2.16, \"task_id\": "
                            "null, \"note\": \"登录同步服务端余额\"}"));
    // Three changes in pass 1, three in pass 2 and the video alone in pass 3; ended tasks are not
    // reported again.
    EXPECT_THAT(changed, ElementsAre(vid, iid1, iid2, vid, iid1, iid2, vid));
}

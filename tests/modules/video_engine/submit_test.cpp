/*
 * Follows a submission from its arguments to the request sent and the record queued. api_submit
 * goes to the service when a login token is present, and straight upstream when there is none or
 * in owner mode; the two routes differ in body, credentials and record fields. The tests start
 * from video_args, change what matters to them, and compare the fake server's recorded requests
 * with the returned record and the queue file. The fixed clock makes planned names and submission
 * times exact.
 */
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/task_queue.h"

#include "common/app_files.h"
#include "gen_fixture.h"


using namespace ovx;
using namespace ovx::test;
using Kind = GenError::Kind;

namespace {

// Lists the keys in the order the object holds them, so comparing two lists checks the layout of a
// record as well as which fields it has.
std::vector<std::string> keys(const Json& obj)
{
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items())
        out.push_back(k);
    return out;
}

// Carries the upstream key even for tests on the service route, where the request must bear the
// login token "tok-1" instead. Kind, count, model and out keep their defaults, which the expected
// bodies show as "video", 1, an empty model and a planned name.
SubmitArgs video_args()
{
    SubmitArgs a;
    a.key = QStringLiteral("up-key");
    a.prompt = QStringLiteral("海边的猫");
    a.dur = 8;
    a.res = QStringLiteral("768P");
    a.ratio = QStringLiteral("9:16");
    return a;
}

std::optional<GenError> failure_of(const GenContext& ctx, const SubmitArgs& a)
{
    try {
        api_submit(ctx, a);
    } catch (const GenError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace

TEST(GenSubmit, UserPathBodyAndRecord)
{
    GenService g;
    const QString img = g.tmp.write(QStringLiteral("refs/a.png"), "\x89PNG");
    // The current directory belongs to the whole process, so it is put back right after the
    // submission that needs "refs/a.png" to resolve.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(g.tmp.path());
    SubmitArgs a = video_args();
    a.img_paths = {QStringLiteral("refs/a.png")};  // relative: the record holds it absolute
    a.model = QStringLiteral("h3");
    const auto [id, rec] = api_submit(g.ctx, a);
    QDir::setCurrent(cwd);
    EXPECT_EQ(id, QStringLiteral("gen-1"));

    const auto reqs = g.fake.requests_to("/api/submit");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, QByteArray("{\"prompt\": \"海边的猫\", \"model\": \"h3\", \"kind\": \"video\", \"count\": 1, "
                                       "\"dur\": 8, \"res\": \"768P\", \"ratio\": \"9:16\", \"images\": "
                                       "[\"data:image/png;base64,iVBORw==\"], \"img_params\": {}}"));
    EXPECT_EQ(reqs[0].bearer(), QStringLiteral("tok-1"));

    // The request carries the image as a data URL, the record its absolute path. submit_id is
    // copied from the record under test because its value is not known beforehand; the length
    // check of 16 is what tests it.
    const Json expect{{"task_id", "gen-1"},    {"out", "出片_0307_102030.mp4"}, {"kind", "video"},
                      {"count", 1},            {"dur", 8},                     {"res", "768P"},
                      {"ratio", "9:16"},       {"model", "h3"},                {"status", "pending"},
                      {"submitted", "2025-03-07 10:20:30"}, {"prompt", "海边的猫"}, {"images", {img.toStdString()}},
                      {"cost", nullptr},       {"refunded", nullptr},          {"img_params", Json::object()},
                      {"charge", 1.08},        {"billed", 1},
                      // whose task it is (its refund goes with that login only), and its submission
                      {"account", "u"},        {"submit_id", rec.value("submit_id", "")}};
    EXPECT_EQ(rec["submit_id"].get<std::string>().size(), 16u);
    EXPECT_EQ(rec, expect);
    EXPECT_EQ(keys(rec), keys(expect));
    EXPECT_EQ(load_queue(g.ctx), std::vector<Json>{expect});
}

TEST(GenSubmit, UpstreamPathBodiesAndRecords)
{
    GenService g;
    QFile::remove(g.ctx.paths.token_file());  // no account: upstream even in user mode
    Json cfg = json_parse(read_all(g.ctx.paths.config)).value();
    cfg["upstream_api"] = g.fake.origin().toStdString();
    // Used because video_args names no model: the upstream body and the record then carry "h3".
    cfg["upstream_model"] = "h3";
    g.set_config(cfg);

    const auto [vid, vrec] = api_submit(g.ctx, video_args());
    EXPECT_EQ(vid, QStringLiteral("up-1"));
    // The upstream form differs from the service's: the settings sit under "params" with longer
    // names, the duration is the text "8" and not a number, and a video without reference images
    // still sends an empty "images" list.
    EXPECT_EQ(g.gen.upstream_bodies.at(0),
              json_parse(R"({"model": "h3", "prompt": "海边的猫", "params": {"duration": "8", "resolution": "768P",
                             "aspect_ratio": "9:16", "images": []}})").value());
    EXPECT_EQ(g.fake.requests_to("/v1/media/generate").at(0).bearer(), QStringLiteral("up-key"));
    // Compared with the service record above, img_params, charge, billed and account are absent.
    EXPECT_EQ(keys(vrec), (std::vector<std::string>{"task_id", "out", "kind", "count", "dur", "res", "ratio", "model",
                                                     "status", "submitted", "prompt", "images", "cost", "refunded",
                                                     "submit_id"}));

    // Image kind: the page's parameters with the images in place of theirs,
    // and no "images" at all without reference images.
    SubmitArgs img = video_args();
    img.kind = QStringLiteral("image");
    img.count = 2;
    img.model = QStringLiteral("tt-image-2");
    // The "old" entry must not reach the upstream: the data URL of r.jpg takes its place, while
    // "size" passes through untouched.
    img.img_params = Json{{"images", "old"}, {"size", "1024x1024"}};
    img.img_paths = {g.tmp.write(QStringLiteral("r.jpg"), "J")};
    const auto [iid, irec] = api_submit(g.ctx, img);
    EXPECT_EQ(g.gen.upstream_bodies.at(1)["params"],
              json_parse(R"({"images": ["data:image/jpeg;base64,Sg=="], "size": "1024x1024"})").value());
    EXPECT_EQ(irec["out"], "图_0307_102030.png");
    img.img_paths.clear();
    img.img_params = std::nullopt;
    api_submit(g.ctx, img);
    EXPECT_EQ(g.gen.upstream_bodies.at(2)["params"], Json::object());
    EXPECT_EQ(load_queue(g.ctx).size(), 3u);
}

TEST(GenSubmit, OwnerModeGoesUpstreamEvenWithAToken)
{
    GenService g;
    g.owner_mode();
    SubmitArgs a = video_args();
    a.out = QStringLiteral("我的.mp4");
    const auto [id, rec] = api_submit(g.ctx, a);
    EXPECT_EQ(id, QStringLiteral("up-1"));
    EXPECT_EQ(rec["out"], "我的.mp4");
    // The fixture's token is still there, so this shows that owner mode takes precedence over it.
    EXPECT_EQ(g.fake.count("/api/submit"), 0);
}

TEST(GenSubmit, PlannedNamesAndModelFallback)
{
    GenService g;
    SubmitArgs a = video_args();
    const auto first = api_submit(g.ctx, a).second;
    const auto second = api_submit(g.ctx, a).second;
    // One second plans one name; the second record takes the next free one.
    EXPECT_EQ(first["out"], "出片_0307_102030.mp4");
    EXPECT_EQ(second["out"], "出片_0307_102030_2.mp4");
    EXPECT_EQ(first["model"], "");  // no model, none configured
    EXPECT_EQ(g.gen.submit_bodies.at(0)["model"], "");
    EXPECT_EQ(planned_out_name(QStringLiteral("image"), fixed_time()), QStringLiteral("图_0307_102030.png"));
    // A kind other than "image" is named like a video.
    EXPECT_EQ(planned_out_name(QStringLiteral("other"), fixed_time()), QStringLiteral("出片_0307_102030.mp4"));
}

TEST(GenSubmit, FailuresSendOrAppendNothing)
{
    GenService g;
    const QString big = g.tmp.write(QStringLiteral("big.jpg"), QByteArray(10485761, 'x'));
    // setup changes a fresh service and the arguments just before the submission. sent counts all
    // requests that reached the fake: 0 means the input was refused locally, 1 that the other side
    // turned it down. The queue file must not exist afterwards in either case.
    struct Case {
        const char* name;
        std::function<void(GenService&, SubmitArgs&)> setup;
        Kind kind;
        QString text;  // empty: not checked
        int sent;      // requests that reached the fake
    } cases[] = {
        {"oversized image", [&](GenService&, SubmitArgs& a) { a.img_paths = {big}; }, Kind::invalid_input,
         QStringLiteral("big.jpg 超 10MB（base64 限制），请压缩后再加"), 0},
        {"out with a folder", [](GenService&, SubmitArgs& a) { a.out = QStringLiteral("../x.mp4"); },
         Kind::invalid_input, {}, 0},
        {"refusal", [](GenService& s, SubmitArgs&) { s.gen.balances[QStringLiteral("tok-1")] = 0; }, Kind::service,
         QStringLiteral("积分不足"), 1},
        {"no upstream address", [](GenService& s, SubmitArgs&) { QFile::remove(s.ctx.paths.token_file()); },
         Kind::invalid_input, {}, 0},
        {"upstream code not 200",
         [](GenService& s, SubmitArgs&) {
             // The HTTP status is a success here; the "code" in the body makes it a failure. The
             // error text is the reply cut to 300 characters: 23 up to the opening quote of the
             // message, then 277 of the 400 letters.
             s.owner_mode();
             s.fake.route("POST", "/v1/media/generate", [](const FakeRequest&) {
                 return FakeReply::json({{"code", 4001}, {"msg", std::string(400, 'm')}});
             });
         },
         Kind::service, QString(QStringLiteral("{\"code\": 4001, \"msg\": \"") + QString(277, QLatin1Char('m'))), 1},
        {"upstream code as text",
         [](GenService& s, SubmitArgs&) {
             // The code must be the number 200. The text "200" is refused even though the reply
             // holds a task id.
             s.owner_mode();
             s.fake.route("POST", "/v1/media/generate",
                          [](const FakeRequest&) { return FakeReply::json({{"code", "200"}, {"data", {{"task_id", "x"}}}}); });
         },
         Kind::service, QStringLiteral("{\"code\": \"200\", \"data\": {\"task_id\": \"x\"}}"), 1},
        {"upstream refusal",
         [](GenService& s, SubmitArgs& a) {
             // A refused upstream key is reported as http_status with the status line, while the
             // service's own refusal above is Kind::service with its text.
             s.owner_mode();
             a.key = QStringLiteral("wrong");
         },
         Kind::http_status, QStringLiteral("HTTP Error 401: Unauthorized"), 1},
    };
    for (const Case& c : cases) {
        // A new service for each case keeps the request count at zero and stops routes, modes and
        // balances from carrying over.
        GenService s;
        SubmitArgs a = video_args();
        c.setup(s, a);
        const auto e = failure_of(s.ctx, a);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->kind(), c.kind) << c.name;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(e->text(), c.text) << c.name;
        }
        EXPECT_EQ(int(s.fake.requests().size()), c.sent) << c.name;
        EXPECT_FALSE(QFileInfo::exists(s.ctx.paths.queue)) << c.name;
    }
}

TEST(GenSubmit, AcceptedTaskWhoseRecordCannotBeAppended)
{
    GenService g;
    ScopedBaseDir logs;
    // A link into a missing folder refuses the append; the whole rewrite
    // replaces the link and the record is there.
    ASSERT_TRUE(QFile::link(g.tmp.file(QStringLiteral("gone/queue.jsonl")), g.ctx.paths.queue));
    const auto [id, rec] = api_submit(g.ctx, video_args());
    EXPECT_EQ(load_queue(g.ctx), std::vector<Json>{rec});
    QFile::remove(g.ctx.paths.queue);

    // Neither works (a folder in the queue's place): the text names the task
    // and the UI log holds the record.
    QDir().mkpath(g.ctx.paths.queue);
    // The task was already accepted when saving its record fails, so the id must not be lost:
    // submitted.back() is the last accepted id, looked for in the error text and, with its record,
    // in the log.
    const auto e = failure_of(g.ctx, video_args());
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->text().contains(g.gen.submitted.back())) << e->text().toStdString();
    const QByteArray log = read_all(UI_LOG_FILE());
    EXPECT_TRUE(log.contains("[FAIL] video_submit")) << log.toStdString();
    EXPECT_TRUE(log.contains(QByteArray(QByteArray("\"task_id\": \"") + g.gen.submitted.back().toUtf8() + "\""))) << log.toStdString();
}

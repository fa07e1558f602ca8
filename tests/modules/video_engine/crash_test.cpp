// The watch pass cut dead at each of its durable steps (a helper process
// _exit(9)s there), then a pass of its own: the service heard one refund per
// failed task (the one it died before sending, once its wait was over), every
// refund the service made is on its record (a lost reply too), the ledger
// holds one row per task, every record is there, every result plays and the
// results folder holds nothing else.

#include "modules/video_engine/ledger.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include "gen_fixture.h"
#include "support/clip_fixtures.h"


using namespace ovx;
using namespace ovx::test;

namespace {

class GenCrash : public ::testing::TestWithParam<PassKill> {};

}  // namespace

TEST_P(GenCrash, ASecondPassFinishesWhatTheCrashCutShort)
{
    const PassKill c = GetParam();
    GenService g;
    queue_two_good_two_bad(g);

    ASSERT_EQ(run_gen_pass(g, c.step, c.task), 9) << "the helper did not reach " << c.step;
    // The pass after the crash, then one more once every refund's wait is
    // over, which must find nothing else to do.
    EXPECT_EQ(run_gen_pass(g), 0);
    GenContext later = g.ctx;
    later.now = [] { return QDateTime::currentDateTime().addSecs(31 * 60); };
    const ScanResult last = scan_once(later, {});
    EXPECT_TRUE(last.all_done);
    EXPECT_FALSE(last.waiting);
    EXPECT_TRUE(last.changed.isEmpty());

    const std::vector<Json> queue = load_queue(g.ctx);
    ASSERT_EQ(queue.size(), 4u);
    std::map<std::string, int> rows;
    for (const Json& r : ledger_rows(g.ctx))
        ++rows[r["task_id"].get<std::string>() + "/" + r["status"].get<std::string>()];
    for (const Json& r : queue) {
        const std::string id = r["task_id"];
        const bool ok = id[0] == 'o';
        EXPECT_EQ(r["status"], ok ? "done" : "failed") << id;
        EXPECT_EQ(rows[id + (ok ? "/done" : "/failed")], 1) << id;
        if (ok) {
            const QString result = QDir(g.results()).filePath(QString::fromStdString(r["out"].get<std::string>()));
            const Json rep = json_parse(ffprobe_json(result)).value_or(Json::object());
            EXPECT_EQ(report_stream(rep, "video").value("codec_name", ""), "h264") << id;
            EXPECT_FALSE(QFileInfo::exists(result + QStringLiteral(".part"))) << id;
        } else {
            EXPECT_EQ(g.gen.refunds[QString::fromStdString(id)], 1) << id;
            EXPECT_EQ(r.value("refunded_done", false), true) << id;
        }
    }
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(QDir(g.results()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Steps, GenCrash, ::testing::ValuesIn(kPassKills), pass_kill_name);

// The watch pass cut dead at each of its durable steps (a helper process
// _exit(9)s there), then a pass of its own: the service heard one refund per
// failed task (none when it died between marking the refund sent and sending
// it), the ledger holds one row per task, every record is there and every
// result plays.

#include "modules/video_engine/ledger.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include "gen_fixture.h"
#include "support/clip_fixtures.h"

#include <QProcess>

using namespace ovx;
using namespace ovx::test;

namespace {

struct Crash {
    const char* step;
    const char* task;  // the task at whose step it dies
    // Dying between the "sent" mark and the request loses that one refund:
    // what is marked sent is never sent again, so none is ever sent twice.
    bool refund_lost = false;
};

void PrintTo(const Crash& c, std::ostream* os)
{
    *os << c.step << "@" << c.task;
}

class GenCrash : public ::testing::TestWithParam<Crash> {};

// Runs the helper; its exit code (-1 when it did not end in time).
int run_pass(const GenService& g, const Crash* crash)
{
    QStringList args{QStringLiteral("--app"), QFileInfo(g.ctx.paths.dir).absolutePath(), QStringLiteral("--srv"),
                     g.ctx.srv, QStringLiteral("--ca"), g.ctx.ca_file};
    if (crash)
        args << QStringLiteral("--crash-at") << QString::fromLatin1(crash->step) << QStringLiteral("--crash-task")
             << QString::fromLatin1(crash->task);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_gen_pass"), args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST_P(GenCrash, ASecondPassFinishesWhatTheCrashCutShort)
{
    const Crash c = GetParam();
    GenService g;
    std::vector<Json> recs;
    {
        std::lock_guard lk(g.gen.mu);
        for (const char* id : {"ok1", "bad1", "ok2", "bad2"}) {
            recs.push_back(pending_record(QString::fromLatin1(id)));
            const bool ok = id[0] == 'o';
            g.gen.lives[QString::fromLatin1(id)] = {ok ? FakeGeneration::success_clip() : FakeGeneration::failure(0.3)};
            g.gen.charges[QString::fromLatin1(id)] = 1.08;
        }
    }
    save_queue(g.ctx, recs);

    ASSERT_EQ(run_pass(g, &c), 9) << "the helper did not reach " << c.step;
    // The pass after the crash, then one more that must find nothing to do.
    EXPECT_EQ(run_pass(g, nullptr), 0);
    const ScanResult last = scan_once(g.ctx, {});
    EXPECT_TRUE(last.all_done);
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
            const bool lost = c.refund_lost && id == c.task;
            EXPECT_EQ(g.gen.refunds[QString::fromStdString(id)], lost ? 0 : 1) << id;
        }
    }
    EXPECT_EQ(rows.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GenCrash,
    ::testing::Values(Crash{"result_renamed", "ok1"}, Crash{"done_committed", "ok2"},
                      Crash{"ledger_appended", "ok1"}, Crash{"failed_committed", "bad1"},
                      Crash{"refund_marked_sent", "bad2", true}, Crash{"refund_replied", "bad1"},
                      Crash{"refund_committed", "bad2"}, Crash{"ledger_appended", "bad2"}),
    [](const ::testing::TestParamInfo<Crash>& i) { return std::string(i.param.step) + "_" + i.param.task; });

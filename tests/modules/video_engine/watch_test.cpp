/*
 * Runs watch passes over a queue in a temporary folder against a fake service, then checks the
 * queue, the ledger, the results folder and the requests the fake received. A task's life at the
 * fake decides what a poll answers; the pass turns that into a progress text, a saved result or a
 * refund, and books tasks that ended. Many tests scan a second time, since a paid task must be
 * fetched, refunded and booked once however often a pass runs. Lives and routes have to be in
 * place before the scan that is to see them.
 */
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include "gen_fixture.h"
#include "support/clip_fixtures.h"
#include "support/memory_disk.h"

#include "common/app_files.h"
#include "common/atomic_file.h"

#include <atomic>
#include <thread>

using namespace ovx;
using namespace ovx::test;
using ::testing::ElementsAre;

namespace {

// Pending records "t1".."tn", each with its life at the fake.
void queue_tasks(GenService& g, int n, const std::function<std::vector<Json>(int)>& life)
{
    // The record and its life are tied by the id alone, so a test that renames a task must give
    // the fake a life under the new id as well.
    std::vector<Json> recs;
    // The fake answers requests under this same lock, so lives and charges are filled in as one
    // step.
    std::lock_guard lk(g.gen.mu);
    for (int i = 1; i <= n; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        recs.push_back(pending_record(id));
        // A life with one status goes on giving it, which is what lets tests scan twice and expect
        // the same answer.
        g.gen.lives[id] = life(i);
        g.gen.charges[id] = 1.08;
    }
    // Writes the whole list, so whatever the queue held before is replaced and not added to.
    save_queue(g.ctx, recs);
}

// Reads the queue file afresh at each call. An unknown id gives a null Json: its status equals no
// text, but contains is false on it for any key.
Json record(const GenService& g, const char* id)
{
    for (const Json& r : load_queue(g.ctx))
        if (r["task_id"] == id)
            return r;
    return nullptr;
}

// Gives -1 if the video stream has no width, so a broken picture fails the comparison and does not
// throw.
int probe_width(const QString& path)
{
    const Json rep = json_parse(ffprobe_json(path)).value_or(Json::object());
    return report_stream(rep, "video").value("width", -1);
}

}  // namespace

TEST(GenWatch, NothingToDoSendsAndWritesNothing)
{
    GenService g;
    ScanResult r = scan_once(g.ctx, {});
    // An empty queue counts as all done, and looking at it does not create the file.
    EXPECT_TRUE(r.changed.isEmpty() && r.downloaded.isEmpty() && r.all_done);
    EXPECT_FALSE(QFileInfo::exists(g.ctx.paths.queue));

    Json done = pending_record(QStringLiteral("d"));
    done["status"] = "done";
    Json failed = pending_record(QStringLiteral("f"));
    failed["status"] = "failed";
    save_queue(g.ctx, {done, failed});
    // Both tasks already have their ledger row; without them the pass would have rows to add and
    // the ledger would not stay byte for byte the same.
    _ledger_append(g.ctx, done);
    _ledger_append(g.ctx, failed);
    const QByteArray q = read_all(g.ctx.paths.queue), l = read_all(g.ctx.paths.ledger);
    r = scan_once(g.ctx, {});
    EXPECT_TRUE(r.changed.isEmpty() && r.all_done);
    EXPECT_EQ(g.fake.requests().size(), 0u);
    EXPECT_EQ(read_all(g.ctx.paths.queue), q);
    EXPECT_EQ(read_all(g.ctx.paths.ledger), l);

    // Without an account token nothing is asked and nothing changes.
    QFile::remove(g.ctx.paths.token_file());
    // The lives say failed, so if the pass did ask, the records would change and refunds would go
    // out.
    queue_tasks(g, 2, [](int) { return std::vector<Json>{FakeGeneration::failure()}; });
    const QByteArray before = read_all(g.ctx.paths.queue);
    r = scan_once(g.ctx, {});
    // Nothing could be asked, but two tasks are still pending, so the pass must not report that
    // all are done.
    EXPECT_FALSE(r.all_done);
    EXPECT_TRUE(r.changed.isEmpty());
    EXPECT_EQ(g.fake.requests().size(), 0u);
    EXPECT_EQ(read_all(g.ctx.paths.queue), before);
}

TEST(GenWatch, PollsTheFirstTwentyAndKeepsNewProgressTexts)
{
    GenService g;
    queue_tasks(g, 25, [](int i) {
        return std::vector<Json>{FakeGeneration::running(i == 2 ? QStringLiteral("排队中") : QStringLiteral("生成中 40%"))};
    });
    // t2 already shows its text; t3's status carries an error.
    std::vector<Json> recs = load_queue(g.ctx);
    // Index 1 is t2. Its stored text equals what the fake will answer, so the poll brings nothing
    // new for it.
    recs[1]["state"] = "排队中";
    save_queue(g.ctx, recs);
    // The error outweighs the state beside it: the "x" must not reach the record.
    g.gen.lives[QStringLiteral("t3")] = {Json{{"error", "busy"}, {"state", "x"}}};

    const ScanResult r = scan_once(g.ctx, {});
    const auto polls = g.fake.requests_to("/api/task_poll");
    // One request carries all the ids; a request per task would show as twenty here.
    ASSERT_EQ(polls.size(), 1u);
    Json expect_ids = Json::array();
    // The ids go in queue order, so t21 to t25 wait until tasks before them have ended.
    for (int i = 1; i <= 20; ++i)
        expect_ids.push_back(QStringLiteral("t%1").arg(i).toStdString());
    EXPECT_EQ(polls[0].json().value()["task_ids"], expect_ids);
    EXPECT_EQ(polls[0].bearer(), QStringLiteral("tok-1"));
    EXPECT_EQ(r.changed.size(), 18);  // 20 polled less t2 (same text) and t3 (error)
    EXPECT_FALSE(r.changed.contains(QStringLiteral("t2")) || r.changed.contains(QStringLiteral("t3")));
    EXPECT_FALSE(r.all_done);
    EXPECT_TRUE(r.downloaded.isEmpty());
    EXPECT_EQ(record(g, "t1")["state"], "生成中 40%");
    EXPECT_EQ(record(g, "t1")["status"], "pending");
    EXPECT_FALSE(record(g, "t3").contains("state"));
    EXPECT_FALSE(record(g, "t21").contains("state"));
    // Tasks that are only running are not booked, so the ledger file does not exist yet.
    EXPECT_FALSE(QFileInfo::exists(g.ctx.paths.ledger));

    // The same texts again: nothing changed, the queue is not rewritten.
    const QByteArray before = read_all(g.ctx.paths.queue);
    const ScanResult again = scan_once(g.ctx, {});
    EXPECT_EQ(again.changed.size(), 0);
    EXPECT_EQ(read_all(g.ctx.paths.queue), before);
}

TEST(GenWatch, SuccessSavesTheResultWithACoverAndBooksItOnce)
{
    GenService g;
    queue_tasks(g, 1, [](int) { return std::vector<Json>{FakeGeneration::success_clip(0.78)}; });
    const ScanResult r = scan_once(g.ctx, {});
    const QString result = QDir(g.results()).filePath(QStringLiteral("出片_t1.mp4"));
    EXPECT_THAT(r.changed, ElementsAre("t1"));
    EXPECT_THAT(r.downloaded, ElementsAre(result));
    EXPECT_TRUE(r.all_done);
    EXPECT_EQ(read_all(result), FakeGeneration::clip_bytes());
    // The download goes to a .part file first; none may remain beside the saved result.
    EXPECT_FALSE(QFileInfo::exists(result + QStringLiteral(".part")));
    // Reading the width with ffprobe proves that the cover is a real picture and not merely a file
    // of that name.
    EXPECT_EQ(probe_width(cover_path(g.ctx, QStringLiteral("t1"))), 360);

    const Json rec = record(g, "t1");
    EXPECT_EQ(rec["status"], "done");
    EXPECT_EQ(rec["cost"], 0.78);
    EXPECT_EQ(rec["result_url"], QString(g.fake.origin() + QStringLiteral("/files/t1.mp4")).toStdString());
    const std::vector<Json> rows = ledger_rows(g.ctx);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "done");
    EXPECT_EQ(rows[0]["cost"], 0.78);
    // cost is the 0.78 the final status reported, charge the 1.08 the task was charged; the row
    // keeps the two apart.
    EXPECT_EQ(rows[0]["charge"], 1.08);

    // A later pass leaves it alone.
    EXPECT_TRUE(scan_once(g.ctx, {}).changed.isEmpty());
    EXPECT_EQ(ledger_rows(g.ctx).size(), 1u);
}

TEST(GenWatch, FailuresAndRefunds)
{
    // One row per way a task can fail: status is the service's answer, the two flags set the stage
    // for the refund, and the rest is what must be seen afterwards.
    struct Case {
        const char* name;
        Json status;
        bool refund_ok;
        bool already_refunded;
        int refunds_sent;
        Json refunded;  // the record's refunded afterwards
        bool refunded_done;
    } cases[] = {
        {"refund confirmed", FakeGeneration::failure(0.2), true, false, 1, 1.08, true},
        {"success without an address", Json{{"is_final", true}, {"state", "success"}, {"cost", 0.1}}, true, false, 1,
         1.08, true},
        {"refund declined", FakeGeneration::failure(0.2, 0.5), false, false, 1, 0.5, false},
        {"refunded before", FakeGeneration::failure(), true, true, 0, nullptr, true},
    };
    // The declined case traced: the status itself names 0.5 as refunded and the request is turned
    // down, so the record keeps 0.5 and refunded_done stays unset. When the refund is confirmed,
    // the full 1.08 is noted.
    for (const Case& c : cases) {
        GenService g;
        g.gen.refund_ok = c.refund_ok;
        queue_tasks(g, 1, [&](int) { return std::vector<Json>{c.status}; });
        if (c.already_refunded) {
            std::vector<Json> recs = load_queue(g.ctx);
            // Marks the refund as made before the pass runs, so the task still has to end as
            // failed and be booked, but with no request sent.
            recs[0]["refunded_done"] = true;
            save_queue(g.ctx, recs);
        }
        const ScanResult r = scan_once(g.ctx, {});
        EXPECT_THAT(r.changed, ElementsAre("t1")) << c.name;
        EXPECT_TRUE(r.downloaded.isEmpty()) << c.name;
        // Holds for the declined refund too: a clear no is final and leaves nothing to wait for.
        EXPECT_TRUE(r.all_done) << c.name;
        const Json rec = record(g, "t1");
        EXPECT_EQ(rec["status"], "failed") << c.name;
        EXPECT_EQ(rec["refunded"], c.refunded) << c.name;
        EXPECT_EQ(rec.value("refunded_done", false), c.refunded_done) << c.name;
        EXPECT_EQ(g.fake.count("/api/refund"), c.refunds_sent) << c.name;
        if (c.refunds_sent) {
            // The exact bytes are pinned, key order included.
            EXPECT_EQ(g.fake.requests_to("/api/refund")[0].body,
                      QByteArray("{\"points\": 0, \"task_id\": \"t1\", \"note\": \"任务失败退回\"}"))
                << c.name;
            EXPECT_EQ(rec["refund_req"], c.refund_ok ? "sent" : "declined") << c.name;
        }
        const std::vector<Json> rows = ledger_rows(g.ctx);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0]["status"], "failed") << c.name;
        EXPECT_EQ(rows[0]["refunded"], c.refunded) << c.name;
        // Never asked again.
        scan_once(g.ctx, {});
        // A second pass finds the task settled. Asking again could pay the refund twice, and
        // booking again would double the row.
        EXPECT_EQ(g.fake.count("/api/refund"), c.refunds_sent) << c.name;
        EXPECT_EQ(ledger_rows(g.ctx).size(), 1u) << c.name;
    }
}

TEST(GenWatch, OwnerModeAsksUpstreamPerTaskAndNeverRefunds)
{
    GenService g;
    g.owner_mode();
    queue_tasks(g, 3, [](int i) {
        // One task of each kind, to show that success, failure and progress are all handled when
        // the status comes from the upstream address.
        if (i == 1)
            return std::vector<Json>{FakeGeneration::success_clip(0.4)};
        if (i == 2)
            return std::vector<Json>{FakeGeneration::failure(0.1)};
        return std::vector<Json>{FakeGeneration::running(QStringLiteral("生成中"))};
    });
    // A task id that needs encoding in the address.
    std::vector<Json> recs = load_queue(g.ctx);
    // Holds a space, a slash and an ampersand. Left as it is, the ampersand would end the task_id
    // parameter in the query.
    recs[2]["task_id"] = "t 3/&x";
    save_queue(g.ctx, recs);
    g.gen.lives[QStringLiteral("t 3/&x")] = {FakeGeneration::running(QStringLiteral("生成中"))};

    const ScanResult r = scan_once(g.ctx, QStringLiteral("up-key"));
    // The last one is listed for its new progress text, the other two because they ended.
    EXPECT_THAT(r.changed, ElementsAre("t1", "t2", "t 3/&x"));
    EXPECT_EQ(r.downloaded.size(), 1);
    const auto st = g.fake.requests_to("/v1/skills/task-status");
    ASSERT_EQ(st.size(), 3u);
    // The space becomes %20, the slash %2F and the ampersand %26, so the server reads back the id
    // unchanged.
    EXPECT_EQ(st[2].query, QByteArray("task_id=t%203%2F%26x"));
    EXPECT_EQ(st[0].bearer(), QStringLiteral("up-key"));
    // With a key passed in, the account service is left out entirely, for status as well as for
    // refunds.
    EXPECT_EQ(g.fake.count("/api/task_poll") + g.fake.count("/api/refund"), 0);
    EXPECT_EQ(record(g, "t2")["status"], "failed");
    EXPECT_FALSE(record(g, "t2").contains("refund_req"));
    // One row for the success and one for the failure; the running task has none.
    EXPECT_EQ(ledger_rows(g.ctx).size(), 2u);

    // A wrong key: every status request fails, every task is skipped.
    const ScanResult bad = scan_once(g.ctx, QStringLiteral("wrong"));
    // Only the third task is still pending by now. Its failed request leaves it as it was and does
    // not make the pass throw.
    EXPECT_TRUE(bad.changed.isEmpty());
}

TEST(GenWatch, FailedDownloadIsTriedAgainNextPass)
{
    GenService g;
    queue_tasks(g, 1, [&](int) { return std::vector<Json>{FakeGeneration::success(g.fake.origin() + "/files/late.mp4")}; });
    // The task has succeeded at the service, but its file answers 503 at first.
    g.fake.script("GET", "/files/late.mp4", {FakeReply::text("busy", 503)});
    ScanResult r = scan_once(g.ctx, {});
    EXPECT_TRUE(r.changed.isEmpty());
    EXPECT_FALSE(r.all_done);
    // Marking it done here would lose the result, since later passes look only at tasks that have
    // not ended.
    EXPECT_EQ(record(g, "t1")["status"], "pending");
    EXPECT_FALSE(QFileInfo::exists(g.ctx.paths.ledger));
    EXPECT_TRUE(QDir(g.results()).entryList(QDir::Files).isEmpty());

    FileRouteOptions cut;
    // The body stops after 1000 bytes, short of the full clip; those bytes must not be taken for
    // the result.
    cut.cut_after = 1000;
    g.fake.serve_file("/files/late.mp4", FakeGeneration::clip_bytes(), cut);
    r = scan_once(g.ctx, {});  // cut short: still pending
    EXPECT_EQ(record(g, "t1")["status"], "pending");

    g.fake.serve_file("/files/late.mp4", FakeGeneration::clip_bytes());
    r = scan_once(g.ctx, {});
    EXPECT_EQ(record(g, "t1")["status"], "done");
    // value(0) gives an empty path if nothing was downloaded, so the check fails and does not read
    // past the list.
    EXPECT_EQ(read_all(r.downloaded.value(0)), FakeGeneration::clip_bytes());
    // Two failed tries and one good one still make a single row.
    EXPECT_EQ(ledger_rows(g.ctx).size(), 1u);
}

TEST(GenWatch, ResultAddressesMustBeWebAddresses)
{
    GenService g;
    // A readable local file: if its address were followed, its content would turn up in the
    // results folder.
    const QString secret = g.tmp.write(QStringLiteral("secret.txt"), "local");
    queue_tasks(g, 1, [&](int) {
        return std::vector<Json>{FakeGeneration::success(QStringLiteral("file://") + secret)};
    });
    EXPECT_TRUE(scan_once(g.ctx, {}).changed.isEmpty());
    EXPECT_EQ(record(g, "t1")["status"], "pending");

    // A redirect to a file address is not followed either.
    g.fake.route("GET", "/files/jump.mp4", [&](const FakeRequest&) {
        // Here the address in the status is a proper web address, and only the Location it answers
        // with points at the local file.
        FakeReply r = FakeReply::text("", 302);
        r.headers.emplace_back("Location", QString(QStringLiteral("file://") + secret).toUtf8());
        return r;
    });
    g.gen.lives[QStringLiteral("t1")] = {FakeGeneration::success(g.fake.origin() + "/files/jump.mp4")};
    EXPECT_TRUE(scan_once(g.ctx, {}).changed.isEmpty());
    EXPECT_TRUE(QDir(g.results()).entryList(QDir::Files).isEmpty());
}

// A result refused by the download (a redirect to another server, a body
// past its bound) leaves no file, and its card says why. The refusal is final
// for that address: later passes do not fetch it again; a new address from
// the service, or the operator's ⬇重下 (retry_refused_download), tries again.
TEST(GenWatch, ARefusedResultSaysWhyOnItsRecordAndIsNotFetchedAgain)
{
    GenService g;
    // 1 MiB, which sixteen blocks of 64 KiB reach, so the endless body passes the bound quickly.
    g.ctx.max_result_bytes = qint64(1) << 20;
    // A second server has its own port and thus another origin; its clip is a good one, so only
    // the redirect can be the reason for refusal.
    FakeService other;
    other.serve_file("/files/theirs.mp4", FakeGeneration::clip_bytes());
    g.fake.route("GET", "/files/jump.mp4", [&](const FakeRequest&) {
        FakeReply r = FakeReply::text("", 302);
        r.headers.emplace_back("Location", (other.origin() + "/files/theirs.mp4").toUtf8());
        return r;
    });
    g.fake.route("GET", "/files/endless.mp4", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(QByteArray(64 * 1024, 'x'));
        r.endless = true;
        return r;
    });
    queue_tasks(g, 2, [&](int i) {
        return std::vector<Json>{FakeGeneration::success(g.fake.origin() + (i == 1 ? "/files/jump.mp4" : "/files/endless.mp4"))};
    });
    const ScanResult r = scan_once(g.ctx, {});
    EXPECT_TRUE(r.downloaded.isEmpty());
    // noted lists tasks whose record gained a reason, apart from changed, which lists those that
    // moved on.
    EXPECT_THAT(r.noted, ElementsAre("t1", "t2"));
    EXPECT_EQ(record(g, "t1")["status"], "pending");
    EXPECT_THAT(record(g, "t1").value("download_error", ""), testing::HasSubstr("跳转到了别的服务器"));
    EXPECT_THAT(record(g, "t2").value("download_error", ""), testing::HasSubstr("成片超过上限 1.0 MB"));
    EXPECT_TRUE(QDir(g.results()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The refusal comes before the other server is contacted, not after its file was fetched.
    EXPECT_EQ(other.count("/files/theirs.mp4"), 0);
    EXPECT_EQ(g.fake.count("/files/jump.mp4"), 1);
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 1);

    // Taken after the refusals were written, so the passes below must add nothing to the records.
    const QByteArray queue = read_all(g.ctx.paths.queue);
    for (int pass = 0; pass < 3; ++pass) {
        const ScanResult again = scan_once(g.ctx, {});
        EXPECT_TRUE(again.noted.isEmpty());
        // Both tasks are still pending: their results are paid for and not yet saved, even though
        // the pass no longer fetches them.
        EXPECT_FALSE(again.all_done);
        ASSERT_FALSE(again.errors.isEmpty());  // the manual scan says why nothing moves
        EXPECT_THAT(again.errors.join('|').toStdString(), testing::HasSubstr("⬇重下"));
    }
    EXPECT_EQ(g.fake.count("/files/jump.mp4"), 1);
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 1);
    EXPECT_EQ(read_all(g.ctx.paths.queue), queue);

    // The operator's ⬇重下: the next pass fetches once more (and is refused again).
    EXPECT_TRUE(retry_refused_download(g.ctx, QStringLiteral("t2")));
    EXPECT_FALSE(record(g, "t2").contains("download_refused"));
    EXPECT_FALSE(retry_refused_download(g.ctx, QStringLiteral("t2")));  // nothing left to lift
    scan_once(g.ctx, {});
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 2);
    EXPECT_EQ(g.fake.count("/files/jump.mp4"), 1);
    // The retry was refused again and marked again, so one retry allows one more fetch and not one
    // per pass.
    scan_once(g.ctx, {});
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 2);

    // A new address from the service is tried, and saved.
    g.fake.serve_file("/files/fixed.mp4", FakeGeneration::clip_bytes());
    {
        std::lock_guard lk(g.gen.mu);
        // The refusal belongs to the address and not to the task, so a new one is fetched without
        // the operator doing anything.
        g.gen.lives[QStringLiteral("t1")] = {FakeGeneration::success(g.fake.origin() + "/files/fixed.mp4")};
    }
    const ScanResult fixed = scan_once(g.ctx, {});
    EXPECT_THAT(fixed.changed, ElementsAre("t1"));
    const Json done = record(g, "t1");
    EXPECT_EQ(done["status"], "done");
    // These keys describe a download that is still owed. Left on a finished record, they would
    // show a reason that no longer holds.
    for (const char* key : {"download_error", "download_refused", "download_room"})
        EXPECT_FALSE(done.contains(key)) << key;
    EXPECT_EQ(g.fake.count("/files/jump.mp4"), 1);
    other.stop();
}

// A result that ran the results folder's disk full (an endless body on a
// small disk) is not fetched again while the disk has no more room than it
// had; with room it is tried again, and the bound then ends it for good.
TEST(GenWatch, AResultThatFilledTheDiskWaitsForRoom)
{
    GenService g;
    // The results folder itself is the small disk of 80 MiB, so only the download meets a full
    // disk, while the queue and the ledger lie elsewhere.
    MemoryDisk disk(g.results(), 80 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    // Chosen between the two amounts of room: with the filler about 4 MiB are free and the disk
    // fills first; without it about 80 MiB are, and the 70 MiB bound is met first.
    g.ctx.max_result_bytes = qint64(70) << 20;
    {
        QFile filler(disk.path() + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_TRUE(filler.resize(qint64(76) << 20));
        const QByteArray mb(1 << 20, 'f');
        for (int i = 0; i < 76; ++i)
            ASSERT_EQ(filler.write(mb), mb.size());  // really taken, not a hole
    }
    g.fake.route("GET", "/files/endless.mp4", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(QByteArray(64 * 1024, 'x'));
        r.endless = true;
        return r;
    });
    queue_tasks(g, 1, [&](int) { return std::vector<Json>{FakeGeneration::success(g.fake.origin() + "/files/endless.mp4")}; });
    scan_once(g.ctx, {});
    Json rec = record(g, "t1");
    EXPECT_THAT(rec.value("download_error", ""), testing::HasSubstr("磁盘空间不足"));
    // The free space noted at the failure, which later passes compare with what is free then. The
    // 0LL makes value return a 64-bit number.
    EXPECT_GT(rec.value("download_room", 0LL), 0);
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 1);
    // Hidden files are listed too, so a leftover part under a dotted name would show up here.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"filler"});  // no part left
    scan_once(g.ctx, {});
    scan_once(g.ctx, {});
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 1);

    disk.free_bytes();  // room again: tried, and ended by the bound
    scan_once(g.ctx, {});
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 2);
    rec = record(g, "t1");
    EXPECT_THAT(rec.value("download_error", ""), testing::HasSubstr("成片超过上限 70.0 MB"));
    // Once the bound is the reason, more room changes nothing, so the note about room has to go.
    EXPECT_FALSE(rec.contains("download_room"));
    // The refusal is now final for this address: the disk has room, yet the count stays at 2.
    scan_once(g.ctx, {});
    EXPECT_EQ(g.fake.count("/files/endless.mp4"), 2);
    EXPECT_EQ(record(g, "t1")["status"], "pending");
}

TEST(GenWatch, TwoResultsOfOneNameBothStay)
{
    GenService g;
    queue_tasks(g, 2, [](int) { return std::vector<Json>{FakeGeneration::success_clip()}; });
    std::vector<Json> recs = load_queue(g.ctx);
    for (Json& r : recs)
        r["out"] = "出片_0307_102030.mp4";  // planned in one second
    // Only the file name part may count; the test ends by checking that nothing was written one
    // level up.
    recs[0]["out"] = "../出片_0307_102030.mp4";  // and one hand-edited with a folder
    save_queue(g.ctx, recs);
    const ScanResult r = scan_once(g.ctx, {});
    // The second result does not overwrite the first: it gets _2 before the extension.
    EXPECT_THAT(r.downloaded, ElementsAre(QDir(g.results()).filePath(QStringLiteral("出片_0307_102030.mp4")),
                                          QDir(g.results()).filePath(QStringLiteral("出片_0307_102030_2.mp4"))));
    // Each record is given the name its file really got, because a later delete or open goes by
    // out.
    EXPECT_EQ(record(g, "t1")["out"], "出片_0307_102030.mp4");
    EXPECT_EQ(record(g, "t2")["out"], "出片_0307_102030_2.mp4");
    EXPECT_FALSE(QFileInfo::exists(g.tmp.file(QStringLiteral("出片_0307_102030.mp4"))));
}

TEST(GenWatch, CoverFailuresAreIgnored)
{
    GenService g;
    // Making a cover must fail here, which leaves the paid result as the only thing that can
    // succeed.
    g.ctx.ffmpeg = [] { return QStringLiteral("/nonexistent/ffmpeg"); };
    queue_tasks(g, 2, [](int) { return std::vector<Json>{FakeGeneration::success_clip()}; });
    // t2 has a cover from earlier. The pass must leave it alone, both when it looks for one and
    // when making one fails.
    g.write(cover_path(g.ctx, QStringLiteral("t2")), "made before");
    const ScanResult r = scan_once(g.ctx, {});
    EXPECT_EQ(r.downloaded.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(cover_path(g.ctx, QStringLiteral("t1"))));
    EXPECT_EQ(read_all(cover_path(g.ctx, QStringLiteral("t2"))), QByteArray("made before"));
    // Covers are made under a hidden temporary name; a failed attempt must not leave it behind.
    EXPECT_TRUE(QDir(g.ctx.paths.covers_dir()).entryList({QStringLiteral(".*tmp*")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST(GenWatch, StoppedPassKeepsWhatItCommitted)
{
    GenService g;
    queue_tasks(g, 3, [](int i) {
        return i == 2 ? std::vector<Json>{FakeGeneration::running(QStringLiteral("生成中"))}
                      : std::vector<Json>{FakeGeneration::success_clip()};
    });
    // t3's result trickles; the pass is stopped while it downloads.
    FileRouteOptions slow;
    // 1000 bytes every 50 ms is about 20 kB a second, so the stop comes while the body is still on
    // its way.
    slow.chunk_bytes = 1000;
    slow.chunk_delay_ms = 50;
    g.fake.serve_file("/files/t3.mp4", FakeGeneration::clip_bytes(), slow);
    g.gen.lives[QStringLiteral("t3")] = {FakeGeneration::success(g.fake.origin() + "/files/t3.mp4")};
    std::atomic<bool> stop{false};
    ScanOptions opts;
    opts.stop = [&] { return stop.load(); };
    // The listener is set only once t1 has its cover. It then raises the stop when the request for
    // t3 arrives, so the stop falls inside that download without any timing guess.
    opts.on_step = [&](const char* step, const QString& id) {
        if (std::string(step) == "cover_made" && id == QLatin1String("t1"))
            g.fake.on_request([&](const FakeRequest& r) {
                if (r.path == "/files/t3.mp4")
                    stop = true;
            });
    };
    const ScanResult r = scan_once(g.ctx, {}, opts);
    // t3 is missing here although the service reports it as finished: a download broken off
    // commits nothing.
    EXPECT_THAT(r.changed, ElementsAre("t1", "t2"));
    EXPECT_EQ(record(g, "t1")["status"], "done");
    EXPECT_EQ(record(g, "t2")["state"], "生成中");  // the progress text is kept too
    EXPECT_EQ(record(g, "t3")["status"], "pending");
    // The stop also has to clear the partly written file away.
    EXPECT_FALSE(QFileInfo::exists(QDir(g.results()).filePath(QStringLiteral("出片_t3.mp4.part"))));
}

TEST(GenWatch, OnePassAtATime)
{
    GenService g;
    queue_tasks(g, 1, [](int) { return std::vector<Json>{FakeGeneration::success_clip()}; });
    // The result is held back until the test lets it go: the first pass is
    // inside its download meanwhile.
    std::atomic<bool> in_download{false}, release{false};
    g.fake.route("GET", "/files/held.mp4", [&](const FakeRequest&) {
        in_download = true;
        // 6000 waits of 10 ms give up after about a minute, so a failure elsewhere cannot hang the
        // test for good.
        for (int i = 0; i < 6000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FakeReply::text(FakeGeneration::clip_bytes());
    });
    g.gen.lives[QStringLiteral("t1")] = {FakeGeneration::success(g.fake.origin() + "/files/held.mp4")};

    ScanResult first;
    std::thread watch([&] { first = scan_once(g.ctx, {}); });
    for (int i = 0; i < 6000 && !in_download; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // From here on the first pass is certain to be running, which makes the busy answer below
    // definite.
    ASSERT_TRUE(in_download);
    ScanOptions manual;
    // The manual scan does not queue up behind the running pass: it returns at once with busy set
    // and nothing done.
    manual.wait_for_pass = false;
    const ScanResult busy = scan_once(g.ctx, {}, manual);
    EXPECT_TRUE(busy.busy);
    EXPECT_TRUE(busy.changed.isEmpty());
    release = true;
    // A waiting caller runs after it and finds the task done.
    const ScanResult second = scan_once(g.ctx, {});
    // first is written by the other thread, so it may be read only after the join.
    watch.join();
    EXPECT_THAT(first.changed, ElementsAre("t1"));
    EXPECT_TRUE(second.changed.isEmpty());
    // One fetch for three calls: the second pass read the queue after the first had committed.
    EXPECT_EQ(g.fake.count("/files/held.mp4"), 1);
}

TEST(GenWatch, PassErrorsEndThePassAfterWhatItCommitted)
{
    GenService g;
    queue_tasks(g, 2, [](int i) {
        return i == 1 ? std::vector<Json>{FakeGeneration::failure()} : std::vector<Json>{FakeGeneration::success_clip()};
    });
    // The results folder cannot be made: a file in its place.
    g.write(g.results(), "in the way");
    // A missing results folder would fail each download alike, so this ends the pass and is not
    // noted on a single task.
    EXPECT_THROW(scan_once(g.ctx, {}), GenError);
    EXPECT_EQ(record(g, "t1")["status"], "failed");  // handled before the error
    // t1 comes before t2 and needs no results folder, so its refund went out and was saved before
    // the error.
    EXPECT_EQ(g.fake.count("/api/refund"), 1);
    EXPECT_EQ(record(g, "t2")["status"], "pending");
    QFile::remove(g.results());
    const ScanResult r = scan_once(g.ctx, {});
    EXPECT_THAT(r.changed, ElementsAre("t2"));
    // The refund was recorded in the pass that threw, so the next one does not send it again.
    EXPECT_EQ(g.fake.count("/api/refund"), 1);
    // Both tasks are booked in the end, whichever pass they ended in.
    EXPECT_EQ(ledger_rows(g.ctx).size(), 2u);

    GenFolder none(false);
    EXPECT_THROW(scan_once(none.ctx, {}), GenError);
}

// The ledger is read only to book: one that cannot be read (a folder in its
// place) holds back no paid result and no refund, only the booking, which the
// repair makes once the ledger is mended; every task is booked once.
TEST(GenWatch, AnUnreadableLedgerHoldsBackOnlyTheBooking)
{
    GenService g;
    queue_tasks(g, 2, [](int i) {
        return i == 1 ? std::vector<Json>{FakeGeneration::success_clip()} : std::vector<Json>{FakeGeneration::failure()};
    });
    // A folder cannot be read as a file, and with something inside it cannot be removed by a
    // simple rmdir either.
    ASSERT_TRUE(QDir().mkpath(g.ctx.paths.ledger + "/inside"));
    ScanResult r;
    ASSERT_NO_THROW(r = scan_once(g.ctx, {}));
    EXPECT_THAT(r.changed, ElementsAre("t1", "t2"));
    EXPECT_EQ(r.downloaded.size(), 1u);
    EXPECT_EQ(read_all(r.downloaded.value(0)), FakeGeneration::clip_bytes());
    EXPECT_EQ(record(g, "t1")["status"], "done");
    EXPECT_EQ(record(g, "t2")["status"], "failed");
    EXPECT_EQ(g.fake.count("/api/refund"), 1);
    EXPECT_THAT(r.book_trouble.toStdString(), testing::HasSubstr("ledger.jsonl 读不了"));
    ASSERT_FALSE(r.errors.isEmpty());
    // The manual scan shows errors, so the booking trouble has to be among them, and it comes
    // first.
    EXPECT_EQ(r.errors.first(), r.book_trouble);
    // Every task has reached its end; a row still to be written does not keep the watch going.
    EXPECT_TRUE(r.all_done);
    EXPECT_TRUE(QFileInfo(g.ctx.paths.ledger).isDir());  // never replaced

    // A pass over a ledger still unreadable books nothing either.
    EXPECT_FALSE(repair_once(g.ctx, {}).book_trouble.isEmpty());
    EXPECT_TRUE(QFileInfo(g.ctx.paths.ledger).isDir());

    ASSERT_TRUE(QDir(g.ctx.paths.ledger).removeRecursively());
    EXPECT_TRUE(repair_once(g.ctx, {}).book_trouble.isEmpty());
    // Run twice on purpose: the first call adds the rows, the second has to find them and add
    // none.
    EXPECT_TRUE(repair_once(g.ctx, {}).book_trouble.isEmpty());
    std::vector<std::string> rows;
    // The rows are reduced to id and status, and compared without regard to order, as the repair
    // may write them in any.
    for (const Json& row : ledger_rows(g.ctx))
        rows.push_back(row["task_id"].get<std::string>() + "/" + row["status"].get<std::string>());
    EXPECT_THAT(rows, testing::UnorderedElementsAre("t1/done", "t2/failed"));
    // The repair only books; it does not touch the refund made by the scan.
    EXPECT_EQ(g.fake.count("/api/refund"), 1);
}

// A ledger that reads but takes no row (a link to a folder that is not
// there): the results are saved, the pass goes on to the next task, and the
// rows come once the ledger can be written.
TEST(GenWatch, ALedgerThatTakesNoRowHoldsBackOnlyTheBooking)
{
    GenService g;
    queue_tasks(g, 2, [](int) { return std::vector<Json>{FakeGeneration::success_clip()}; });
    // The link leads nowhere, so reading finds no ledger and counts as empty, while writing fails
    // because the folder "gone" is missing.
    ASSERT_TRUE(QFile::link(g.tmp.file(QStringLiteral("gone/ledger.jsonl")), g.ctx.paths.ledger));
    ScanResult r;
    ASSERT_NO_THROW(r = scan_once(g.ctx, {}));
    EXPECT_EQ(r.downloaded.size(), 2u);
    // t2 follows t1, so its status shows that the failed booking of the first did not end the
    // pass.
    EXPECT_EQ(record(g, "t2")["status"], "done");
    EXPECT_THAT(r.book_trouble.toStdString(), testing::HasSubstr("ledger.jsonl 写不进去"));

    // Making the folder is enough to mend the link; the ledger file itself is created by the
    // repair.
    ASSERT_TRUE(QDir().mkpath(g.tmp.file(QStringLiteral("gone"))));
    EXPECT_TRUE(repair_once(g.ctx, {}).book_trouble.isEmpty());
    EXPECT_EQ(ledger_rows(g.ctx).size(), 2u);
}

// A ledger on a full disk: the results are saved, the UI log says why the
// booking waits (once, not once per pass), and the rows come with room.
TEST(GenWatch, ALedgerOnAFullDiskIsSaidInTheLogOnce)
{
    GenService g;
    // Gives the UI log a folder of its own, so the count below sees only what this test caused.
    ScopedBaseDir logs;
    queue_tasks(g, 2, [](int) { return std::vector<Json>{FakeGeneration::success_clip()}; });
    // Held in an optional so that the fault can be lifted in the middle of the test, by the reset
    // below.
    std::optional<ScopedSaveFault> full(std::in_place, g.ctx.paths.ledger);
    ScanResult r = scan_once(g.ctx, {});
    EXPECT_EQ(r.downloaded.size(), 2u);
    EXPECT_THAT(r.book_trouble.toStdString(), testing::HasSubstr("ledger.jsonl 写不进去"));
    // The reason from the system is passed on, so a full disk can be told from a ledger that may
    // not be written.
    EXPECT_THAT(r.book_trouble.toStdString(), testing::HasSubstr("No space left"));
    // Meets the same trouble again; the count below must stay at 1 even though this pass failed to
    // book as well.
    repair_once(g.ctx, {});
    const QString log = QString::fromUtf8(read_all(UI_LOG_FILE()));
    EXPECT_EQ(log.count(QStringLiteral("[WARN] video_watch")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(r.book_trouble));

    // There is room from here on, and the next repair writes both rows without another scan.
    full.reset();
    EXPECT_TRUE(repair_once(g.ctx, {}).book_trouble.isEmpty());
    EXPECT_EQ(ledger_rows(g.ctx).size(), 2u);
}

// A finished task whose download keeps failing keeps the reason in its
// record (once per new reason) for its card, and loses it once saved.
TEST(GenWatch, AFailingDownloadSaysWhyInItsRecord)
{
    GenService g;
    queue_tasks(g, 1, [&](int) { return std::vector<Json>{FakeGeneration::success(g.fake.origin() + "/files/late.mp4")}; });
    g.fake.script("GET", "/files/late.mp4", {FakeReply::text("busy", 503)});
    ScanResult r = scan_once(g.ctx, {});
    // The task is listed as noted because its card has something new to show, while its status
    // stays pending.
    EXPECT_THAT(r.noted, ElementsAre("t1"));
    const Json first = record(g, "t1");
    EXPECT_EQ(first["status"], "pending");
    EXPECT_THAT(first.value("download_error", std::string()), testing::HasSubstr("503"));
    const QByteArray queue = read_all(g.ctx.paths.queue);
    // Unlike a refused result, this one is still tried again; only the unchanged reason is not
    // written a second time.
    r = scan_once(g.ctx, {});
    EXPECT_TRUE(r.noted.isEmpty());  // the same reason: nothing new to say
    EXPECT_EQ(read_all(g.ctx.paths.queue), queue);

    g.fake.serve_file("/files/late.mp4", FakeGeneration::clip_bytes());
    r = scan_once(g.ctx, {});
    EXPECT_EQ(record(g, "t1")["status"], "done");
    // The reason goes in the same pass that saves the result, so a finished card shows no old
    // error.
    EXPECT_FALSE(record(g, "t1").contains("download_error"));
}

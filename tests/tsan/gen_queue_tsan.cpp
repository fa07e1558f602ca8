// The task queue under ThreadSanitizer: watch passes run back to back while
// submissions append and the page deletes tasks. Nothing appended is lost,
// nothing deleted comes back, no task is booked twice, and no data race.
//
// The exchanges go through an in-process transport (no server): polls answer
// by the task id's first letter (s: success, f: failure, r: running with a
// new progress text each time), refunds are confirmed, downloads write a few
// bytes into the download file.

#include "common/atomic_file.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace ovx;

namespace {

// Four threads share one queue on disk through a single GenContext: a watcher that calls scan_once
// in a loop, two submitters and a deleter. Their requests end in answer(), which keeps no state
// but the atomic g_tick, so it adds no race of its own when called from several threads. The
// submitters and the deleter note what they did in two sets under one mutex. After the joins and a
// last pass, the queue and the ledger are compared with those sets.
std::atomic<int> g_tick{0};

net::HttpsResult answer(const net::HttpsRequest& r)
{
    // A request with a sink path is a download: the bytes go to the file and the response body
    // stays empty.
    net::HttpsResult res;
    res.response.status = 200;
    if (!r.sink_path.isEmpty()) {
        QFile f(r.sink_path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write("result bytes");
        return res;
    }
    // A body that does not parse counts as an empty object, and a URL that matches neither route
    // below gets an empty object with status 200.
    const Json body = json_parse(r.body).value_or(Json::object());
    Json reply = Json::object();
    if (r.url.endsWith(QLatin1String("/task_poll"))) {
        Json tasks = Json::object();
        for (const Json& id : body["task_ids"]) {
            const std::string s = id.get<std::string>();
            if (s[0] == 's')
                tasks[s] = Json{{"is_final", true}, {"state", "success"}, {"result_url", "https://files.test/" + s},
                                {"cost", 0.5}};
            else if (s[0] == 'f')
                tasks[s] = Json{{"is_final", true}, {"state", "failed"}, {"cost", 0}};
            else
                tasks[s] = Json{{"is_final", false}, {"state", "step " + std::to_string(++g_tick)}};
        }
        reply["tasks"] = tasks;
    } else if (r.url.endsWith(QLatin1String("/refund"))) {
        reply = Json{{"ok", true}, {"refunded", 1}};
    }
    res.response.body = json_dump_bytes(reply);
    return res;
}

Json pending(const std::string& id)
{
    // The output name comes from the id, so tasks with different ids never share a result name.
    return Json{{"task_id", id}, {"out", id + ".mp4"}, {"kind", "video"}, {"status", "pending"},
                {"cost", nullptr},  {"refunded", nullptr}, {"charge", 1}};
}

}  // namespace

TEST(GenQueueTsan, AppendsAndDeletesDuringPassesLoseAndReviveNothing)
{
    QTemporaryDir tmp;
    GenContext ctx = GenContext::system();
    ctx.release = false;
    ctx.srv = QStringLiteral("https://service.test");
    ctx.home = tmp.path();
    ctx.transport = answer;
    ctx.ffmpeg = [] { return QStringLiteral("/nonexistent/ffmpeg"); };
    // This has to come before the first use of ctx.paths below, since the token and config files
    // are placed by it.
    init_paths(ctx, tmp.path());
    QFile token(ctx.paths.token_file());
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("{\"token\": \"tok\"}");
    token.close();
    // The config is loaded and changed rather than written afresh, so any other keys already in it
    // survive.
    Json cfg = load_json_file(ctx.paths.config).value_or(Json::object());
    cfg["out_dir"] = QDir(tmp.path()).filePath(QStringLiteral("results")).toStdString();
    QFile c(ctx.paths.config);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
    c.write(json_dump_bytes(cfg));
    c.close();

    std::atomic<bool> stop{false};
    std::mutex mu;
    std::set<std::string> appended, deleted;
    std::atomic<int> passes{0};

    std::thread watcher([&] {
        while (!stop) {
            scan_once(ctx, {});
            // Counted after the pass returns, so the number stands for finished passes.
            ++passes;
        }
    });
    std::vector<std::thread> submitters;
    for (int t = 0; t < 2; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                // For t = 1 and i = 4 this gives "f-1-4". Each thread makes twenty ids of each
                // letter, and the thread number keeps the two threads' ids apart.
                const std::string id = std::string(1, "sfr"[i % 3]) + "-" + std::to_string(t) + "-" + std::to_string(i);
                _queue_append(ctx, pending(id));
                // The deleter may remove a task before its id is noted here. That does no harm,
                // because the sets are compared after all threads have joined.
                std::lock_guard lk(mu);
                appended.insert(id);
            }
        });
    std::thread deleter([&] {
        for (int round = 0; round < 80; ++round) {
            // This is a snapshot: by the time of the delete, the watcher may have changed the
            // record. The pick walks through it, so round 5 with 8 records takes index 35 % 8 = 3.
            const std::vector<Json> q = load_queue(ctx);
            if (q.empty())
                continue;
            // Every third record, finished or not.
            const Json& victim = q[(round * 7) % q.size()];
            if (round % 3 != 0 && !is_final_status(victim))
                continue;
            const std::string id = victim["task_id"];
            // An id counts as deleted when task_delete reports success; otherwise the task is
            // still expected in the queue.
            if (task_delete(ctx, QString::fromStdString(id))) {
                std::lock_guard lk(mu);
                deleted.insert(id);
            }
        }
    });
    for (auto& s : submitters)
        s.join();
    deleter.join();
    // Let the passes finish what is left.
    const int seen = passes;
    // The pass under way at this point may have read the queue before the last append. Waiting for
    // three more to finish, say from 10 to 13, means at least two of them began after the joins.
    while (passes < seen + 3)
        std::this_thread::yield();
    stop = true;
    watcher.join();
    scan_once(ctx, {});

    // Counts records per id. In the check below, present[id] yields 0 for a lost task and 2 for a
    // doubled one, and both fail against 1.
    std::map<std::string, int> present;
    for (const Json& r : load_queue(ctx))
        ++present[r["task_id"].get<std::string>()];
    for (const std::string& id : appended) {
        if (deleted.count(id))
            EXPECT_EQ(present.count(id), 0u) << id << " came back";
        else
            EXPECT_EQ(present[id], 1) << id << " lost or doubled";
    }
    // The key is id and status together, so one task may have rows with different statuses, but
    // not two with the same one.
    std::set<std::pair<std::string, std::string>> rows;
    for (const Json& r : ledger_rows(ctx))
        EXPECT_TRUE(rows.insert({r["task_id"].get<std::string>(), r["status"].get<std::string>()}).second)
            << r["task_id"] << " booked twice";
    // Without a single successful delete, the check that nothing comes back would pass without
    // testing anything.
    EXPECT_GT(deleted.size(), 0u);
}

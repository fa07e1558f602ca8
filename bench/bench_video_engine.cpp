// The generation client's hot paths:
//  - a watch pass over a queue of 500 records (20 unfinished, nothing new) next
//    to what it cannot avoid, a bare load_queue plus one poll round trip to the
//    local stand-in service (target: at most 1.5 times that, no queue write);
//  - a 200 MB result downloaded by the pass's download next to a bare libcurl
//    download of the same file into a file (target: at least 0.9 times its
//    throughput, at most 16 MB of memory growth); the server is a child
//    process so that only the client's memory counts;
//  - credits_balance over 10,000 entries (target: at most 20 ms).
// Every figure carries the machine's 1-minute load (load1).

#include "modules/video_engine/context.h"
#include "modules/video_engine/fetch.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/remote.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"
#include "support/fake_generation.h"
#include "support/fake_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

using namespace ovx;
using namespace ovx::test;

namespace {

using Clock = std::chrono::steady_clock;

double load1()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    return f.readAll().split(' ').value(0).toDouble();
}

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A memory figure of this process from /proc/self/status, in MiB.
double status_mib(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

ino_t inode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

GenContext bench_context(const QString& dir)
{
    GenContext ctx = GenContext::system();
    ctx.release = false;
    ctx.home = dir;
    init_paths(ctx, dir);
    return ctx;
}

// ---- a pass with nothing new ----

struct PassSetup {
    QTemporaryDir tmp{QDir::tempPath() + QStringLiteral("/ovx-bench-gen-XXXXXX")};
    FakeService fake;
    FakeGeneration gen{fake};
    GenContext ctx;
    Json poll_body;

    PassSetup()
    {
        ctx = bench_context(tmp.path());
        ctx.srv = fake.origin();
        ctx.ca_file = fake.ca_file();
        gen.add_token(QStringLiteral("tok"), 100);
        QFile t(ctx.paths.token_file());
        t.open(QIODevice::WriteOnly);
        t.write("{\"token\": \"tok\", \"username\": \"u\", \"auto_login\": true}");
        t.close();
        std::vector<Json> recs;
        Json ids = Json::array();
        for (int i = 0; i < 500; ++i) {
            const std::string id = "task-" + std::to_string(i);
            Json r{{"task_id", id}, {"out", "出片_" + id + ".mp4"}, {"kind", "video"}, {"count", 1}, {"dur", 8},
                   {"res", "768P"}, {"ratio", "9:16"}, {"model", "h3"}, {"status", "done"},
                   {"submitted", "2025-03-07 10:00:00"}, {"prompt", "海边奔跑的猫，电影感，慢镜头"},
                   {"images", {"/home/u/refs/a.jpg"}}, {"cost", 0.7776}, {"refunded", nullptr},
                   {"img_params", Json::object()}, {"charge", 1.08}, {"billed", 1}, {"state", "生成中"},
                   {"result_url", "https://cdn.example/r/" + id + ".mp4"}};
            if (i % 25 == 0) {  // 20 unfinished, spread over the queue
                r["status"] = "pending";
                r.erase("result_url");
                gen.lives[QString::fromStdString(id)] = {FakeGeneration::running(QStringLiteral("生成中"))};
                ids.push_back(id);
            } else {
                _ledger_append(ctx, r);
            }
            recs.push_back(r);
        }
        save_queue(ctx, recs);
        poll_body = Json{{"task_ids", ids}};
    }
};

// The stand-ins live inside the benchmark (each runs once, its iterations
// fixed): a static one would be torn down after the application, and the
// stand-in service's thread then never ends, nor the program.
void BM_ScanOnce500Unchanged(benchmark::State& state)
{
    PassSetup s;
    const ino_t before = inode(s.ctx.paths.queue);
    double pass = 0, bare = 0;
    int writes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const ScanResult r = scan_once(s.ctx, {});
        const double p = seconds_since(t0);
        benchmark::DoNotOptimize(r);
        t0 = Clock::now();
        const std::vector<Json> q = load_queue(s.ctx);
        const Json reply = _srv_call(s.ctx, QStringLiteral("/task_poll"), s.poll_body, QStringLiteral("tok"), 60);
        const double b = seconds_since(t0);
        benchmark::DoNotOptimize(q);
        benchmark::DoNotOptimize(reply);
        pass += p;
        bare += b;
        state.SetIterationTime(p);
        if (!r.changed.isEmpty() || inode(s.ctx.paths.queue) != before)
            ++writes;
    }
    const double n = double(state.iterations());
    state.counters["pass_ms"] = 1000 * pass / n;
    state.counters["bare_ms"] = 1000 * bare / n;
    state.counters["ratio"] = pass / bare;
    state.counters["queue_writes"] = writes;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_ScanOnce500Unchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// ---- a 200 MB result ----

struct BigServer {
    QTemporaryDir tmp{QDir::tempPath() + QStringLiteral("/ovx-bench-big-XXXXXX")};
    QProcess proc;
    QString origin, ca;

    BigServer()
    {
        proc.start(QStringLiteral(OVX_FAKE_GENERATION_BIN),
                   {QStringLiteral("--dir"), tmp.filePath(QStringLiteral("srv")), QStringLiteral("--big-mb"),
                    QStringLiteral("200")});
        while (proc.waitForReadyRead(120000)) {
            while (proc.canReadLine()) {
                const QString line = QString::fromUtf8(proc.readLine()).trimmed();
                if (line.startsWith(QLatin1String("ca ")))
                    ca = line.mid(3);
                else if (line.startsWith(QLatin1String("origin ")))
                    origin = line.mid(7);
            }
            if (!origin.isEmpty())
                break;
        }
    }
    ~BigServer()
    {
        proc.terminate();
        if (!proc.waitForFinished(10000))
            proc.kill();
        proc.waitForFinished();
    }
};

size_t to_file(char* data, size_t size, size_t n, void* f)
{
    return std::fwrite(data, size, n, static_cast<std::FILE*>(f)) * size;
}

// A bare libcurl download into a file: bytes received, or -1.
qint64 bare_download(const QString& url, const QString& ca, const QString& out)
{
    std::FILE* f = std::fopen(QFile::encodeName(out).constData(), "wb");
    if (!f)
        return -1;
    CURL* c = curl_easy_init();
    const QByteArray u = url.toUtf8(), cab = ca.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_CAINFO, cab.constData());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, to_file);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    const CURLcode rc = curl_easy_perform(c);
    curl_off_t got = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &got);
    curl_easy_cleanup(c);
    std::fclose(f);
    return rc == CURLE_OK ? qint64(got) : -1;
}

void BM_Download200MB(benchmark::State& state)
{
    BigServer srv;
    if (srv.origin.isEmpty()) {
        state.SkipWithError("the stand-in service did not start");
        return;
    }
    QTemporaryDir out(QDir::tempPath() + QStringLiteral("/ovx-bench-dl-XXXXXX"));
    GenContext ctx = bench_context(out.path());
    ctx.ca_file = srv.ca;
    const QString url = srv.origin + QStringLiteral("/files/big.bin");
    const QString bare_file = out.filePath(QStringLiteral("bare.bin"));
    const QString dest = out.filePath(QStringLiteral("result.mp4"));
    const double mb = 200.0;
    double bare_s = 0, ours_s = 0, growth = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (bare_download(url, srv.ca, bare_file) != (qint64(200) << 20)) {
            state.SkipWithError("bare download failed");
            return;
        }
        bare_s += seconds_since(t0);
        QFile::remove(bare_file);

        const double rss = status_mib("VmRSS:");
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");  // peak resident size starts again from now
        clear.close();
        t0 = Clock::now();
        const DownloadOutcome o = download_result(ctx, url, dest);
        const double s = seconds_since(t0);
        if (!o.ok || QFileInfo(dest).size() != (qint64(200) << 20)) {
            state.SkipWithError("download failed");
            return;
        }
        ours_s += s;
        growth = std::max(growth, status_mib("VmHWM:") - rss);
        state.SetIterationTime(s);
        QFile::remove(dest);
    }
    const double n = double(state.iterations());
    state.counters["bare_MBps"] = mb * n / bare_s;
    state.counters["ours_MBps"] = mb * n / ours_s;
    state.counters["ratio"] = bare_s / ours_s;
    state.counters["mem_growth_MB"] = growth;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_Download200MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the credit balance ----

void BM_CreditsBalance10k(benchmark::State& state)
{
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/ovx-bench-credits-XXXXXX"));
    GenContext ctx = bench_context(tmp.path());
    std::string all;
    for (int i = 0; i < 10000; ++i)
        all += "{\"ts\": \"2025-03-07 10:20:30\", \"type\": \"" + std::string(i % 10 ? "recharge" : "sync") +
               "\", \"amount\": " + std::to_string(0.01 * (i % 700) - 2) +
               ", \"task_id\": null, \"note\": \"站长入账\"}\n";
    QFile f(ctx.paths.credits);
    f.open(QIODevice::WriteOnly);
    f.write(all.data(), qint64(all.size()));
    f.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(credits_balance(ctx));
    state.counters["load1"] = load1();
}
BENCHMARK(BM_CreditsBalance10k)->Unit(benchmark::kMillisecond);

}  // namespace

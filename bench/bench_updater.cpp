// The updater's costs: a 64 MiB installer over loopback from the local
// stand-in service, downloaded in six segments, joined and checked, against
// one bare libcurl GET of the same file into a file plus one SHA-256 pass
// ("ratio", target <= 1.5); and the UI thread's share of a burst of 10,000
// progress ticks reaching the download dialog (target <= 30 us per tick).

#include "modules/service/call.h"
#include "modules/updater/download.h"
#include "modules/updater/download_thread.h"
#include "modules/updater/page/update_flow.h"
#include "modules/updater/updater.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

constexpr qint64 SIZE = 64LL * 1024 * 1024;

struct Env {
    TempDir home;
    FakeService fake;
    QByteArray content;
    QString sha;

    Env()
    {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        content.resize(SIZE);
        QRandomGenerator g(42);
        g.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
        sha = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        fake.serve_file("/setup.exe", content);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    }
};

Env& env()
{
    static auto* e = new Env;
    return *e;
}

size_t to_fd(char* p, size_t size, size_t n, void* user)
{
    const int fd = *static_cast<int*>(user);
    size_t left = size * n;
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w <= 0)
            return 0;
        p += w;
        left -= size_t(w);
    }
    return size * n;
}

// One GET of the whole file into a file with libcurl alone (same TLS
// verification), then one digest pass over it.
bool bare_get_and_digest(const Env& e, const QString& path)
{
    const QByteArray url = (e.fake.origin() + QStringLiteral("/setup.exe")).toUtf8();
    const QByteArray ca = e.fake.ca_file().toUtf8();
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_fd);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &fd);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const bool ok = curl_easy_perform(h) == CURLE_OK;
    curl_easy_cleanup(h);
    ::fsync(fd);  // the download's join reaches the disk too
    ::close(fd);
    return ok && updater::_sha256_file(path) == e.sha;
}

void clear_folder()
{
    QDir d(update_dir());
    for (const QString& n : d.entryList(QDir::Files | QDir::Hidden))
        d.remove(n);
}

// The two in turns, so that a loaded machine weighs on both alike.
void BM_Download64MiBOverBare(benchmark::State& state)
{
    Env& e = env();
    const QString bare_file = e.home.file(QStringLiteral("bare.bin"));
    using C = std::chrono::steady_clock;
    C::duration bare{}, dl{};
    for (auto _ : state) {
        clear_folder();
        const QString dest = setup_path(QStringLiteral("9.9.9"));
        const auto t0 = C::now();
        if (!bare_get_and_digest(e, bare_file))
            state.SkipWithError("bare GET failed");
        const auto t1 = C::now();
        const DownloadResult r = download(e.fake.origin() + QStringLiteral("/setup.exe"), dest, SIZE, e.sha);
        const auto t2 = C::now();
        if (!r.ok)
            state.SkipWithError(r.message.toStdString().c_str());
        bare += t1 - t0;
        dl += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / n;
    state.counters["download_ms"] = std::chrono::duration<double, std::milli>(dl).count() / n;
    state.counters["ratio"] = double(dl.count()) / double(bare.count());
}
BENCHMARK(BM_Download64MiBOverBare)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// 10,000 ticks emitted from another thread, as the segment workers emit them,
// reach the shown dialog through the real connection; the UI thread's CPU
// time until the last one has been applied, per tick.
void BM_TickBurstOnTheUiThread(benchmark::State& state)
{
    constexpr int BURST = 10000;
    UpdateInfo info;
    info.version = QStringLiteral("9.9.9");
    UpdateDownloadDialog dlg(nullptr, info, QStringLiteral("1.0"), QStringLiteral("/nowhere"));
    DownloadThread th(QString(), QString(), SIZE);  // never started: only its signals are used
    dlg.attach(&th);
    dlg.show();
    QApplication::processEvents();
    int applied = 0;
    QObject::connect(&th, &DownloadThread::tick, &dlg, [&](qint64, qint64, double) { ++applied; });
    double cpu = 0;
    for (auto _ : state) {
        applied = 0;
        std::thread sender([&] {
            for (int i = 1; i <= BURST; ++i)
                Q_EMIT th.tick(qint64(i) * 6553, SIZE, 12.5e6 + i);
        });
        sender.join();
        const double c0 = thread_cpu_seconds();
        while (applied < BURST)
            QApplication::processEvents(QEventLoop::AllEvents);
        QApplication::processEvents();  // the repaint the burst asked for
        cpu += thread_cpu_seconds() - c0;
    }
    state.counters["us_per_tick"] = cpu * 1e6 / double(BURST) / double(state.iterations());
}
BENCHMARK(BM_TickBurstOnTheUiThread)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ScopedBaseDir base;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

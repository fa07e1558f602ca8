// The program's start as the operator meets it, whole processes, and the
// window's block switch.
//
// BM_ProcessStart: the program (build/bin/orlavex, or OVX_BENCH_PROGRAM) on
//   program folders of 0, 200 and 1000 cards (four tracks of fifty clips
//   each, Chinese names, both blocks, some cards in groups), and a bare Qt
//   main window as the floor, started in turns, round after round
//   (OVX_BENCH_ROUNDS, default 5). Each run is timed from the start of the
//   process: the processor time (all threads) and the wall time until its
//   window's first paint, as the UI log's "[启动] 主窗已显示" gives it; the
//   processor time until its cards are listed ("[启动] 卡片已载入"); and the
//   process's peak memory, once it has ended on SIGTERM. Printed: min, median
//   and max of each figure per folder, and the ratios of the 1000-card runs to
//   the 0-card runs of the same round (medians).
//   Targets: processor time to the painted window at 1000 cards ≤ 1.5 × the
//   0-card figure; every card listed within 2 s of processor time; peak
//   memory at 1000 cards ≤ 2 × the 0-card figure.
//   On the display there is (DISPLAY), else offscreen. Under a loaded
//   machine the ratios are the figures to quote, with the load.
// BM_StartStall: the window's own start on a program folder of 1000 cards
//   (OVX_BENCH_STALL_CARDS), in a fresh process each round (this program
//   again, running BM_StallChild alone; OVX_BENCH_ROUNDS, default 5): the
//   window made as the program makes it (cards after its first paint), an
//   event posted to the UI thread every 10 ms from a thread of its own, and
//   how long each waited, from the first paint on for 15 s
//   (OVX_BENCH_STALL_MS): the start's rescans, chip and estimate included.
//   stall_max_ms min/med/max over the rounds (target <= 100 ms), stall_p99_ms,
//   listed_ms (from the first paint to every card listed) and, per round, the
//   five longest blocks with their moment after the paint.
// BM_SwitchBlock: one switch between the mix and the final block, with the
//   layout and paint it causes; target 30 ms with six built editors and 500
//   entries (without the effect area that the final block builds).
#include "gui_bench.h"
#include "common/app_files.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/app/app_access.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovx;

namespace {

// The platform the benchmark was started with, before its own main chose
// "offscreen" for itself: the programs it starts take the display if there is one.
const QByteArray kPlatformAtStart = qgetenv("QT_QPA_PLATFORM");

const QString kShownMark = QStringLiteral("[启动] 主窗已显示（CPU ");
const QString kLoadedMark = QStringLiteral("[启动] 卡片已载入");

double cpu_seconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The floor: this program started with "--floor <file>" shows a bare main
// window and, at its first paint, writes the mark with its processor time
// into <file>, then ends.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, QString file) : window_(window), file_(std::move(file)) {}

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (!done_ && ev->type() == QEvent::Paint && obj->isWidgetType() &&
            static_cast<QWidget*>(obj)->window() == window_) {
            done_ = true;
            QFile f(file_);
            if (f.open(QIODevice::Append))
                f.write((kShownMark + QString::number(cpu_seconds(), 'f', 2) + QStringLiteral(" s）\n")).toUtf8());
            f.close();
            std::_Exit(0);
        }
        return false;
    }

private:
    QWidget* window_;
    QString file_;
    bool done_ = false;
};

[[noreturn]] void run_floor(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.resize(1024, 620);
    FirstPaint watch(&w, QString::fromLocal8Bit(argv[2]));
    app.installEventFilter(&watch);
    w.show();
    app.exec();
    std::_Exit(1);
}

const bool g_steps = bench::set_gui_bench_steps({
    .make_app = [](int& argc, char** argv) -> std::unique_ptr<QApplication> {
        if (argc == 3 && QByteArray(argv[1]) == "--floor")
            run_floor(argc, argv);
        return std::make_unique<QApplication>(argc, argv);
    },
});

QString program()
{
    const QByteArray given = qgetenv("OVX_BENCH_PROGRAM");
    if (!given.isEmpty())
        return QString::fromLocal8Bit(given);
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/orlavex"));
}

// A program folder of `cards` cards with the program in it (linked, else
// copied), so that the program takes its own folder; made once.
QString start_folder(int cards)
{
    static QMap<int, std::shared_ptr<test::TempDir>> folders;
    auto& d = folders[cards];
    if (!d) {
        d = std::make_shared<test::TempDir>();
        test::write_card_folder(d->path(), cards);
        const QString exe = d->file(QStringLiteral("orlavex"));
        if (::link(QFile::encodeName(program()).constData(), QFile::encodeName(exe).constData()) != 0)
            QFile::copy(program(), exe);
    }
    return d->path();
}

struct StartRun {
    double shown_cpu_ms = -1;   // processor time to the first paint
    double shown_wall_ms = -1;  // wall time to the first paint
    double loaded_cpu_ms = -1;  // processor time to the cards listed
    double peak_mb = -1;
    bool ok = false;
};

// The processor time the mark of `mark` gives in `log`, in ms; -1 without it.
double mark_ms(const QString& log, const QString& mark)
{
    const qsizetype at = log.indexOf(mark);
    if (at < 0)
        return -1;
    static const QRegularExpression cpu(QStringLiteral("CPU ([0-9.]+) s"));
    const QRegularExpressionMatch m = cpu.match(log, at);
    return m.hasMatch() ? m.captured(1).toDouble() * 1000.0 : -1;
}

// One start: `folder`'s program (or the floor, for an empty folder name) from
// exec until its marks are in `log`, then SIGTERM and its peak memory.
StartRun start_once(const QString& folder)
{
    StartRun r;
    const bool floor = folder.isEmpty();
    static test::TempDir floor_dir;
    const QString log = floor ? floor_dir.file(QStringLiteral("floor.log")) : QDir(folder).filePath(QStringLiteral("ovx_ui.log"));
    QFile::remove(log);
    const QByteArray exe = floor ? QFile::encodeName(QCoreApplication::applicationFilePath())
                                 : QFile::encodeName(QDir(folder).filePath(QStringLiteral("orlavex")));
    const QByteArray log_arg = QFile::encodeName(log);
    const bool on_display = kPlatformAtStart.isEmpty() && !qgetenv("DISPLAY").isEmpty();

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (on_display)
            ::unsetenv("QT_QPA_PLATFORM");
        else if (!kPlatformAtStart.isEmpty())
            ::setenv("QT_QPA_PLATFORM", kPlatformAtStart.constData(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (floor)
            ::execl(exe.constData(), exe.constData(), "--floor", log_arg.constData(), static_cast<char*>(nullptr));
        else
            ::execl(exe.constData(), exe.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return r;
    QString text;
    const auto limit = t0 + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(f.readAll());
        if (r.shown_wall_ms < 0 && text.contains(kShownMark))
            r.shown_wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (r.shown_wall_ms >= 0 && (floor || text.contains(kLoadedMark)))
            break;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid && !floor)
            break;  // ended before its marks
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.shown_cpu_ms = mark_ms(text, kShownMark);
    r.loaded_cpu_ms = floor ? r.shown_cpu_ms : mark_ms(text, kLoadedMark);
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage ru{};
    const auto end_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t got = 0;
    while ((got = ::wait4(pid, &status, WNOHANG, &ru)) == 0 && std::chrono::steady_clock::now() < end_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (got == 0) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &ru);
    }
    r.peak_mb = double(ru.ru_maxrss) / 1024.0;
    r.ok = r.shown_cpu_ms >= 0 && r.loaded_cpu_ms >= 0;
    return r;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    return {v.front(), med, v.back()};
}

void BM_ProcessStart(benchmark::State& state)
{
    const int rounds = std::max(1, qEnvironmentVariableIntValue("OVX_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("OVX_BENCH_ROUNDS")
                                       : 5);
    if (!QFileInfo(program()).isExecutable()) {
        state.SkipWithError("no program to start (build the orlavex target, or set OVX_BENCH_PROGRAM)");
        return;
    }
    const int counts[] = {0, 200, 1000};
    for (int c : counts)
        start_folder(c);
    // Per folder (-1: the floor), every run's figures.
    QMap<int, std::vector<StartRun>> runs;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            runs[-1].push_back(start_once(QString()));
            for (int c : counts)
                runs[c].push_back(start_once(start_folder(c)));
        }
    }
    std::printf("\n%-8s %26s %26s %26s %22s\n", "cards", "cpu to window ms", "wall to window ms",
                "cpu to cards listed ms", "peak MB");
    for (auto it = runs.cbegin(); it != runs.cend(); ++it) {
        std::vector<double> cpu, wall, loaded, peak;
        int failed = 0;
        for (const StartRun& r : it.value()) {
            if (!r.ok) {
                ++failed;
                continue;
            }
            cpu.push_back(r.shown_cpu_ms);
            wall.push_back(r.shown_wall_ms);
            loaded.push_back(r.loaded_cpu_ms);
            peak.push_back(r.peak_mb);
        }
        const Spread c = spread(cpu), w = spread(wall), l = spread(loaded), p = spread(peak);
        const QString name = it.key() < 0 ? QStringLiteral("floor") : QString::number(it.key());
        std::printf("%-8s %8.0f/%8.0f/%8.0f %8.0f/%8.0f/%8.0f %8.0f/%8.0f/%8.0f %6.1f/%6.1f/%6.1f%s\n",
                    qPrintable(name), c.min, c.median, c.max, w.min, w.median, w.max, l.min, l.median, l.max, p.min,
                    p.median, p.max, failed ? qPrintable(QStringLiteral("  (%1 runs without marks)").arg(failed)) : "");
        if (it.key() >= 0) {
            const std::string k = std::to_string(it.key());
            state.counters["cpu_ms_" + k] = c.median;
            state.counters["loaded_cpu_ms_" + k] = l.median;
            state.counters["peak_MB_" + k] = p.median;
        }
    }
    // The 1000-card runs against the 0-card runs of the same round.
    std::vector<double> cpu_ratio, peak_ratio;
    const std::vector<StartRun>& none = runs[0];
    const std::vector<StartRun>& many = runs[1000];
    for (size_t i = 0; i < none.size() && i < many.size(); ++i)
        if (none[i].ok && many[i].ok && none[i].shown_cpu_ms > 0 && none[i].peak_mb > 0) {
            cpu_ratio.push_back(many[i].shown_cpu_ms / none[i].shown_cpu_ms);
            peak_ratio.push_back(many[i].peak_mb / none[i].peak_mb);
        }
    const Spread cr = spread(cpu_ratio), pr = spread(peak_ratio);
    std::printf("1000/0   cpu to window %.2f/%.2f/%.2f (target <= 1.5)   peak %.2f/%.2f/%.2f (target <= 2)\n\n", cr.min,
                cr.median, cr.max, pr.min, pr.median, pr.max);
    state.counters["cpu_ratio_1000_0"] = cr.median;
    state.counters["peak_ratio_1000_0"] = pr.median;
    state.counters["rounds"] = rounds;
}
BENCHMARK(BM_ProcessStart)->Iterations(1)->Unit(benchmark::kMillisecond);

// One program folder per card count for the in-process window, made once.
QString card_folder(int cards)
{
    static QMap<int, std::shared_ptr<test::TempDir>> folders;
    auto& d = folders[cards];
    if (!d) {
        d = std::make_shared<test::TempDir>();
        test::write_card_folder(d->path(), cards);
    }
    return d->path();
}

void settle_for(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

EncoderStatus no_detection()
{
    return EncoderStatus{};
}

void BM_SwitchBlock(benchmark::State& state)
{
    set_base_dir(card_folder(200));
    HalvaneApp::seams.encoder_status = no_detection;
    HalvaneApp w;
    w.show();
    settle_for(300);
    bool final = false;
    for (auto _ : state) {
        final = !final;
        w._switch_block(final ? QStringLiteral("final") : QStringLiteral("mix"));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_SwitchBlock)->Unit(benchmark::kMicrosecond);

// ---- the UI thread from the first paint on ----

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Posts an event to the UI thread every 10 ms from a thread of its own and
// takes down when each was posted and how long it waited.
class StallProbe : public QObject {
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 62);
    struct Stamp : QEvent {
        explicit Stamp(Clock::time_point t) : QEvent(kType), at(t) {}
        Clock::time_point at;
    };
    struct Wait {
        Clock::time_point posted;
        double ms;
    };

    void start()
    {
        on_ = true;
        poster_ = std::thread([this] {
            while (on_.load()) {
                QCoreApplication::postEvent(this, new Stamp(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void stop()
    {
        on_ = false;
        if (poster_.joinable())
            poster_.join();
        QCoreApplication::sendPostedEvents(this, kType);
    }
    ~StallProbe() override { stop(); }
    std::vector<Wait> waits;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kType)
            return QObject::event(e);
        const Clock::time_point at = static_cast<Stamp*>(e)->at;
        waits.push_back({at, ms_between(at, Clock::now())});
        return true;
    }

private:
    std::atomic<bool> on_{false};
    std::thread poster_;
};

// The moment of the window's first paint.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) : w_(w) {}
    std::optional<Clock::time_point> at;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (!at && ev->type() == QEvent::Paint && obj->isWidgetType() && static_cast<QWidget*>(obj)->window() == w_)
            at = Clock::now();
        return false;
    }

private:
    QWidget* w_;
};

// In the child: the window on OVX_BENCH_PROGRAM as the program makes it; the
// figures go into OVX_BENCH_STALL_OUT as "max p99 listed t1 w1 ... t5 w5".
void BM_StallChild(benchmark::State& state)
{
    const QString out = qEnvironmentVariable("OVX_BENCH_STALL_OUT");
    const int watch_ms = qEnvironmentVariableIntValue("OVX_BENCH_STALL_MS") > 0
                             ? qEnvironmentVariableIntValue("OVX_BENCH_STALL_MS")
                             : 15000;
    for (auto _ : state) {
        set_base_dir(qEnvironmentVariable("OVX_BENCH_PROGRAM"));
        StallProbe probe;
        probe.start();
        auto w = std::make_unique<HalvaneApp>(HalvaneApp::CardLoad::after_first_paint);
        PaintWatch paint(w.get());
        qApp->installEventFilter(&paint);
        w->resize(1400, 900);
        w->show();
        AppState& st = AppAccess::state(*w);
        bench::wait_until([&] { return paint.at.has_value(); }, 60000);
        std::optional<Clock::time_point> listed;
        const int want = qEnvironmentVariableIntValue("OVX_BENCH_STALL_CARDS");
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!listed && st.startup.cards_started && st.list.items.size() >= want)
                listed = Clock::now();
        });
        look.start(5);
        bench::wait_until([] { return false; }, watch_ms);
        look.stop();
        probe.stop();
        qApp->removeEventFilter(&paint);
        std::vector<StallProbe::Wait> after;
        for (const auto& wt : probe.waits)
            if (paint.at && wt.posted >= *paint.at)
                after.push_back(wt);
        std::vector<double> ms;
        for (const auto& wt : after)
            ms.push_back(wt.ms);
        // One block of the UI thread ends every wait posted during it at the
        // same moment: the longest wait per end is the block.
        std::vector<StallProbe::Wait> blocks;
        for (const auto& wt : after) {
            const auto end = wt.posted + std::chrono::microseconds(qint64(wt.ms * 1000));
            if (!blocks.empty() &&
                std::abs(ms_between(blocks.back().posted + std::chrono::microseconds(qint64(blocks.back().ms * 1000)),
                                    end)) < 3.0) {
                if (wt.ms > blocks.back().ms)
                    blocks.back() = wt;
                continue;
            }
            blocks.push_back(wt);
        }
        std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
        after = blocks;
        std::sort(ms.begin(), ms.end());
        const double p99 = ms.empty() ? -1 : ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * 0.99))];
        QByteArray line = QByteArray::number(ms.empty() ? -1 : ms.back()) + ' ' + QByteArray::number(p99) + ' ' +
                          QByteArray::number(listed && paint.at ? ms_between(*paint.at, *listed) : -1);
        for (std::size_t i = 0; i < 5 && i < after.size(); ++i)
            line += ' ' + QByteArray::number(ms_between(*paint.at, after[i].posted), 'f', 0) + ' ' +
                    QByteArray::number(after[i].ms, 'f', 0);
        w.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile f(out);
        if (f.open(QIODevice::WriteOnly))
            f.write(line);
    }
}
// Only the child made by BM_StartStall runs it.
const bool g_stall_child = qEnvironmentVariableIsSet("OVX_BENCH_STALL_OUT") &&
                           benchmark::RegisterBenchmark("BM_StallChild", BM_StallChild)->Iterations(1)->UseRealTime();

void BM_StartStall(benchmark::State& state)
{
    const int cards = qEnvironmentVariableIntValue("OVX_BENCH_STALL_CARDS") > 0
                          ? qEnvironmentVariableIntValue("OVX_BENCH_STALL_CARDS")
                          : 1000;
    const int rounds = qEnvironmentVariableIntValue("OVX_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("OVX_BENCH_ROUNDS")
                                                                            : 5;
    const QString folder = card_folder(cards);
    std::vector<double> maxes, p99s, listed;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            const QString out = QDir(folder).filePath(QStringLiteral("stall.txt"));
            QFile::remove(out);
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OVX_BENCH_STALL_OUT"), out);
            env.insert(QStringLiteral("OVX_BENCH_PROGRAM"), folder);
            env.insert(QStringLiteral("OVX_BENCH_STALL_CARDS"), QString::number(cards));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.setStandardOutputFile(QProcess::nullDevice());
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^BM_StallChild/")});
            if (!child.waitForFinished(300000)) {
                state.SkipWithError("a start did not end");
                return;
            }
            QFile f(out);
            if (!f.open(QIODevice::ReadOnly)) {
                state.SkipWithError("a start gave no figures");
                return;
            }
            const QList<QByteArray> v = f.readAll().split(' ');
            if (v.size() < 3)
                continue;
            maxes.push_back(v[0].toDouble());
            p99s.push_back(v[1].toDouble());
            listed.push_back(v[2].toDouble());
            std::fprintf(stderr, "round %d: longest wait %.0f ms, p99 %.0f ms, listed after %.0f ms; longest at", r + 1,
                         v[0].toDouble(), v[1].toDouble(), v[2].toDouble());
            for (qsizetype i = 3; i + 1 < v.size(); i += 2)
                std::fprintf(stderr, " +%s ms (%s)", v[i].constData(), v[i + 1].constData());
            std::fprintf(stderr, "\n");
        }
    }
    const Spread m = spread(maxes), p = spread(p99s), l = spread(listed);
    state.counters["stall_max_ms_min"] = m.min;
    state.counters["stall_max_ms_med"] = m.median;
    state.counters["stall_max_ms_max"] = m.max;
    state.counters["stall_p99_ms"] = p.median;
    state.counters["listed_ms"] = l.median;
    state.counters["cards"] = cards;
}
BENCHMARK(BM_StartStall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

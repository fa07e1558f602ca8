// A card's batch as the operator starts it: "▶ 运行此卡" clicked in the window
// (offscreen), until the run's history entry is written; beside it bare
// ffmpeg doing the same work with the same flags and job count. The two sides
// run in turns (window, bare, window, bare, ...), so that a machine whose speed
// drifts (other builds) weighs on both; every figure is a ratio per pair,
// printed as min / median / max.
//
// BM_WindowCopyBatch: 20 stream-copy outputs of one card (three tracks of
//   eight 1080x1920 clips of 4 s) against "ffmpeg -f concat -safe 0 -i list
//   -c copy" of the same 20 combinations (read back from the day file), 3 at
//   a time. ratio_min/med/max = window time / bare time (goal <= 1.3).
//   first_ms is the window's first batch (the card's clips already checked
//   at the start, as a card's are after its first day), later_ms the median
//   of the later ones (goal: first within 1 s of later).
//   click_max_ms / click_p99_ms: how long an event posted to the UI thread
//   every 20 ms waited for it while the batches ran, the bare runs excluded
//   (what a click waits; goal < 200 ms).
// BM_WindowCopySeries: the copy batch at 10, 40 and 160 outputs (three
//   tracks of fourteen clips), each against its bare concat copies, in turns;
//   per round a straight line through the three times of each side gives a
//   batch's fixed part (the time at 0 outputs) and its part per output:
//   fixed_s = window's fixed part - bare's (goal <= 0.5), per_output_x =
//   window's part per output / bare's (goal <= 1.05), min/med/max over the
//   rounds; medians_fixed_s and medians_per_output_x the same from the
//   lines through each size's median times; ratio_10/40/160 the time ratios
//   per size; win_fixed_s,
//   bare_fixed_s, win_ms_per_output, bare_ms_per_output the median parts;
//   click_* as below. The window's first batch (its first clips' heads
//   decoded then) comes before the rounds and is not counted.
// BM_WindowCompressBatch: "direct" with compress (a plain re-encode, no
//   variation), 20 outputs of 540x960 clips: the window's outputs per minute
//   against those of the final ffmpeg command of every output (as the joins
//   ran it, taken down by a logging stand-in for ffmpeg) run bare, 3 at a
//   time. ratio_min/med/max (goal >= 0.9). busy_win_* and busy_bare_*: the
//   share of the 3 job slots' time that ffmpeg encodes filled, per side
//   (encode time summed / 3 x the side's time): what the window's own work
//   around the encodes costs, whatever the machine's other load does to the
//   encodes' speed.
// BM_FirstBatchAfterStart: a fresh process each time (this program again,
//   running BM_StartChild alone): the window is made on a program folder
//   whose card was run before, its first batch and a second one are timed;
//   first_minus_later_ms min/med/max over the starts (goal <= 1000).
// BM_FirstBatchSoonAfterStart: the same, the window made as the program
//   makes it and its first batch clicked 1 s after the window's first paint,
//   while the start's own work (encoder check, thumbnails, rescans) may
//   still run; each start with a temporary folder of its own, so no
//   thumbnail is cached (OVX_BENCH_KEEP_TEMP=1: the shared one);
//   first_minus_later_ms (goal <= 500).
//
// BM_WindowEstimateUnderBatch: the side box "实时预估出片" while the card's
//   copy batch runs (started by its "▶ 运行此卡"); direct-mode cards, whose
//   estimate waits for the check of their clips. Each round a clip new to the
//   batch's card comes in by the run's own rescan: own_ms_min/med/max from
//   the click to that card's verdict (the estimate shown, no longer "核对中"),
//   own_in_batch the rounds whose verdict came while the batch ran. Then
//   another card whose clips were never checked (three tracks of eight new
//   540x960 clips) is selected: estimate_ms_min/med/max from the selection to
//   its verdict, in_batch as before; click_max_ms / click_p99_ms as above,
//   from the click to the last verdict of each round. select_cpu_ms_min/med/max:
//   the UI thread's CPU time for the selection of the never-opened card (its
//   editor made), which a loaded machine stretches most.
//
// Every batch benchmark also gives load_min/med/max, the machine's 1-minute
// load average before each batch (the machine is shared with whatever else
// runs), and cores, the cores given to the benchmark (taskset -c ...: the
// program, its children and the bare side alike).
//
// OVX_BENCH_PAIRS sets the pairs (default 6; the estimate's rounds, the
// series' rounds); OVX_BENCH_BUSY=n keeps n busy processes running beside the
// benchmark (the machine loaded beyond its cores); OVX_BENCH_TRACE=1 prints
// every batch's time line (its moment 0 in seconds since the epoch, the
// click, the worker's start, its status lines and outputs as its thread sent
// them, every process the program started and when it was last seen, its end,
// the end's arrival on the UI thread, the history entry) and every wait of the
// UI thread over 100 ms with its moment; OVX_BENCH_NO_DECODE_CHECK=1 makes the
// end's decode check of two outputs find nothing without decoding, to show
// what it costs.
#include "gui_bench.h"

#include "batch_bench.h"
#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "config/tools.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "history/history_store.h"
#include "platform/process.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/app/app_access.h"
#include "ui/cards/card_editors.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <time.h>

using namespace ovx;
using namespace std::chrono;

namespace {

constexpr int kOutputs = 20;
constexpr int kJobs = 3;

// OVX_BENCH_NO_DECODE_CHECK=1: the batches' end decode check finds nothing
// without decoding (to show its share of a batch's time).
bool no_decode_check()
{
    return qEnvironmentVariableIntValue("OVX_BENCH_NO_DECODE_CHECK") > 0;
}

// The 1-minute load average of the machine.
double load_1min()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : 0.0;
}

// The cores this process may run on (taskset).
int given_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

int pairs()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("OVX_BENCH_PAIRS", &ok);
    return ok && n > 0 ? n : 6;
}

// CPU time of the calling thread, ms.
double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ms_since(steady_clock::time_point t0)
{
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

// A product folder of three tracks of `per_track` copies of one clip each.
struct Footage {
    QString product;  // the card's source folder
    QString out_root;
};

// OVX_BENCH_CLIP="seconds:kbps:gop" makes the clips heavier (or lighter) than
// the 4-second ones each benchmark names, e.g. "10:10000:30" for clips as a
// phone records them (a key frame a second); the size stays the benchmark's.
struct ClipShape {
    double seconds = 4.0;
    int kbps = 0;  // 0: the benchmark's own
    int gop = 0;   // 0: the encoder's default
};

ClipShape clip_shape()
{
    ClipShape c;
    const QStringList parts = qEnvironmentVariable("OVX_BENCH_CLIP").split(QLatin1Char(':'));
    if (parts.size() == 3) {
        c.seconds = std::max(1.0, parts[0].toDouble());
        c.kbps = std::max(0, parts[1].toInt());
        c.gop = std::max(0, parts[2].toInt());
    }
    return c;
}

Footage make_footage(const QString& dir, int width, int height, int kbps, int per_track = 8)
{
    const ClipShape shape = clip_shape();
    if (shape.kbps > 0)
        kbps = shape.kbps;
    Footage f;
    f.product = QDir(dir).filePath(QStringLiteral("测速产品"));
    f.out_root = QDir(dir).filePath(QStringLiteral("成片"));
    QDir().mkpath(f.out_root);
    const char* const tracks[] = {"开头", "卖点", "结尾"};
    for (int t = 0; t < 3; ++t) {
        test::ClipSpec spec = bench::batch_clip(width, height, kbps, t * 120);
        spec.duration = shape.seconds;
        spec.gop = shape.gop;
        const QString src = test::make_clip(spec);
        const QString folder = QDir(f.product).filePath(QString::fromUtf8(tracks[t]));
        QDir().mkpath(folder);
        for (int n = 1; n <= per_track; ++n)
            QFile::copy(src, QDir(folder).filePath(QStringLiteral("%1.mp4").arg(n)));
    }
    return f;
}

// A card on `f` (its tracks come from the run's rescan unless given).
Json card_record(const QString& uid, const QString& product, const Footage& f, bool compress,
                 Json tracks = Json::array())
{
    Json card = Json::object();
    card["uid"] = u8(uid);
    card["product"] = u8(product);
    card["enabled"] = true;
    card["operator"] = "小林";
    card["count"] = kOutputs;
    card["dedup_mode"] = "direct";
    card["compress"] = compress;
    card["src_dir"] = u8(f.product);
    card["out_dir"] = u8(f.out_root);
    card["tracks"] = std::move(tracks);
    return card;
}

void write_cards(const QString& program, const Json& cards)
{
    atomic_write(QDir(program).filePath(QStringLiteral("halvane_cards.json")),
                 json_dump_bytes(cards, JsonStyle::compact()));
}

// The cards file of one card on `f`.
void write_card(const QString& program, const Footage& f, bool compress)
{
    write_cards(program, Json::array({card_record(QStringLiteral("b61c0ffee0000000000000000000cafe"),
                                                  QStringLiteral("测速产品"), f, compress)}));
}

// Posts an event to the UI thread every 20 ms from a thread of its own and
// takes down how long each waited for the UI thread: what a click waits.
class ClickProbe : public QObject {
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 61);
    struct Stamp : QEvent {
        explicit Stamp(steady_clock::time_point t) : QEvent(kType), at(t) {}
        steady_clock::time_point at;
    };

    void start()
    {
        on_ = true;
        poster_ = std::thread([this] {
            while (on_.load()) {
                QCoreApplication::postEvent(this, new Stamp(steady_clock::now()));
                std::this_thread::sleep_for(milliseconds(20));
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
    ~ClickProbe() override { stop(); }
    std::vector<double> waits;  // ms

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kType)
            return QObject::event(e);
        const double ms = ms_since(static_cast<Stamp*>(e)->at);
        waits.push_back(ms);
        // With the trace on, every long wait is told with its moment, to be
        // lined up with the batch's time line.
        if (ms > 100 && qEnvironmentVariableIntValue("OVX_BENCH_TRACE") > 0)
            std::fprintf(stderr, "UI thread busy %.0f ms until %.6f s since the epoch\n", ms,
                         duration<double>(system_clock::now().time_since_epoch()).count());
        return true;
    }

private:
    std::atomic<bool> on_{false};
    std::thread poster_;
};

// n busy processes for the benchmark's lifetime (OVX_BENCH_BUSY).
struct BusyLoad {
    std::vector<std::unique_ptr<QProcess>> procs;
    BusyLoad()
    {
        const int n = qEnvironmentVariableIntValue("OVX_BENCH_BUSY");
        for (int i = 0; i < n; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            procs.push_back(std::move(p));
        }
    }
    ~BusyLoad()
    {
        for (auto& p : procs) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
};

// A batch's time line (OVX_BENCH_TRACE): events from any thread, ms since the click.
struct Trace {
    bool on = qEnvironmentVariableIntValue("OVX_BENCH_TRACE") > 0;
    std::mutex mu;
    steady_clock::time_point t0;
    std::vector<std::pair<double, QString>> events;
    double wall0 = 0;  // t0 in seconds since the epoch, to line up with other tools' times

    void start()
    {
        std::lock_guard lk(mu);
        events.clear();
        t0 = steady_clock::now();
        wall0 = duration<double>(system_clock::now().time_since_epoch()).count();
    }
    void add(const QString& what)
    {
        if (!on)
            return;
        std::lock_guard lk(mu);
        events.emplace_back(ms_since(t0), what);
    }
    // The processes the program starts, each with the moments it was first
    // and last seen (every 10 ms).
    std::thread sampler;
    std::atomic<bool> sampling{false};
    void watch_children()
    {
        if (!on || sampling.exchange(true))
            return;
        sampler = std::thread([this] {
            const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
            QSet<QString> seen;
            QSet<QString> live;
            while (sampling.load()) {
                QStringList pids{QString::number(QCoreApplication::applicationPid())};
                for (int i = 0; i < pids.size(); ++i) {
                    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pids[i]));
                    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                        QFile c(tasks.filePath(t + QStringLiteral("/children")));
                        if (c.open(QIODevice::ReadOnly))
                            for (const QByteArray& k : c.readAll().split(' '))
                                if (!k.trimmed().isEmpty())
                                    pids << QString::fromLatin1(k.trimmed());
                    }
                    if (i == 0 || seen.contains(pids[i]))
                        continue;
                    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pids[i]));
                    if (!cmd.open(QIODevice::ReadOnly))
                        continue;
                    QStringList args;
                    for (const QByteArray& a : cmd.readAll().split('\0'))
                        args << QString::fromUtf8(a);
                    const QString program = QFileInfo(args.value(0)).fileName();
                    if (program.isEmpty() || program == self)
                        continue;  // not yet its own program: seen again at the next look
                    seen.insert(pids[i]);
                    live.insert(pids[i]);
                    add(QStringLiteral("child %1 %2 %3").arg(pids[i], program, args.mid(1, 8).join(QLatin1Char(' ')).left(140)));
                }
                for (auto it = live.begin(); it != live.end();) {
                    if (pids.contains(*it)) {
                        ++it;
                        continue;
                    }
                    add(QStringLiteral("child %1 ended").arg(*it));
                    it = live.erase(it);
                }
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
    }
    ~Trace()
    {
        sampling = false;
        if (sampler.joinable())
            sampler.join();
    }
    void print()
    {
        if (!on)
            return;
        std::lock_guard lk(mu);
        std::fprintf(stderr, "    (0 ms = %.6f s since the epoch)\n", wall0);
        for (const auto& [ms, what] : events)
            std::fprintf(stderr, "%9.1f  %s\n", ms, qPrintable(what));
        std::fprintf(stderr, "\n");
    }
};

// The window on the program folder, its one card shown and checked.
struct BatchWindow {
    std::unique_ptr<HalvaneApp> win;
    CardWidget* editor = nullptr;
    std::atomic<int> entries{0};
    steady_clock::time_point entry_at;
    Json last_entry;
    Trace trace;
    int entries_before = 0;
    steady_clock::time_point clicked_at;
    bool keep_trace = false;  // the first click's trace goes on from the start's
    int expect = kOutputs;    // the outputs a batch must make

    // soon_ms < 0: made as the tests make it, its clips checked before the
    // first click. soon_ms >= 0: made as the program makes it (cards after its
    // first paint), the first click soon_ms after the window was painted,
    // whatever the start is still doing.
    explicit BatchWindow(int soon_ms = -1)
    {
        HalvaneApp::seams = {};
        if (trace.on || no_decode_check())
            HalvaneApp::seams.make_worker = [this](Json t, long long n, QString o, mix::MixWorkerOptions opt) {
                auto* w = new mix::MixWorker(std::move(t), n, std::move(o), std::move(opt));
                if (no_decode_check()) {
                    // What the end's decode check of two outputs costs: here it finds nothing, at once.
                    mix::RunSeams seams;
                    seams.media.smoke_tests = [](const std::vector<mix::SmokeSample>&) { return std::vector<int>(); };
                    w->set_seams(std::move(seams));
                }
                trace.add(QStringLiteral("worker made"));
                QObject::connect(w, &QThread::started, w, [this] { trace.add(QStringLiteral("worker thread started")); },
                                 Qt::DirectConnection);
                QObject::connect(w, &QThread::finished, w, [this] { trace.add(QStringLiteral("worker thread ended")); },
                                 Qt::DirectConnection);
                QObject::connect(
                    w, &mix::MixWorker::status, w, [this](const QString& l) { trace.add(QStringLiteral("status ") + l); },
                    Qt::DirectConnection);
                QObject::connect(
                    w, &mix::MixWorker::progress, w,
                    [this](int d, int n) { trace.add(QStringLiteral("progress %1/%2").arg(d).arg(n)); },
                    Qt::DirectConnection);
                return w;
            };
        // The history is written as always; its moment is the batch's end.
        HalvaneApp::seams.add_history = [this](const QString& key, const Json& entry) {
            trace.add(QStringLiteral("history entry"));
            history::add_history(key, entry);
            entry_at = steady_clock::now();
            last_entry = entry;
            ++entries;
        };
        // No run box may wait for an answer: one that shows fails the batch.
        HalvaneApp::seams.run_box = [](QMessageBox& box) -> std::optional<int> {
            std::fprintf(stderr, "run box: %s\n", qPrintable(box.text()));
            return int(QMessageBox::No);
        };
        if (soon_ms >= 0) {
            win = std::make_unique<HalvaneApp>(HalvaneApp::CardLoad::after_first_paint);
            win->resize(1400, 900);
            win->show();
            AppState& st = AppAccess::state(*win);
            bench::wait_until([&] { return st.startup.painted; }, 60000);
            const auto painted = steady_clock::now();
            trace.start();
            trace.watch_children();
            trace.add(QStringLiteral("window painted"));
            bench::wait_until([&] { return !st.list.items.isEmpty(); }, 60000);
            trace.add(QStringLiteral("cards listed"));
            keep_trace = true;
            if (!st.list.items.isEmpty()) {
                win->_select_card(st.list.items.first());
                editor = qobject_cast<CardWidget*>(st.list.items.first()->editor());
            }
            bench::wait_until([&] { return ms_since(painted) >= soon_ms; }, soon_ms + 1000);
            return;
        }
        win = std::make_unique<HalvaneApp>();
        win->resize(1400, 900);
        win->show();
        AppState& st = AppAccess::state(*win);
        bench::wait_until([&] { return !st.list.items.isEmpty(); }, 30000);
        if (!st.list.items.isEmpty()) {
            win->_select_card(st.list.items.first());
            editor = qobject_cast<CardWidget*>(st.list.items.first()->editor());
        }
        // The start-up rescan and the card's clip check, as an operator who
        // opens the window and then clicks would find them.
        bench::wait_until([&] { return st.scan.rescans_applied > 0; }, 60000);
        bench::wait_until([&] { return editor && editor->_effective_tracks().second == QStringLiteral("ok"); }, 120000);
    }
    ~BatchWindow()
    {
        win.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        HalvaneApp::seams = {};
    }

    // Clicks "▶ 运行此卡" and waits for the history entry: ms, or a negative
    // figure when the batch did not end within the limit or made too few.
    double run(int limit_ms)
    {
        if (!click())
            return -1;
        return wait_end(limit_ms);
    }

    // The card's output count, set in its editor as the operator sets it.
    bool set_count(int n)
    {
        auto* spin = editor ? editor->findChild<QSpinBox*>(QStringLiteral("sp_count")) : nullptr;
        if (!spin)
            return false;
        spin->setValue(n);
        QApplication::processEvents();
        expect = n;
        return spin->value() == n;
    }

    // Clicks "▶ 运行此卡" of the run's card once it may be clicked.
    bool click()
    {
        auto* btn = editor ? editor->findChild<QPushButton*>(QStringLiteral("btn_run")) : nullptr;
        if (!btn || !bench::wait_until([&] { return btn->isEnabled(); }, 60000))
            return false;
        entries_before = entries.load();
        if (!keep_trace) {
            trace.start();
            trace.watch_children();
        }
        keep_trace = false;
        clicked_at = steady_clock::now();
        QTest::mouseClick(btn, Qt::LeftButton);
        trace.add(QStringLiteral("click handled"));
        return true;
    }

    // Waits for the history entry of the batch clicked last: as run().
    double wait_end(int limit_ms)
    {
        if (!bench::wait_until([&] { return entries.load() > entries_before; }, limit_ms))
            return -1;
        const double ms = duration<double, std::milli>(entry_at - clicked_at).count();
        trace.print();
        // Let the run's end settle (the editor unlocks) before the next side.
        bench::wait_until([&] { return !AppAccess::state(*win).run.queue.has_workers(); }, 60000);
        const Json n = last_entry.is_object() ? last_entry.value("count", Json()) : Json();
        if (!n.is_number_integer() || n.get<int>() != expect) {
            std::fprintf(stderr, "history entry: %s\n", json_dump(last_entry).c_str());
            return -2;
        }
        return ms;
    }
};

// One batch from the window with the probe posting beside it; what the
// clicks waited goes to `clicks`. The batch's time as BatchWindow::run gives it.
double watched_run(BatchWindow& w, ClickProbe& probe, int limit_ms, std::vector<double>& clicks)
{
    probe.start();
    const double ms = w.run(limit_ms);
    probe.stop();
    clicks.insert(clicks.end(), probe.waits.begin(), probe.waits.end());
    probe.waits.clear();
    return ms;
}

// The combinations a batch recorded in the day file after byte `from`.
std::vector<QStringList> combos_since(qint64 from)
{
    std::vector<QStringList> out;
    QFile f(mix::combo_history().day_path());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const Json rec = Json::parse(line.toStdString(), nullptr, false);
        if (!rec.is_object() || !rec.contains("c") || !rec["c"].is_array())
            continue;
        QStringList clips;
        for (const Json& c : rec["c"])
            if (c.is_array() && !c.empty() && c[0].is_string())
                clips << QString::fromStdString(c[0].get<std::string>());
        out.push_back(clips);
    }
    return out;
}

qint64 day_file_size()
{
    return QFileInfo(mix::combo_history().day_path()).size();
}

struct Spread {
    double min = 0, med = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void put_spread(benchmark::State& state, const char* name, const std::vector<double>& v)
{
    const Spread s = spread(v);
    state.counters[std::string(name) + "_min"] = s.min;
    state.counters[std::string(name) + "_med"] = s.med;
    state.counters[std::string(name) + "_max"] = s.max;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void BM_WindowCopyBatch(benchmark::State& state)
{
    BusyLoad busy;
    test::TempDir media;
    const Footage f = make_footage(media.path(), 1080, 1920, 4000);
    write_card(base_dir(), f, false);
    const QString ffmpeg = platform::find_program(QStringLiteral("ffmpeg"));
    std::vector<double> ratios, later, clicks, loads;
    double first = 0, bare_total = 0;
    for (auto _ : state) {
        BatchWindow w;
        ClickProbe probe;
        for (int i = 0; i <= pairs(); ++i) {
            const qint64 mark = day_file_size();
            loads.push_back(load_1min());
            const double win_ms = watched_run(w, probe, 600000, clicks);
            if (win_ms < 0) {
                state.SkipWithError("the window's batch failed or fell short");
                return;
            }
            const std::vector<QStringList> combos = combos_since(mark);
            const QString bare = media.file(QStringLiteral("bare_%1").arg(i));
            const double bare_ms = bench::bare_concat_copy(ffmpeg, combos, bare, kJobs);
            if (bare_ms <= 0 || combos.size() != std::size_t(kOutputs)) {
                state.SkipWithError("the bare runs failed");
                return;
            }
            QDir(bare).removeRecursively();
            if (i == 0) {
                first = win_ms;  // the first batch of this window; not a pair
                continue;
            }
            later.push_back(win_ms);
            bare_total += bare_ms;
            ratios.push_back(win_ms / bare_ms);
            std::fprintf(stderr, "pair %d: window %.0f ms, bare %.0f ms, ratio %.3f\n", i, win_ms, bare_ms,
                         win_ms / bare_ms);
        }
    }
    put_spread(state, "ratio", ratios);
    state.counters["first_ms"] = first;
    state.counters["later_ms"] = spread(later).med;
    state.counters["bare_ms"] = ratios.empty() ? 0 : bare_total / double(ratios.size());
    state.counters["click_p99_ms"] = percentile(clicks, 0.99);
    state.counters["click_max_ms"] = percentile(clicks, 1.0);
    put_spread(state, "load", loads);
    state.counters["cores"] = given_cores();
}
BENCHMARK(BM_WindowCopyBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A straight line t = fixed + per * n through points (n, t), least squares.
struct Line {
    double fixed = 0, per = 0;
};

Line fit_line(const std::vector<std::pair<double, double>>& pts)
{
    double sn = 0, st = 0, snn = 0, snt = 0;
    for (const auto& [n, t] : pts) {
        sn += n;
        st += t;
        snn += n * n;
        snt += n * t;
    }
    const double k = double(pts.size());
    const double d = k * snn - sn * sn;
    if (pts.size() < 2 || d == 0)
        return {};
    const double per = (k * snt - sn * st) / d;
    return {(st - per * sn) / k, per};
}

void BM_WindowCopySeries(benchmark::State& state)
{
    static constexpr int kSizes[] = {10, 40, 160};
    BusyLoad busy;
    test::TempDir media;
    // Fourteen clips a track: 2,744 combinations, enough for every round's
    // 210 new ones.
    const Footage f = make_footage(media.path(), 1080, 1920, 4000, 14);
    write_card(base_dir(), f, false);
    const QString ffmpeg = platform::find_program(QStringLiteral("ffmpeg"));
    std::map<int, std::vector<double>> ratios, win_s, bare_s;
    std::vector<double> fixed_s, per_x, prog_fixed, bare_fixed, prog_per, bare_per, loads, clicks;
    for (auto _ : state) {
        BatchWindow w;
        // The window's first batch (its first clip heads decoded): not a pair.
        if (!w.set_count(kSizes[0]) || w.run(600000) < 0) {
            state.SkipWithError("the window's first batch failed or fell short");
            return;
        }
        ClickProbe probe;
        for (int r = 0; r < pairs(); ++r) {
            std::vector<std::pair<double, double>> prog_pts, bare_pts;
            for (const int n : kSizes) {
                loads.push_back(load_1min());
                if (!w.set_count(n)) {
                    state.SkipWithError("the card's count could not be set");
                    return;
                }
                const qint64 mark = day_file_size();
                const double win_ms = watched_run(w, probe, 1800000, clicks);
                if (win_ms < 0) {
                    state.SkipWithError("the window's batch failed or fell short");
                    return;
                }
                const std::vector<QStringList> combos = combos_since(mark);
                const QString bare = media.file(QStringLiteral("bare_%1_%2").arg(r).arg(n));
                const double bare_ms = bench::bare_concat_copy(ffmpeg, combos, bare, kJobs);
                QDir(bare).removeRecursively();
                if (bare_ms <= 0 || combos.size() != std::size_t(n)) {
                    state.SkipWithError("the bare runs failed");
                    return;
                }
                ratios[n].push_back(win_ms / bare_ms);
                win_s[n].push_back(win_ms / 1000.0);
                bare_s[n].push_back(bare_ms / 1000.0);
                prog_pts.emplace_back(n, win_ms / 1000.0);
                bare_pts.emplace_back(n, bare_ms / 1000.0);
                std::fprintf(stderr, "round %d, %d outputs: window %.0f ms, bare %.0f ms, ratio %.3f\n", r + 1, n,
                             win_ms, bare_ms, win_ms / bare_ms);
            }
            const Line p = fit_line(prog_pts), b = fit_line(bare_pts);
            prog_fixed.push_back(p.fixed);
            bare_fixed.push_back(b.fixed);
            prog_per.push_back(p.per * 1000.0);
            bare_per.push_back(b.per * 1000.0);
            fixed_s.push_back(p.fixed - b.fixed);
            per_x.push_back(b.per > 0 ? p.per / b.per : 0.0);
            std::fprintf(stderr, "round %d fit: window %.3f s + %.1f ms/output, bare %.3f s + %.1f ms/output\n", r + 1,
                         p.fixed, p.per * 1000.0, b.fixed, b.per * 1000.0);
        }
    }
    for (const auto& [n, v] : ratios)
        put_spread(state, ("ratio_" + std::to_string(n)).c_str(), v);
    put_spread(state, "fixed_s", fixed_s);
    put_spread(state, "per_output_x", per_x);
    // The line through each size's median time: less swayed by one slow round.
    std::vector<std::pair<double, double>> win_med, bare_med;
    for (const auto& [n, v] : win_s)
        win_med.emplace_back(n, spread(v).med);
    for (const auto& [n, v] : bare_s)
        bare_med.emplace_back(n, spread(v).med);
    const Line wm = fit_line(win_med), bm = fit_line(bare_med);
    state.counters["medians_fixed_s"] = wm.fixed - bm.fixed;
    state.counters["medians_per_output_x"] = bm.per > 0 ? wm.per / bm.per : 0.0;
    state.counters["win_fixed_s"] = spread(prog_fixed).med;
    state.counters["bare_fixed_s"] = spread(bare_fixed).med;
    state.counters["win_ms_per_output"] = spread(prog_per).med;
    state.counters["bare_ms_per_output"] = spread(bare_per).med;
    state.counters["click_p99_ms"] = percentile(clicks, 0.99);
    state.counters["click_max_ms"] = percentile(clicks, 1.0);
    put_spread(state, "load", loads);
    state.counters["cores"] = given_cores();
}
BENCHMARK(BM_WindowCopySeries)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WindowCompressBatch(benchmark::State& state)
{
    BusyLoad busy;
    test::TempDir media;
    const Footage f = make_footage(media.path(), 540, 960, 1500);
    write_card(base_dir(), f, true);
    const bench::LoggingFfmpeg tool(media.file(QStringLiteral("tool")));
    std::vector<double> ratios, busy_win, busy_bare, loads, clicks;
    for (auto _ : state) {
        qputenv("VELMOR_HOME", tool.home.toUtf8());
        reset_tool_location_for_tests();
        BatchWindow w;
        ClickProbe probe;
        for (int i = 0; i < pairs(); ++i) {
            tool.clear();
            loads.push_back(load_1min());
            const double win_ms = watched_run(w, probe, 1800000, clicks);
            if (win_ms < 0) {
                state.SkipWithError("the window's batch failed or fell short");
                break;
            }
            const QString bare = media.file(QStringLiteral("bare_%1").arg(i));
            QDir().mkpath(bare);
            double win_encode_ms = 0, bare_encode_ms = 0;
            long long win_encodes = 0;
            const std::vector<QStringList> cmds = tool.final_commands(bare, &win_encode_ms, &win_encodes);
            const auto t0 = steady_clock::now();
            if (cmds.size() != std::size_t(kOutputs) ||
                !bench::run_parallel(tool.ffmpeg, cmds, kJobs, &bare_encode_ms)) {
                state.SkipWithError("the bare runs failed");
                break;
            }
            const double bare_ms = ms_since(t0);
            QDir(bare).removeRecursively();
            // Outputs per minute, both sides making kOutputs.
            ratios.push_back(bare_ms / win_ms);
            busy_win.push_back(win_encode_ms / (kJobs * win_ms));
            busy_bare.push_back(bare_encode_ms / (kJobs * bare_ms));
            std::fprintf(stderr,
                         "pair %d: window %.0f ms, bare %.0f ms, ratio %.3f; slots busy: window %.3f (%lld encodes), "
                         "bare %.3f\n",
                         i + 1, win_ms, bare_ms, bare_ms / win_ms, busy_win.back(), win_encodes, busy_bare.back());
        }
        qunsetenv("VELMOR_HOME");
        reset_tool_location_for_tests();
    }
    put_spread(state, "ratio", ratios);
    put_spread(state, "busy_win", busy_win);
    put_spread(state, "busy_bare", busy_bare);
    state.counters["click_p99_ms"] = percentile(clicks, 0.99);
    state.counters["click_max_ms"] = percentile(clicks, 1.0);
    put_spread(state, "load", loads);
    state.counters["cores"] = given_cores();
}
BENCHMARK(BM_WindowCompressBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- the estimate of another card while a batch runs ----

// A product of three tracks of eight clips never seen before: copies of one
// clip per track under new names, so that no probe or signature is cached.
Footage fresh_footage(const QString& dir, const QString& product, const QStringList& sources)
{
    Footage f;
    f.product = QDir(dir).filePath(product);
    f.out_root = QDir(dir).filePath(QStringLiteral("成片"));
    const char* const tracks[] = {"开头", "卖点", "结尾"};
    for (int t = 0; t < 3; ++t) {
        const QString folder = QDir(f.product).filePath(QString::fromUtf8(tracks[t]));
        QDir().mkpath(folder);
        for (int n = 1; n <= 8; ++n)
            QFile::copy(sources[t], QDir(folder).filePath(QStringLiteral("%1_%2.mp4").arg(product).arg(n)));
    }
    return f;
}

void BM_WindowEstimateUnderBatch(benchmark::State& state)
{
    BusyLoad busy;
    test::TempDir media;
    const Footage f = make_footage(media.path(), 1080, 1920, 4000);
    QStringList sources;
    for (int t = 0; t < 3; ++t)
        sources << test::make_clip(bench::batch_clip(540, 960, 1500, 40 + t * 100));
    // The batch's card first (the window opens on it), with its tracks, so
    // that its check at the start covers its clips; then one card per round.
    Json cards = Json::array({card_record(QStringLiteral("b61c0ffee0000000000000000000cafe"),
                                          QStringLiteral("测速产品"), f, false, mix::scan_product_tracks(f.product))});
    const int rounds = pairs();
    for (int i = 0; i < rounds; ++i) {
        const QString product = QStringLiteral("核对产品%1").arg(i + 1);
        const Footage g = fresh_footage(media.path(), product, sources);
        cards.push_back(card_record(QStringLiteral("e5c0ffee00000000000000000000%1").arg(i, 4, 10, QLatin1Char('0')),
                                    product, g, false, mix::scan_product_tracks(g.product)));
    }
    write_cards(base_dir(), cards);
    std::vector<double> times, own_times, clicks, select_cpu;
    int in_batch = 0, own_in_batch = 0;
    for (auto _ : state) {
        BatchWindow w;
        AppState& st = AppAccess::state(*w.win);
        auto* avail = w.win->findChild<QLabel*>(QStringLiteral("lbl_est_avail"));
        auto* banner = w.win->findChild<QLabel*>(QStringLiteral("lbl_est_banner"));
        if (!w.editor || !avail || !banner || st.list.items.size() != rounds + 1) {
            state.SkipWithError("the window did not show the cards");
            return;
        }
        CardListItem* const run_item = st.list.items.first();
        auto verdict_for = [&](CardListItem* item) {
            return item->editor() && st.list.selected_card == item->editor() && !banner->isHidden() &&
                   avail->text() != QStringLiteral("核对中");
        };
        // An operator at the window: no idle scan checks a card's clips ahead
        // of its selection.
        QTimer touch;
        QObject::connect(&touch, &QTimer::timeout,
                         [&] { st.cards.user_touch_at = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; });
        touch.start(5000);
        ClickProbe probe;
        for (int i = 0; i < rounds; ++i) {
            // The batch's own card: a clip new to its folder, which the run's
            // rescan brings in.
            const QString fresh = QDir(f.product).filePath(QStringLiteral("开头/新%1.mp4").arg(i + 1));
            QFile::copy(sources[0], fresh);
            // Its verdict counts once the check it shows has seen that clip.
            auto own_verdict = [&] {
                const Json seen = editors::same_result(run_item->editor());
                return verdict_for(run_item) && seen.is_object() && seen.contains("ok_clips") &&
                       seen["ok_clips"].is_object() && seen["ok_clips"].contains(u8(fresh));
            };
            w.win->_select_card(run_item);
            probe.start();
            if (!w.click() || !bench::wait_until([&] { return st.run.queue.has_workers(); }, 600000)) {
                state.SkipWithError("the batch did not start");
                return;
            }
            // Its estimate, from the click; a round's batch long over is
            // given 60 s more before the figure is left out.
            bench::wait_until([&] { return own_verdict() || !st.run.queue.has_workers(); }, 1800000);
            const bool own_during = st.run.queue.has_workers();
            if (own_verdict() || bench::wait_until(own_verdict, 60000)) {
                own_times.push_back(ms_since(w.clicked_at));
                own_in_batch += own_during ? 1 : 0;
            }
            // Another card, never checked, selected while the batch runs.
            CardListItem* item = st.list.items.at(i + 1);
            const auto t0 = steady_clock::now();
            const double cpu0 = thread_cpu_ms();
            w.win->_select_card(item);
            select_cpu.push_back(thread_cpu_ms() - cpu0);
            const bool shown = bench::wait_until([&] { return verdict_for(item); }, 1800000);
            const double ms = ms_since(t0);
            const bool during = st.run.queue.has_workers();
            probe.stop();
            clicks.insert(clicks.end(), probe.waits.begin(), probe.waits.end());
            probe.waits.clear();
            if (!shown) {
                state.SkipWithError("the estimate gave no verdict within 30 minutes");
                return;
            }
            times.push_back(ms);
            in_batch += during ? 1 : 0;
            std::fprintf(stderr, "round %d: own card %s, selected card's verdict after %.0f ms (%s)\n", i + 1,
                         own_times.size() > std::size_t(i) ? qPrintable(QStringLiteral("%1 ms").arg(own_times.back(), 0, 'f', 0))
                                                           : "no verdict in its batch",
                         ms, during ? "batch running" : "batch over");
            if (w.wait_end(1800000) < 0) {
                state.SkipWithError("the window's batch failed or fell short");
                return;
            }
        }
    }
    put_spread(state, "estimate_ms", times);
    state.counters["in_batch"] = in_batch;
    put_spread(state, "own_ms", own_times);
    put_spread(state, "select_cpu_ms", select_cpu);
    state.counters["own_in_batch"] = own_in_batch;
    state.counters["click_p99_ms"] = percentile(clicks, 0.99);
    state.counters["click_max_ms"] = percentile(clicks, 1.0);
}
BENCHMARK(BM_WindowEstimateUnderBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- the first batch after a start ----

// In the child: the window on the program folder OVX_BENCH_PROGRAM (its card
// run before), a first and a second batch; "<first ms> <second ms>" goes into
// the file OVX_BENCH_CHILD_OUT.
void BM_StartChild(benchmark::State& state)
{
    const QString out = qEnvironmentVariable("OVX_BENCH_CHILD_OUT");
    const QString program = qEnvironmentVariable("OVX_BENCH_PROGRAM");
    bool soon_given = false;
    const int soon = qEnvironmentVariableIntValue("OVX_BENCH_CLICK_SOON_MS", &soon_given);
    for (auto _ : state) {
        const QString previous = base_dir();
        set_base_dir(program);
        double first = 0, second = 0;
        {
            BatchWindow w(soon_given ? soon : -1);
            first = w.run(600000);
            second = w.run(600000);
        }
        set_base_dir(previous);
        QFile f(out);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray::number(first) + ' ' + QByteArray::number(second));
    }
}
// Only the child made by BM_FirstBatchAfterStart runs it.
const bool g_child = qEnvironmentVariableIsSet("OVX_BENCH_CHILD_OUT") &&
                     benchmark::RegisterBenchmark("BM_StartChild", BM_StartChild)->Iterations(1)->UseRealTime();

// The first and second batch of fresh processes; soon_ms as for BatchWindow.
void first_batch_after_start(benchmark::State& state, int soon_ms)
{
    BusyLoad busy;
    test::TempDir media;
    test::TempDir program;
    const Footage f = make_footage(media.path(), 1080, 1920, 4000);
    write_card(program.path(), f, false);
    auto start_once = [&](double* first, double* second) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString out = media.file(QStringLiteral("child.txt"));
        QFile::remove(out);
        env.insert(QStringLiteral("OVX_BENCH_CHILD_OUT"), out);
        env.insert(QStringLiteral("OVX_BENCH_PROGRAM"), program.path());
        // A temporary folder of its own per start: no thumbnail of an earlier
        // start is there, as on a start after new footage came in.
        std::unique_ptr<test::TempDir> temp;
        if (soon_ms >= 0) {
            env.insert(QStringLiteral("OVX_BENCH_CLICK_SOON_MS"), QString::number(soon_ms));
            if (qEnvironmentVariable("OVX_BENCH_KEEP_TEMP") != QLatin1String("1")) {
                temp = std::make_unique<test::TempDir>();
                env.insert(QStringLiteral("TMPDIR"), temp->path());
            }
        }
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--benchmark_filter=^BM_StartChild/"), QStringLiteral("--benchmark_format=json")});
        if (!child.waitForFinished(1800000))
            return false;
        QFile r(out);
        if (!r.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> v = r.readAll().split(' ');
        if (v.size() != 2)
            return false;
        *first = v[0].toDouble();
        *second = v[1].toDouble();
        return *first > 0 && *second > 0;
    };
    std::vector<double> diffs, firsts, seconds;
    for (auto _ : state) {
        double a = 0, b = 0;
        // The card's first start checks its clips and fills its caches: an
        // operator's card after its first day.
        if (!start_once(&a, &b)) {
            state.SkipWithError("the first start failed");
            break;
        }
        for (int i = 0; i < pairs(); ++i) {
            if (!start_once(&a, &b)) {
                state.SkipWithError("a start failed");
                break;
            }
            firsts.push_back(a);
            seconds.push_back(b);
            diffs.push_back(a - b);
        }
    }
    put_spread(state, "first_minus_later_ms", diffs);
    state.counters["first_ms"] = spread(firsts).med;
    state.counters["later_ms"] = spread(seconds).med;
}

void BM_FirstBatchAfterStart(benchmark::State& state)
{
    first_batch_after_start(state, -1);
}
BENCHMARK(BM_FirstBatchAfterStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FirstBatchSoonAfterStart(benchmark::State& state)
{
    first_batch_after_start(state, 1000);
}
BENCHMARK(BM_FirstBatchSoonAfterStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

const bool g_steps = bench::set_gui_bench_steps({.before_app = [] { qputenv("OVX_NO_CLOSE_PROMPT", "1"); }});


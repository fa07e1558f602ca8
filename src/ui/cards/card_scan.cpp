// The background compatibility scan of a card's clips: which clips meet the
// card's standard and which can be joined by stream copy. At most two editors
// analyse at once through the window's two scan slots; the analysis runs on a
// daemon thread of its own with copies taken at the start (tracks, signature
// cache, standard, fingerprints, copy rule), so the thread never touches the
// editor or its card. Progress and the one result come back through a job the
// UI thread polls every 150 ms; the updated signature cache is put into the
// card on the UI thread, before the cards are saved. An editor that goes while
// its scan runs asks the scan to stop: no further clip is probed, and the
// thread ends instead of running on with nobody to hand its result to.
#include "ui/cards/card_widget.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/model/track.h"
#include "ui/common/theme.h"
#include "session/card_decisions.h"

#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <cmath>
#include <mutex>

namespace ovx {

// One scan's hand-over, shared by the scan thread and the editor. The thread
// writes progress into the two counters and puts exactly one record; the
// editor polls without waiting. When the editor is gone the thread holds the
// last reference and its record goes nowhere.
struct ParamScanJob {
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> handed{false};  // the record is in place (release / acquire)
    std::atomic<bool> failed{false};  // the thread could not put its record
    std::atomic<bool> stop{false};    // the editor went: probe no further clip
    Json record;                      // written once before `handed`
    std::optional<Json> cache;        // the analysis's updated signature cache

    void put(Json r, std::optional<Json> c = std::nullopt)
    {
        try {
            record = std::move(r);
            cache = std::move(c);
            handed.store(true, std::memory_order_release);
        } catch (...) {
            failed.store(true, std::memory_order_release);
        }
    }
};

ScanJobHold::~ScanJobHold()
{
    if (job)
        job->stop.store(true, std::memory_order_relaxed);
}

ScanSlotHold::~ScanSlotHold()
{
    // The editor goes while its scan runs: the slot goes back, or every later
    // scan would queue behind a scan that never ends.
    release(nullptr);
}

void ScanSlotHold::release(QObject* editor)
{
    CardHost* host = owner;
    owner = nullptr;
    // A host being torn down has cleared `owner` first (CardWidget::forget_host).
    if (host)
        quietly([&] { host->scan_slot_release(editor); });
}

namespace {

// "Type: message" of an error, the type without its namespaces.
QString error_record_text(std::exception_ptr e)
{
    QString t = exception_text(e);
    const int colon = t.indexOf(QStringLiteral(": "));
    const int ns = colon < 0 ? -1 : t.left(colon).lastIndexOf(QStringLiteral("::"));
    if (ns >= 0)
        t = t.mid(ns + 2);
    return t;
}

// Clip entries of the enabled tracks, every entry counted.
long long enabled_clip_entries(const Json& tracks)
{
    long long n = 0;
    if (tracks.is_array())
        for (const Json& t : tracks)
            if (model::TrackView(t).enabled()) {
                const Json& clips = member(t, "clips");
                if (clips.is_array())
                    n += qsizetype(clips.size());
            }
    return n;
}

}  // namespace

// ---- request ---------------------------------------------------------------------

void CardWidget::_start_param_scan()
{
    if (usage_.param_scanning)
        return;
    // A gone source folder with none of the first three clips in reach: the
    // card cannot be checked until the operator fixes its paths.
    bool unreachable = false;
    quietly([&] {
        const QString src = textform::strip(view().src_dir());
        if (src.isEmpty() || QFileInfo(src).isDir())
            return;
        QStringList first;
        const Json& tracks = view().tracks_value();
        if (tracks.is_array())
            for (const Json& t : tracks) {
                for (const QString& c : model::TrackView(t).clips()) {
                    first << c;
                    if (first.size() == 3)
                        break;
                }
                if (first.size() == 3)
                    break;
            }
        unreachable = std::none_of(first.begin(), first.end(), [](const QString& p) { return QFileInfo::exists(p); });
    });
    if (unreachable) {
        quietly([this] {
            lbl_same_cnt->setText(QStringLiteral("素材路径找不到"));
            lbl_same_cnt->setStyleSheet(_chip_qss(th("text_dim")));
            lbl_same_cnt->setToolTip(QStringLiteral("源目录或素材文件不在了（换盘符 / 挪了文件夹 / 网络盘没连）。\n"
                                                    "确认路径后点「重扫轨道」。"));
            lbl_same_cnt->show();
        });
        return;
    }
    CardHost* host = host_;
    if (host) {
        bool granted = true;
        quietly([&] { granted = host->scan_slot_acquire(this); });
        if (!granted) {
            quietly([this] {
                lbl_same_cnt->setText(QStringLiteral("排队检查…"));
                lbl_same_cnt->setStyleSheet(_chip_qss(th("text_dim")));
            });
            return;
        }
    }
    _start_param_scan_now();
}

void CardWidget::check_clips_if_uncovered()
{
    // The card's estimate waits for a scan that covers its clips. After the
    // window's own rescans and runs none would come before the card is
    // selected again: the idle scans hold back while anything runs.
    if (usage_.param_scanning)
        return;
    bool uncovered = false;
    quietly([&] { uncovered = _effective_tracks().second != QLatin1String("ok"); });
    if (uncovered)
        _start_param_scan();
}

// ---- start -----------------------------------------------------------------------

void CardWidget::_start_param_scan_now()
{
    CardHost* host = host_;
    if (usage_.param_scanning) {
        // Started by another request while it waited: the slot taken for
        // this turn is not needed.
        if (host)
            quietly([&] { host->scan_slot_drop(); });
        return;
    }
    usage_.param_scanning = true;
    usage_.slot.owner = host;
    quietly([this] {
        lbl_same_cnt->setText(QStringLiteral("检查中…"));
        lbl_same_cnt->setStyleSheet(_chip_qss(th("orange")));
    });
    auto job = std::make_shared<ParamScanJob>();
    usage_.scan_job.job = job;

    // Everything the thread uses, taken now on the UI thread.
    Json& d = data();
    Json cache = model::CardEdit(d).param_cache();
    const Json& tracks_v = model::CardView(d).tracks_value();
    Json tracks = json_truthy(tracks_v) ? tracks_v : Json::array();
    std::optional<long long> previous;
    quietly([&] {
        const Json& t = member(usage_.same_result, "total");
        if (!t.is_null())
            previous = int_of(t);
    });
    Json target = _std_target();
    Json ref_fps = _load_ref_fps();
    bool copy_strict = false;
    quietly([&] { copy_strict = _only_same_params(); });
    auto analyze = seams.analyze ? seams.analyze
                                 : std::function<dedup::CardAnalysisRun(const Json&, Json, const dedup::AnalyzeOptions&)>(
                                       [](const Json& t, Json c, const dedup::AnalyzeOptions& o) {
                                           return dedup::analyze_card_params(t, std::move(c), o);
                                       });
    const bool with_window = host != nullptr;

    auto work = [job, tracks = std::move(tracks), cache = std::move(cache), previous, target = std::move(target),
                 ref_fps = std::move(ref_fps), copy_strict, analyze = std::move(analyze), with_window]() mutable {
        // An unchanged card: the same number of clips and a cache that still
        // covers every one of them. Only asked inside the window.
        if (with_window) {
            bool unchanged = false;
            quietly([&] {
                unchanged = previous && *previous != 0 && *previous == enabled_clip_entries(tracks) &&
                            cache_covered(tracks, cache);
            });
            if (unchanged) {
                job->put(Json{{"_nochange", true}});
                return;
            }
        }
        try {
            dedup::AnalyzeOptions opt;
            opt.on_progress = [job](int done, int total) {
                job->done.store(done, std::memory_order_relaxed);
                job->total.store(total, std::memory_order_relaxed);
            };
            opt.should_stop = [job] { return job->stop.load(std::memory_order_relaxed); };
            opt.ref_fps = ref_fps;
            opt.target = target;
            opt.copy_strict = copy_strict;
            dedup::CardAnalysisRun run = analyze(tracks, std::move(cache), opt);
            Json r = json_truthy(run.result) ? std::move(run.result) : Json::object();
            job->put(std::move(r), run.cache.is_object() ? std::optional<Json>(std::move(run.cache)) : std::nullopt);
        } catch (...) {
            job->put(Json{{"error", u8(error_record_text(std::current_exception()))}});
        }
    };
    if (!start_thread(QStringLiteral("ovx-param-scan"), true, std::move(work))) {
        // No thread: nothing runs, so the editor is no longer scanning and its
        // slot goes back at once.
        usage_.param_scanning = false;
        usage_.scan_job.job.reset();
        usage_.slot.release(this);
        quietly([this] { _recount_same_chip(); });
        return;
    }
    try {
        if (!usage_.scan_timer) {
            usage_.scan_timer = new QTimer(this);
            usage_.scan_timer->setInterval(150);
            connect(usage_.scan_timer, &QTimer::timeout, this,
                    guarded_slot("_poll_param_scan", [this] { _poll_param_scan(); }));
        }
        usage_.scan_timer->start();
    } catch (const std::exception&) {
        usage_.param_scanning = false;
        usage_.slot.release(this);
    }
}

// ---- poll ------------------------------------------------------------------------

void CardWidget::_poll_param_scan()
{
    const std::shared_ptr<ParamScanJob> job = usage_.scan_job.job;
    if (!job) {
        quietly([this] { usage_.scan_timer->stop(); });
        return;
    }
    const bool failed = job->failed.load(std::memory_order_acquire);
    if (!failed && !job->handed.load(std::memory_order_acquire)) {
        quietly([&] {
            const int total = job->total.load(std::memory_order_relaxed);
            const int done = job->done.load(std::memory_order_relaxed);
            if (total == 0)
                return;
            const double pct = std::trunc(double(done) * 100.0 / double(total));
            lbl_same_cnt->setText(QStringLiteral("检查中 %1%").arg(int(std::clamp(pct, 0.0, 100.0))));
        });
        return;
    }
    quietly([this] { usage_.scan_timer->stop(); });
    usage_.scan_job.job.reset();
    if (failed) {
        // The thread could not hand its record over: the scan ends without one.
        usage_.param_scanning = false;
        usage_.slot.release(this);
        quietly([this] { _recount_same_chip(); });
        return;
    }
    Json r = std::move(job->record);
    if (r.is_object() && json_truthy(member(r, "_nochange"))) {
        usage_.param_scanning = false;
        quietly([this] { _recount_same_chip(); });
        usage_.slot.release(this);
        return;
    }
    // The analysis's signature cache joins the card before anything saves it.
    if (job->cache)
        edit().set_param_cache(std::move(*job->cache));
    _on_param_scan_done(r);
}

// ---- result ----------------------------------------------------------------------

void CardWidget::_on_param_scan_done(const Json& r)
{
    usage_.param_scanning = false;
    quietly([this] { usage_.last_scan_ts = now(); });
    usage_.slot.release(this);
    usage_.same_result = json_truthy(r) ? r : Json::object();
    const Json& err = member(r, "error");
    if (r.is_object() && json_truthy(err)) {
        quietly([this] {
            lbl_same_cnt->setText(QStringLiteral("扫描失败"));
            lbl_same_cnt->setStyleSheet(_chip_qss(th("orange")));
            lbl_same_cnt->show();
        });
        quietly([&] {
            refresh_status(QStringLiteral("素材参数扫描失败：%1").arg(textform::cp_left(str_of(err), 120)),
                           QStringLiteral("#e08a5a"));
        });
        return;
    }
    quietly([this] {
        if (CardHost* h = host_)
            h->save_cards();
    });
    quietly([this] { _recount_same_chip(); });
    // Widgets made since construction (rebuilt rows, the parameter area)
    // swallow their tool tips too; each gets the eater once.
    quietly([this] {
        for (QWidget* w : findChildren<QWidget*>())
            quietly([&] {
                if (!keeps_tip(w))
                    w->setToolTip(QString());
                if (!w->property("_eat_tip2").isValid()) {
                    w->setProperty("_eat_tip2", QVariant::fromValue<QObject*>(_eat_tip_filter));
                    w->installEventFilter(_eat_tip_filter);
                }
            });
    });
    quietly([this] { _refresh_used(); });
    quietly([this] { _refresh_est(); });
}

void CardWidget::face_adopt_scan(const Json& tracks)
{
    // The clips the scan brought in are checked when the last check does not
    // cover them.
    if (tracks.is_array() && !tracks.empty() && rescan_auto(tracks))
        quietly([this] { check_clips_if_uncovered(); });
}

}  // namespace ovx

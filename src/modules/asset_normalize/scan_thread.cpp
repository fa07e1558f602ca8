/*
 * Measures one path against a target on its own thread and converts nothing. run() lists the
 * footage, probes it through a pool and sorts each result into ok, bad, land or unreadable, then
 * emits counted, stats and done in that order; a std::exception on the way leads straight to done
 * with its text. The stop flag is shared with the probe tasks through a shared_ptr, because the
 * pool is not waited for and tasks can outlive this object. A stopped scan still emits the figures
 * it has so far.
 */
#include "modules/asset_normalize/scan_thread.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/core/completion_pool.h"
#include "engine/normalize/clip_info.h"
#include "engine/normalize/collect.h"
#include "engine/normalize/tools.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/live_runs.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace ovx::asset_normalize {

// The key must be spelled as run() builds it, stored width and height around a multiplication
// sign, as in 1080×1920. A size not met gives 0.
int ScanStats::size_count(const QString& key) const
{
    for (const auto& [k, n] : sizes)
        if (k == key)
            return n;
    return 0;
}

void ScanStats::add_off(const QString& name, const QStringList& why)
{
    // Keeps the first OFF_KEPT entries and only counts the rest, so off.size() + off_more is the
    // number of entries reported: three past the cap leave off_more at 3.
    if (off.size() < OFF_KEPT)
        off.append({name, why});
    else
        ++off_more;
}

ScanTh::ScanTh(QString path_, Json target_, Json ref_avcc_, ProbeFn probe_fn, QObject* parent)
    : QThread(parent),
      path(std::move(path_)),
      target(std::move(target_)),
      ref_avcc(std::move(ref_avcc_)),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      probe_(std::move(probe_fn))
{
    // ScanStats travels in a signal from the scan's thread; Qt can queue it to a receiver on
    // another thread only when the type is registered.
    qRegisterMetaType<ScanStats>("ovx::asset_normalize::ScanStats");
    if (!probe_)
        probe_ = [](const QString& p, const std::function<bool()>& stop) { return asset_normalize::probe(p, false, true, stop); };
}

ScanTh::~ScanTh()
{
    // The scan leaves at its next probe result; it never waits for the rest.
    if (isRunning()) {
        stop();
        wait();
    }
}

void ScanTh::stop()
{
    // Nothing is killed or waited for here: a probe under way learns of the stop through the
    // function it was given.
    stop_->store(true);
}

void ScanTh::run()
{
    run_guarded(QStringLiteral("ScanTh.run"), [this] {
        ThreadScope scope(QStringLiteral("ScanTh"), true);
        const LiveRun live([this] { stop(); });
        try {
            const normalize::Footage found = normalize::collect_footage({path});
            const QStringList& files = found.clips;
            const int left_out = int(found.left_out.size());
            // Files left out count too, so 10 clips and 2 left out announce 12, the same total
            // that stats and done carry.
            Q_EMIT counted(path, int(files.size()) + left_out);
            ScanStats st;
            st.total = int(files.size()) + left_out;
            // What a card never takes as footage, and the page cannot bring
            // to the standard, is named with why.
            for (const core::LeftOut& l : found.left_out) {
                ++st.unreadable;
                // Line breaks in a file name become a visible arrow, so that the name stays on one
                // line.
                st.add_off(QFileInfo(l.path).fileName().replace(QLatin1Char('\n'), QStringLiteral("↵")).replace(QLatin1Char('\r'), QStringLiteral("↵")),
                           {l.why});
            }
            if (!files.isEmpty() || left_out > 0) {
                using Info = std::optional<ClipInfo>;
                QHash<QString, int> ready_fps;  // fingerprint -> clips that pass with it
                QList<QPair<QString, QString>> ready;  // (file name, fingerprint) of those clips
                core::CompletionPool<Info> pool(normalize::_scan_workers(), QStringLiteral("ScanTh-probe"));
                // The tasks hold what they need themselves: the pool is left
                // running when the scan ends, and its owner may be gone by then.
                const std::shared_ptr<std::atomic<bool>> stop_flag = stop_;
                const ProbeFn probe_fn = probe_;
                for (const QString& f : files)
                    pool.submit([f, stop_flag, probe_fn]() -> Info {
                        // Tasks still queued after a stop return at once, so the pool left behind
                        // has little more to do.
                        if (stop_flag->load())
                            return std::nullopt;
                        return probe_fn(f, [stop_flag] { return stop_flag->load(); });
                    });
                try {
                    while (auto d = pool.next()) {
                        // Leaves the remaining results unread; the total then covers more clips
                        // than the other counters.
                        if (stop_->load())
                            break;
                        if (d->cancelled)
                            continue;
                        // Results come in the order the probes end, so the index is what leads
                        // back to the file.
                        const QString& f = files[qsizetype(d->index)];
                        const QString name = QFileInfo(f).fileName();
                        // A probe that threw and one that found nothing both end up as no record,
                        // and the clip counts as unreadable.
                        const Info info = d->error ? std::nullopt : std::move(d->value).value_or(std::nullopt);
                        if (!info || is_empty(*info)) {
                            ++st.unreadable;
                            st.add_off(name, {unreadable_reason(f)});
                        } else {
                            const Json& w = member(*info, "w");
                            const Json& h = member(*info, "h");
                            // The first matching branch decides, so a clip lands in one counter: a
                            // picture in landscape format is bad, not land.
                            if (const QString nv = normalize::not_video_reason(*info); !nv.isEmpty()) {
                                ++st.bad;  // a picture is no landscape clip to turn
                                st.add_off(name, {nv});
                            } else if (normalize::shown_landscape(*info)) {
                                ++st.land;
                                // As a player shows it (a rotation tag turns the stored size).
                                const Json& rot = member(*info, "rotation");
                                // A clip stored as 1080x1920 with rotation 90 is shown as
                                // 1920x1080, so the two numbers swap in the text.
                                const bool quarter = rot == Json(90) || rot == Json(270);
                                st.add_off(name, {QStringLiteral("横屏（%1x%2）")
                                                      .arg(str_of(quarter ? h : w), str_of(quarter ? w : h))});
                            } else if (const QStringList why = copy_ready_reasons(*info, target, ref_avcc, f);
                                       why.isEmpty()) {
                                ++st.ok;
                                quietly([&] {
                                    const QString fp = str_of(member(*info, "avcc"));
                                    ++ready_fps[fp];
                                    ready.append({name, fp});
                                });
                            } else {
                                ++st.bad;
                                st.add_off(name, why);
                            }
                            // Every readable clip is tallied by its stored size, without the turn
                            // applied above. A width or height that is no integer costs the clip
                            // this tally and nothing else.
                            quietly([&] {
                                const QString key =
                                    QStringLiteral("%1×%2").arg(require_int(w, "w")).arg(require_int(h, "h"));
                                for (auto& [k, n] : st.sizes)
                                    if (k == key) {
                                        ++n;
                                        return;
                                    }
                                st.sizes.append({key, 1});
                            });
                        }
                    }
                } catch (...) {
                    // An exception does not wait for the probes still running either.
                    quietly([&] { pool.shutdown(false); });
                    throw;
                }
                quietly([&] { pool.shutdown(false); });
                // Products of two encoders do not join by copy with one
                // another: those beside the folder's commonest count as off.
                // Each is a product of the page (its fingerprint is one the
                // page recorded), which a batch leaves as it is: said so.
                if (!reference_list(ref_avcc).isEmpty() && ready_fps.size() > 1) {
                    // With three clips of fingerprint A and two of B, ok goes from 5 to 3, bad
                    // grows by 2, and both B clips are listed by name.
                    int most = 0;
                    QString common;
                    // Only a higher count replaces the current choice, so in a tie the fingerprint
                    // whose clip finished probing first wins.
                    for (const auto& [nm, fp] : ready)
                        if (ready_fps.value(fp) > most) {
                            most = ready_fps.value(fp);
                            common = fp;
                        }
                    st.bad += st.ok - most;
                    st.ok = most;
                    for (const auto& [name, fp] : ready)
                        if (fp != common)
                            st.add_off(name, {QStringLiteral("SPS/PPS（与文件夹里多数成品不同）"), OWN_PRODUCT_KEPT_TEXT});
                }
                Q_EMIT stats(path, st);
            }
            // Read at the very end, so a stop that comes after the last result is still reported
            // as stopped.
            const QString err = stop_->load() ? QStringLiteral("__stopped__") : QString();
            // The third value is every clip counted as not ready; in a scan that ran to its end it
            // equals the total less ok.
            Q_EMIT done(path, st.total, st.bad + st.land + st.unreadable, err);
        } catch (const std::exception& e) {
            Q_EMIT done(path, 0, 0, QString::fromUtf8(e.what()));
        }
    });
}

}  // namespace ovx::asset_normalize

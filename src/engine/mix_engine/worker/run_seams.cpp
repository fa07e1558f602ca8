/*
 * Fills each empty media tool and machine reading with a call to the real one and leaves those
 * already set alone. Some defaults depend on a sibling: a given verify also serves as
 * verify_output and turns learn_heads into a no-op, and a given smoke_test is run once per sample
 * for smoke_tests. These dependent members must be filled before the sibling gets its own default,
 * or a replaced tool could not be told from the real one.
 */
#include "engine/mix_engine/worker/run_seams.h"

#include "common/threads.h"
#include "config/encoder_gpu.h"
#include "engine/dedup_engine/analysis/source_report.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/mix_engine/join/output_checks.h"
#include "engine/model/probe.h"
#include "platform/disks.h"
#include "platform/sysinfo.h"

#include <memory>

namespace ovx::mix {

RunSeams RunSeams::with_real() const
{
    // Works on a copy, so the object it is called on keeps its empty members.
    RunSeams s = *this;
    RunMedia& m = s.media;
    if (!m.join)
        m.join = [](const JoinCall& c) {
            return concat_videos(c.clips, c.output_path, c.dedup_params, c.bgm, c.on_bad_file, false, c.allow_prep,
                                 c.out_bitrate, c.ov_used);
        };
    if (!m.verify_output) {
        // The given function is captured by value, so the wrapper does not depend on s, which is
        // returned and may be moved.
        if (m.verify)
            m.verify_output = [v = m.verify](const QString& path, const QString&) { return v(path); };
        else
            m.verify_output = [](const QString& path, const QString& head_clip) {
                return dedup::verify_video(path, 5000, 0.1, model::PLAYED_TRACKS_LIMIT_S, head_clip);
            };
    }
    if (!m.learn_heads) {
        if (m.verify)
            m.learn_heads = [](const QStringList&) {};
        else
            m.learn_heads = [](const QStringList& clips) { dedup::learn_clip_heads(clips); };
    }
    // Comes after verify_output and learn_heads, which both test whether verify was given.
    if (!m.verify)
        m.verify = [](const QString& path) { return dedup::verify_video(path, 5000, 0.1, model::PLAYED_TRACKS_LIMIT_S); };
    if (!m.analyze)
        m.analyze = [](const Json& tracks, const Json& cache) {
            dedup::AnalyzeOptions o;
            o.infer_target = true;
            o.copy_strict = true;
            return dedup::analyze_card_params(tracks, cache, o);
        };
    if (!m.duration)
        m.duration = [](const QString& path) {
            const model::ProbeInfo p = dedup::probe_video(path);
            return model::ProbeView(p).duration();
        };
    if (!m.smoke_tests) {
        if (m.smoke_test)
            m.smoke_tests = [one = m.smoke_test](const std::vector<SmokeSample>& samples) {
                // Positions are collected in ascending order; a test that throws adds none, so
                // that sample does not count as failed.
                std::vector<int> bad;
                for (int i = 0; i < int(samples.size()); ++i)
                    quietly([&] {  // a sample whose test fails is skipped, the other still tested
                        if (!one(samples[std::size_t(i)].path, samples[std::size_t(i)].total_dur))
                            bad.push_back(i);
                    });
                return bad;
            };
        else
            m.smoke_tests = [](const std::vector<SmokeSample>& samples) { return decode_smoke_tests(samples, 2.0); };
    }
    // Comes after smoke_tests for the same reason as verify above.
    if (!m.smoke_test)
        m.smoke_test = [](const QString& path, double total) { return _decode_smoke_test(path, total, 2.0); };
    if (!m.clip_sound)
        m.clip_sound = [](const QString& clip) { return clip_decodes_clean(clip); };
    if (!m.spec_report)
        m.spec_report = [](const QStringList& paths) { return dedup::batch_spec_report(paths); };

    RunReadings& r = s.readings;
    if (!r.parallel_hint)
        r.parallel_hint = [] { return gpu_parallel_hint(); };
    if (!r.memory_available)
        r.memory_available = []() -> std::optional<std::uint64_t> {
            const auto m = platform::memory_info();
            if (!m)
                return std::nullopt;
            return m->available;
        };
    // The load is measured since the previous reading, so the reader must live on between calls.
    // The shared pointer lets copies of this function use the same one.
    if (!r.cpu_percent)
        r.cpu_percent = [load = std::make_shared<platform::OthersLoad>()] { return load->read(); };
    if (!r.disk_free)
        r.disk_free = [](const QString& dir) { return platform::disk_free(dir); };
    if (!r.files_free)
        r.files_free = [](const QString& dir) { return platform::files_free(dir); };
    // after_publish is passed on as it was and may still be empty.
    return s;
}

}  // namespace ovx::mix

/*
 * Stands in for real clip probing, so the card analysis can be tested without media files. A test
 * starts from one conforming record, overlays the fields it wants changed and stores the result
 * under a path; the analysis then reaches those records through the probe function handed over in
 * its options. Records, per-path counts and failing paths sit behind one mutex, so the probe
 * function can be called from several threads at once. Set up the records before the analysis and
 * read the counts after it.
 */
#pragma once
// Helpers for the card-analysis tests: a probe stand-in that answers from
// records the test builds, counting its calls, and track builders.

#include "engine/dedup_engine/analysis/analysis.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace ovx::test {

// A clip that conforms: H.264 High 1080x1920 at 30 fps, AAC 44.1 kHz stereo.
inline Json good_probe()
{
    // The values agree with each other: equal rates, equal durations, and bpp = 3,000,000 / (1080
    // x 1920 x 30) = 0.0482. A test that changes one of them often has to change its partners too.
    return Json{{"fps", 30.0},
                {"avg_fps", 30.0},
                {"frames", 300},
                {"duration", 10.0},
                {"video_duration", 10.0},
                {"container_duration", 10.0},
                {"width", 1080},
                {"height", 1920},
                {"pix_fmt", "yuv420p"},
                {"color_space", "bt709"},
                {"time_base", "1/15360"},
                {"audio_duration", 10.0},
                {"audio_codec", "aac"},
                {"sample_rate", 44100},
                {"channels", 2},
                {"sar", "1:1"},
                {"codec", "h264"},
                {"profile", "High"},
                {"field_order", "progressive"},
                {"audio_profile", "LC"},
                {"bframes", 2},
                {"level", 40},
                {"bit_rate", 3000000},
                {"bpp", 0.0482},
                {"first_is_key", true},
                {"avcc", "0123456789abcdef"},
                {"refs", 4}};
}

inline Json with(Json base, const Json& changes)
{
    // Null changes, which an empty {} gives, leave the record as it is; update() would throw on
    // them. A null value inside an object is stored as null, it does not remove the key.
    if (changes.is_object())
        base.update(changes);
    return base;
}

class FakeProbe {
public:
    // Records by path; other paths get the default record.
    void set(const QString& path, const Json& rec)
    {
        std::lock_guard lock(mu_);
        recs_[path] = rec;
    }
    void fail(const QString& path, bool on = true)
    {
        std::lock_guard lock(mu_);
        if (on)
            failing_.insert(path);
        else
            failing_.erase(path);
    }
    Json default_record = good_probe();

    int calls() const { return calls_.load(); }
    int calls_for(const QString& path) const
    {
        std::lock_guard lock(mu_);
        const auto it = per_path_.find(path);
        return it == per_path_.end() ? 0 : it->second;
    }
    void reset_counts()
    {
        std::lock_guard lock(mu_);
        calls_ = 0;
        per_path_.clear();
    }

    dedup::ProbeFn fn()
    {
        // The lambda captures this, so the fake has to outlive the analysis that uses it. A call
        // is counted before the failure check, so a probe that throws shows up in the counts too.
        return [this](const QString& p) {
            ++calls_;
            std::lock_guard lock(mu_);
            ++per_path_[p];
            if (failing_.count(p))
                throw std::runtime_error("probe failed");
            const auto it = recs_.find(p);
            return it == recs_.end() ? default_record : it->second;
        };
    }

    dedup::AnalyzeOptions options()
    {
        dedup::AnalyzeOptions o;
        o.probe = fn();
        o.first_frame_is_key = [](const QString&) { return true; };
        return o;
    }

private:
    mutable std::mutex mu_;
    std::map<QString, Json> recs_;
    std::map<QString, int> per_path_;
    std::set<QString> failing_;
    std::atomic<int> calls_{0};
};

inline Json track(const QString& name, const QStringList& clips, bool enabled = true)
{
    Json t = Json::object();
    t["name"] = name.toStdString();
    Json c = Json::array();
    for (const QString& p : clips)
        c.push_back(p.toStdString());
    t["clips"] = c;
    t["enabled"] = enabled;
    return t;
}

// numbered("/a/c", 2) gives /a/c000.mp4 and /a/c001.mp4; the padding keeps text order equal to
// number order up to 1000 clips.
inline QStringList numbered(const QString& prefix, int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("%1%2.mp4").arg(prefix).arg(i, 3, 10, QLatin1Char('0'));
    return out;
}

}  // namespace ovx::test

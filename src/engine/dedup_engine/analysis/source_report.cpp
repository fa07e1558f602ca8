/*
 * Measures a batch of clips by probing an evenly spread sample, then words the result as one line
 * of text. batch_spec_report gives every member of the report a starting value before it probes,
 * so a failure midway still leaves a complete report; spec_line reads those members back in a
 * brief or a full form. Bit rates stay in bits per second inside the report and are divided by
 * 1000 only for the texts.
 */
#include "engine/dedup_engine/analysis/source_report.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/core/ordered_pool.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/model/probe.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ovx::dedup {

namespace {

// An upper limit; a smaller sample asks for one thread per clip.
constexpr int REPORT_THREADS = 16;

// x // 1000 for the integers and reals a report holds.
long long kilo(const Json& v)
{
    // Floor rounds downwards for negative values too: -1 gives -1, where integer division would
    // give 0.
    if (v.is_number_integer())
        return static_cast<long long>(std::floor(double(v.get<long long>()) / 1000.0));
    return static_cast<long long>(std::floor(require_num_or0(v, "bit rate") / 1000.0));
}

}  // namespace

Json batch_spec_report(const QStringList& paths, int max_samples, const ProbeFn& probe)
{
    const long long n = paths.size();
    Json rep = Json::object();
    rep["n"] = n;
    rep["sample"] = 0;
    rep["sizes"] = Json::object();
    rep["vbr_min"] = 0;
    rep["vbr_avg"] = 0;
    rep["no_audio"] = 0;
    rep["dur_min"] = 0.0;
    rep["dur_max"] = 0.0;
    rep["bad"] = 0;
    rep["notes"] = Json::array();
    if (n == 0)
        return rep;

    try {
        QStringList sample;
        if (n > max_samples) {
            // Without this test a maximum of 0 would divide by zero below. The report then holds
            // the batch size with a sample of 0.
            if (max_samples < 1)
                return rep;
            // Spreads the picks over the whole batch instead of taking its head: 10 paths and 4
            // samples give a step of 2.5 and the positions 0, 2, 5 and 7. The cap at n - 1 keeps a
            // rounding error from reaching past the end.
            const double step = double(n) / double(max_samples);
            for (int i = 0; i < max_samples; ++i)
                sample << paths[qsizetype(std::min<long long>(static_cast<long long>(i * step), n - 1))];
        } else {
            sample = paths;
        }
        // Counts the clips chosen, including those whose probe later comes back empty.
        rep["sample"] = sample.size();

        // A given `probe` replaces probe_video. It is called from the pool's threads, so it must
        // bear several calls at once.
        auto probe_one = [&](const QString& p) { return probe ? probe(p) : probe_video(p); };
        std::vector<ProbeInfo> recs;
        recs.reserve(std::size_t(sample.size()));
        const bool pooled = core::run_ordered<ProbeInfo>(
            std::size_t(sample.size()), std::min<int>(REPORT_THREADS, int(sample.size())),
            [&](std::size_t i) { return probe_one(sample.at(qsizetype(i))); },  // at(): no detach across threads
            [&](std::size_t, ProbeInfo&& r) { recs.push_back(std::move(r)); });
        if (!pooled) {
            // Once every pooled probe has ended, the whole sample again, one by one.
            recs.clear();
            for (const QString& p : sample)
                recs.push_back(probe_one(p));
        }

        Json sizes = Json::object();
        std::vector<long long> brs;
        std::vector<double> durs;
        long long no_audio = 0;
        for (const ProbeInfo& r : recs) {
            // A clip without a record is left out of all figures, so it does not count as one
            // without sound either.
            if (is_empty(r))
                continue;
            const long long w = require_int_or0(member(r, "width"), "width");
            const long long h = require_int_or0(member(r, "height"), "height");
            if (w != 0 && h != 0) {
                const std::string k = u8(QStringLiteral("%1x%2").arg(w).arg(h));
                sizes[k] = sizes.value(k, 0) + 1;
            }
            const long long br = require_int_or0(member(r, "bit_rate"), "bit_rate");
            // An unknown rate must not enter the list, or the minimum would drop to 0 and the
            // average would sink with it.
            if (br > 0)
                brs.push_back(br);
            const double d = model::ProbeView(r).length();
            if (d > 0)
                durs.push_back(d);
            if (is_empty(member(r, "audio_codec")))
                ++no_audio;
        }
        // Reached only after every record has converted. A value that throws in the loop above
        // leaves sizes, rates and lengths at their starting values.
        rep["sizes"] = sizes;
        rep["no_audio"] = no_audio;
        if (!brs.empty()) {
            long long sum = 0;
            for (long long b : brs)
                sum += b;
            rep["vbr_min"] = *std::min_element(brs.begin(), brs.end());
            // Integer division drops the fraction: 1000000 and 1000001 average to 1000000.
            rep["vbr_avg"] = sum / static_cast<long long>(brs.size());
        }
        if (!durs.empty()) {
            rep["dur_min"] = textform::round_to(*std::min_element(durs.begin(), durs.end()), 1);
            rep["dur_max"] = textform::round_to(*std::max_element(durs.begin(), durs.end()), 1);
        }

        QStringList notes;
        if (!brs.empty() && rep["vbr_min"].get<long long>() < MIN_VIDEO_BITRATE)
            notes << QStringLiteral("清晰度偏低 %1kbps（阈值 %2kbps）")
                         .arg(QString::number(kilo(rep["vbr_min"])), QString::number(MIN_VIDEO_BITRATE / 1000));
        if (no_audio > 0)
            notes << QStringLiteral("%1 条没音轨").arg(no_audio);
        if (sizes.size() > 1) {
            QStringList keys;
            for (auto it = sizes.begin(); it != sizes.end(); ++it)
                keys << qs(it.key());
            notes << QStringLiteral("分辨率不统一 %1").arg(keys.join(QLatin1Char('/')));
        }
        // Tests the length before rounding: 2.96 s is stored as a dur_min of 3.0 and still counts
        // as shorter than 3 seconds.
        if (!durs.empty() && *std::min_element(durs.begin(), durs.end()) < 3.0)
            notes << QStringLiteral("有片子短于 3 秒");
        Json jn = Json::array();
        for (const QString& t : notes)
            jn.push_back(u8(t));
        rep["notes"] = jn;
        // Counts kinds of trouble, not clips: three silent clips in a batch of mixed sizes, with
        // nothing else wrong, give 2.
        rep["bad"] = notes.size();
    } catch (...) {
        // What was measured so far stands.
    }
    return rep;
}

QString spec_line(const Json& rep, bool brief)
{
    if (is_empty(rep) || !rep.is_object() || is_empty(member(rep, "n")))
        return QString();
    try {
        const long long n = require_int_or0(member(rep, "n"), "n");
        const long long sample = require_int_or0(member(rep, "sample"), "sample");
        const Json& sz = member(rep, "sizes");
        const Json sizes = is_empty(sz) ? Json::object() : sz;
        // The line mentions sampling only when fewer clips were chosen than the batch holds; a
        // sample of 0 means that nothing was measured.
        const bool sampled = sample != 0 && sample < n;
        const Json& dur_min = member(rep, "dur_min");
        // Both ends are shown in whole seconds, so 5.2 and 14.8 read "5~15s".
        const QString dur_part = is_empty(dur_min)
                                     ? QString()
                                     : QStringLiteral("%1~%2s").arg(textform::fixed(require_num_or0(dur_min, "dur_min"), 0),
                                                                    textform::fixed(require_num_or0(member(rep, "dur_max"), "dur_max"), 0));
        const long long no_audio = require_int_or0(member(rep, "no_audio"), "no_audio");
        QStringList parts;
        if (brief) {
            if (!sizes.empty()) {
                if (sizes.size() == 1)
                    parts << qs(sizes.begin().key()).section(QLatin1Char('x'), 0, 0) + QLatin1Char('p');
                else
                    parts << QStringLiteral("⚠混尺寸");
            }
            const long long avg = kilo(member(rep, "vbr_avg"));
            const long long low = kilo(member(rep, "vbr_min"));
            // An average above 0 shows that rates were measured at all. Without that test the
            // starting minimum of 0 would raise the warning for a batch with no known rate.
            if (avg > 0 && low < MIN_VIDEO_BITRATE / 1000)
                parts << QStringLiteral("⚠ 有片子传不上去");
            if (no_audio != 0)
                parts << QStringLiteral("⚠%1条无音轨").arg(no_audio);
            if (!dur_part.isEmpty())
                parts << dur_part;
            QString line = parts.join(QStringLiteral(" · "));
            if (sampled)
                line += QStringLiteral("（抽%1）").arg(sample);
            return line;
        }
        // The mark follows from `bad`, but the number beside it is the size of the whole batch,
        // not a count of clips in trouble.
        const QString head = json_truthy(member(rep, "bad")) ? QStringLiteral("⚠ %1 条").arg(n)
                                                             : QStringLiteral("✅ %1 条").arg(n);
        if (!sizes.empty()) {
            if (sizes.size() == 1)
                parts << qs(sizes.begin().key());
            else
                parts << QStringLiteral("尺寸混%1").arg(sizes.size());
        }
        const Json& vbr_avg = member(rep, "vbr_avg");
        const Json& vbr_min = member(rep, "vbr_min");
        if (json_truthy(vbr_avg)) {
            if (vbr_min != vbr_avg) {
                // Should a report hold an average below its minimum, the minimum stands at both
                // ends, so the range never runs backwards.
                const Json& hi = require_num_or0(vbr_avg, "vbr_avg") >= require_num_or0(vbr_min, "vbr_min") ? vbr_avg : vbr_min;
                parts << QStringLiteral("%1~%2kbps").arg(QString::number(kilo(vbr_min)), QString::number(kilo(hi)));
            } else {
                parts << QStringLiteral("%1kbps").arg(kilo(vbr_avg));
            }
        }
        // The full form states the sound either way, while the brief form mentions it only when
        // some clips have none.
        parts << (no_audio != 0 ? QStringLiteral("⚠%1条无音轨").arg(no_audio) : QStringLiteral("有声"));
        if (!dur_part.isEmpty())
            parts << dur_part;
        QString line = head + QStringLiteral(" · ") + parts.join(QStringLiteral(" · "));
        if (sampled)
            line += QStringLiteral("（抽 %1 条量）").arg(sample);
        return line;
    } catch (const std::exception&) {
        // A member that does not convert gives an empty text instead of half a line.
        return QString();
    }
}

}  // namespace ovx::dedup

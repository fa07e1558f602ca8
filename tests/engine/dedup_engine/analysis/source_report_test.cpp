// The batch source report and its one-line rendering.
#include "engine/dedup_engine/analysis/source_report.h"

#include "analysis_support.h"
#include "support/output_paths.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::FakeProbe;
using ovx::test::outputs;

namespace {

// Feeds made-up probe records through a batch report and checks both the figures and the full and
// short lines rendered from them. The report picks a spread sample of the paths, calls the given
// probe on each, and gathers sizes, rates, lengths and notes; the line is then built from that
// report alone. Probes may run at the same time, so the callbacks that keep state lock a mutex.
// Hence no test here may rely on the order of the calls.
Json output_record(int w, int h, long long br, double dur, bool audio = true)
{
    return Json{{"width", w}, {"height", h}, {"bit_rate", br}, {"duration", dur}, {"audio_codec", audio ? "aac" : ""}};
}

// There is no width, height or bit rate here, so such an output adds nothing to the sizes or rates
// but still counts as having no sound.
Json fallback_record()
{
    return Json{{"fps", 25.0},        {"frames", 0},      {"duration", 0}, {"audio_duration", 0},
                {"audio_codec", ""}, {"sample_rate", 0}, {"channels", 0}};
}

}  // namespace

TEST(SpecReportTest, EmptyListProbesNothing)
{
    FakeProbe probe;
    const Json rep = batch_spec_report({}, 50, probe.fn());
    EXPECT_EQ(probe.calls(), 0);
    // The empty report still has all its keys, so a reader need not test for them; the rendered
    // line is empty.
    EXPECT_EQ(rep, (Json{{"n", 0}, {"sample", 0}, {"sizes", Json::object()}, {"vbr_min", 0}, {"vbr_avg", 0},
                         {"no_audio", 0}, {"dur_min", 0.0}, {"dur_max", 0.0}, {"bad", 0}, {"notes", Json::array()}}));
    EXPECT_EQ(spec_line(rep), "");
    EXPECT_EQ(spec_line(rep, true), "");
    EXPECT_EQ(spec_line(nullptr), "");
}

TEST(SpecReportTest, SampleSpreadsOverTheList)
{
    std::mutex mu;
    std::set<QString> seen;
    auto recording = [&](const QString& p) {
        std::lock_guard lock(mu);
        seen.insert(p);
        return output_record(1080, 1920, 2000000, 10.0);
    };
    const QStringList paths = outputs(120);
    const Json rep = batch_spec_report(paths, 50, recording);
    EXPECT_EQ(rep["n"], 120);
    EXPECT_EQ(rep["sample"], 50);
    EXPECT_EQ(seen.size(), 50u);
    // The step is 120 / 50 = 2.4 and each index is cut to a whole number: 0, 2.4, 4.8 and 7.2 give
    // 0, 2, 4 and 7, and the last is 49 x 2.4 = 117.6, so 117. Index 1 is passed over.
    for (int i : {0, 2, 4, 7, 9, 12, 115, 117})
        EXPECT_TRUE(seen.count(paths[i])) << i;
    EXPECT_FALSE(seen.count(paths[1]));

    seen.clear();
    // A list exactly as long as the limit is probed whole, with no path taken twice.
    batch_spec_report(outputs(50), 50, recording);
    EXPECT_EQ(seen.size(), 50u);
    seen.clear();
    const Json none = batch_spec_report(outputs(3), 0, recording);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(none["sample"], 0);
}

TEST(SpecReportTest, WorkedExample)
{
    // 120 outputs; the 50 sampled have 1.8 to 2.6 Mbit/s (mean 2.2) and 9.1 to 14.6 s.
    int k = 0;
    std::mutex mu;
    auto probe = [&](const QString&) {
        std::lock_guard lock(mu);
        // Numbers the calls, not the files. Whichever output comes first, the lowest, highest and
        // mean values are the same: (1.8 + 2.6 + 48 x 2.2) / 50 = 2.2 Mbit/s.
        const int i = k++;
        const long long br = i == 0 ? 1800000 : i == 1 ? 2600000 : 2200000;
        const double dur = i == 0 ? 9.1 : i == 1 ? 14.6 : 12.0;
        return output_record(1080, 1920, br, dur);
    };
    const Json rep = batch_spec_report(outputs(120), 50, probe);
    EXPECT_EQ(rep["sizes"], (Json{{"1080x1920", 50}}));
    EXPECT_EQ(rep["vbr_min"], 1800000);
    EXPECT_EQ(rep["vbr_avg"], 2200000);
    EXPECT_EQ(rep["dur_min"], 9.1);
    EXPECT_EQ(rep["dur_max"], 14.6);
    EXPECT_EQ(rep["bad"], 0);
    // The lengths 9.1 and 14.6 are shown as 9 and 15. The closing part about the sample appears
    // because 50 is fewer than 120.
    EXPECT_EQ(spec_line(rep).toStdString(), "✅ 120 条 · 1080x1920 · 1800~2200kbps · 有声 · 9~15s（抽 50 条量）");
    EXPECT_EQ(spec_line(rep, true).toStdString(), "1080p · 9~15s（抽50）");
}

TEST(SpecReportTest, Warnings)
{
    // Sizes A, B, A, C; one clip without audio; one short clip; low bit rate.
    const std::vector<Json> recs = {output_record(1080, 1920, 999999, 2.96), output_record(720, 1280, 2000000, 5.0),
                                    output_record(1080, 1920, 3000000, 6.0, false),
                                    output_record(540, 960, 2500000, 7.0)};
    const Json rep = batch_spec_report(outputs(4), 50, [&](const QString& p) {
        // Takes the record's index from the number in the file name, so each path gets the same
        // record in whatever order the probes run.
        return recs[std::size_t(p.section('/', -1).section('.', 0, 0).toInt())];
    });
    // The range runs from the lowest rate to the mean.
    EXPECT_EQ(rep["dur_min"], 3.0);
    EXPECT_EQ(rep["notes"], (Json::array({"清晰度偏低 999kbps（阈值 1000kbps）", "1 条没音轨",
                                          "分辨率不统一 1080x1920/720x1280/540x960", "有片子短于 3 秒"})));
    // This counts the notes, not the clips: three silent outputs further down make one note and a
    // count of 1.
    EXPECT_EQ(rep["bad"], 4);
    // Rates are cut to whole kbit/s, not rounded: 999999 shows as 999, and the mean 8499999 / 4 =
    // 2124999.75 shows as 2124.
    EXPECT_EQ(spec_line(rep).toStdString(), "⚠ 4 条 · 尺寸混3 · 999~2124kbps · ⚠1条无音轨 · 3~7s");
    EXPECT_EQ(spec_line(rep, true).toStdString(), "⚠混尺寸 · ⚠ 有片子传不上去 · ⚠1条无音轨 · 3~7s");

    // Exactly the minimum: no low-rate warning; one bit rate: one figure.
    const Json edge = batch_spec_report(
        outputs(1), 50, [](const QString&) { return output_record(1080, 1920, 1000000, 10.0); });
    EXPECT_EQ(edge["notes"], Json::array());
    EXPECT_EQ(spec_line(edge).toStdString(), "✅ 1 条 · 1080x1920 · 1000kbps · 有声 · 10~10s");
    EXPECT_EQ(spec_line(edge, true).toStdString(), "1080p · 10~10s");
}

TEST(SpecReportTest, UnreadableOutputs)
{
    const Json rep = batch_spec_report(outputs(3), 50, [](const QString&) { return fallback_record(); });
    EXPECT_EQ(rep["no_audio"], 3);
    EXPECT_EQ(rep["sizes"], Json::object());
    EXPECT_EQ(rep["vbr_min"], 0);
    EXPECT_EQ(rep["notes"], Json::array({"3 条没音轨"}));
    EXPECT_EQ(rep["bad"], 1);
    EXPECT_EQ(spec_line(rep).toStdString(), "⚠ 3 条 · ⚠3条无音轨");
    EXPECT_EQ(spec_line(rep, true).toStdString(), "⚠3条无音轨");

    // A size without bit rate: no bit-rate part, no bit-rate warning.
    const Json sized = batch_spec_report(outputs(2), 50, [](const QString&) {
        return Json{{"width", 720}, {"height", 1280}, {"audio_codec", "aac"}};
    });
    // With no length in the records, the line drops that part too and does not show 0~0s.
    EXPECT_EQ(spec_line(sized).toStdString(), "✅ 2 条 · 720x1280 · 有声");
    EXPECT_EQ(spec_line(sized, true).toStdString(), "720p");
}

TEST(SpecReportTest, FailedPoolProbesAgainOneByOne)
{
    std::mutex mu;
    int calls = 0;
    bool thrown = false;
    const Json rep = batch_spec_report(outputs(10), 50, [&](const QString&) {
        // The guard releases the lock when the throw below leaves the callback, so the other
        // probes can go on.
        std::lock_guard lock(mu);
        ++calls;
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("pool trouble");
        }
        return output_record(1080, 1920, 2000000, 10.0);
    });
    // Exactly 10, so results from the failed pass are not added to those of the second one.
    EXPECT_EQ(rep["sizes"], (Json{{"1080x1920", 10}}));
    // One failed call and a full second pass of 10 make at least 11; calls that ran beside the
    // failed one can raise that.
    EXPECT_GE(calls, 11);

    // A sequential failure too: the record as far as it got.
    const Json partial = batch_spec_report(outputs(4), 50, [](const QString&) -> Json {
        throw std::runtime_error("always");
    });
    // The exception does not reach the caller, and the counts known before probing are still
    // filled in.
    EXPECT_EQ(partial["n"], 4);
    EXPECT_EQ(partial["sample"], 4);
    EXPECT_EQ(partial["sizes"], Json::object());
}

TEST(SpecLineTest, RoundingTiesToEven)
{
    // Both lengths lie halfway: 12.5 goes to the even 12 and 13.5 to the even 14. Rounding halves
    // up would print 13~14s.
    Json rep{{"n", 2},          {"sample", 2},       {"sizes", Json::object()}, {"vbr_min", 0}, {"vbr_avg", 0},
             {"no_audio", 0},   {"dur_min", 12.5},   {"dur_max", 13.5},         {"bad", 0},     {"notes", Json::array()}};
    EXPECT_EQ(spec_line(rep, true).toStdString(), "12~14s");
}

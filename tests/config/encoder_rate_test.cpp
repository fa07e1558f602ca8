// Rate-control arguments and the output bit rate, and one real encode that
// shows the arguments reach their target.

#include "common/values.h"
#include "config/encoder_rate.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace ovx;
using namespace ovx::test;

namespace {

TEST(AbrCodecArgs, ListsPerEncoder)
{
    // A request below 1200 is raised to 1200 before the other numbers are worked out. So 800 gives
    // 1200k, then 1200 * 1.2 = 1440k for the peak and 1200 * 2 = 2400k for the buffer.
    EXPECT_EQ(abr_codec_args("libx264", 800.0),
              (QStringList{"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-b:v", "1200k", "-minrate", "1200k",
                           "-maxrate", "1440k", "-bufsize", "2400k"}));
    EXPECT_EQ(abr_codec_args("h264_nvenc", 1500.0),
              (QStringList{"-c:v", "h264_nvenc", "-preset", "fast", "-bf", "0", "-b:v", "1500k", "-minrate", "1500k",
                           "-maxrate", "1800k", "-bufsize", "3000k"}));
    // The fraction is cut off first: 2200.7 becomes 2200, and the peak (2640) and buffer (4400)
    // follow from that whole number.
    EXPECT_EQ(abr_codec_args("h264_qsv", 2200.7),
              (QStringList{"-c:v", "h264_qsv", "-b:v", "2200k", "-minrate", "2200k", "-maxrate", "2640k", "-bufsize",
                           "4400k"}));
    EXPECT_EQ(abr_codec_args("h264_amf", 15000.0),
              (QStringList{"-c:v", "h264_amf", "-quality", "balanced", "-b:v", "15000k", "-minrate", "15000k",
                           "-maxrate", "18000k", "-bufsize", "30000k"}));
    // 1201 * 1.2 is 1441.2, which shows that the peak is cut to a whole number as well. mid(10)
    // skips the five option pairs up to and including -minrate.
    const QStringList odd = abr_codec_args("libx264", 1201.0);
    EXPECT_EQ(odd.mid(10), (QStringList{"-maxrate", "1441k", "-bufsize", "2402k"}));
    const QStringList soft = abr_codec_args("libx264", 5000.0);
    // Names are matched exactly, case included. Any name tried here gets the libx264 list, even a
    // hardware encoder such as hevc_nvenc.
    for (const char* other : {"H264_NVENC", "auto", "", "hevc_nvenc"})
        EXPECT_EQ(abr_codec_args(other, 5000.0), soft) << other;
}

TEST(AbrCodecArgs, StoredValuesAndErrors)
{
    // Index 7 is the value after -b:v in the libx264 list. Blanks around a number stored as text
    // are ignored.
    EXPECT_EQ(abr_codec_args("libx264", Json(" 3000 ")).at(7), "3000k");
    EXPECT_EQ(abr_codec_args("libx264", Json(2999.9)).at(7), "2999k");
    EXPECT_EQ(abr_codec_args("libx264", Json(-50)).at(7), "1200k");
    // A JSON number may have a fraction (2999.9 above), but text must hold a whole number, so
    // "2.5" throws.
    for (const Json& bad : {Json(nullptr), Json("2.5"), Json("abc"), Json::array()})
        EXPECT_THROW(abr_codec_args("libx264", bad), std::invalid_argument) << bad.dump();
    // NaN has to be refused explicitly: it compares false with every limit, and converting it to
    // an integer is undefined.
    EXPECT_THROW(abr_codec_args("libx264", std::nan("")), std::invalid_argument);
}

TEST(ResolveOutKbps, Table)
{
    struct Case {
        Json mode;
        Json src;
        int want;
    };
    // "src" in either case follows the source rate, held to 1500..15000: 20000 gives 15000 and 900
    // gives 1500. Numbers and whole-number text used as the mode have the same limits. Unlike
    // abr_codec_args, unusable input does not throw here but gives 1500, which is why 3500.9
    // yields 3500 while the text "3500.5" yields 1500.
    const Case cases[] = {
        {nullptr, 0, 1500},       {"", 9000, 1500},        {"small", 9000, 1500},   {"src", 0, 1500},
        {"src", nullptr, 1500},   {"SRC", 8000, 8000},     {"src", 20000, 15000},   {"src", 900, 1500},
        {"src", "8000", 8000},    {"src", "abc", 1500},    {"src", -3, 1500},       {"src", 4000.7, 4000},
        {3500, 0, 3500},          {"9000", 0, 9000},       {"20000", 0, 15000},     {3500.9, 0, 3500},
        {-5, 0, 1500},            {"abc", 0, 1500},        {"Small", 0, 1500},      {"3500.5", 0, 1500},
        {" 4000 ", 0, 4000},      {Json::array(), 0, 1500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_out_kbps(c.mode, c.src), c.want) << c.mode.dump() << " / " << c.src.dump();
}

TEST(AbrTargetKbps, Table)
{
    EXPECT_EQ(abr_target_kbps(1080, 1920), 1500);
    EXPECT_EQ(abr_target_kbps(1080, 1920, 9000, 0), 1500);
    EXPECT_EQ(abr_target_kbps(1080, 1920, 0, ""), 1500);
    // The last argument overrides the default of 1500 unless it is zero or empty. Its floor is
    // 1000, not the 1200 that abr_codec_args applies to the same 800.
    EXPECT_EQ(abr_target_kbps(1080, 1920, 0, 800), 1000);
    EXPECT_EQ(abr_target_kbps(1080, 1920, 0, 5000), 5000);
    EXPECT_EQ(abr_target_kbps(1080, 1920, 0, "6000"), 6000);
    EXPECT_THROW(abr_target_kbps(1080, 1920, 0, "fast"), std::invalid_argument);
}

// A 5-second noisy clip encoded with the libx264 arguments lands near its
// target as ffprobe measures it.
TEST(AbrCodecArgs, RealEncodeReachesTarget)
{
    TempDir dir;
    ClipSpec spec;
    spec.duration = 5.0;
    spec.audio_tracks = 0;
    // Noise that changes with every frame, kept by the low crf, is hard to compress. A plain
    // picture could need fewer bits than the target and miss it from below.
    spec.extra_args = {"-vf", "noise=alls=12:allf=t", "-crf", "12"};
    const QString src = make_clip(spec);
    ASSERT_FALSE(src.isEmpty());
    // Both rates lie within 1500..15000, so resolve_out_kbps returns them unchanged and kbps is
    // also the expected result.
    for (int kbps : {1500, 2500}) {
        SCOPED_TRACE(kbps);
        const QString out = dir.file(QStringLiteral("abr_%1.mp4").arg(kbps));
        QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-i", media_arg(src)};
        args << abr_codec_args("libx264", double(resolve_out_kbps(kbps))) << "-pix_fmt" << "yuv420p"
             << media_arg(out);
        RunSpec rs;
        rs.timeout_ms = test_limit_ms(120000);
        const RunResult r = run_tool(FFMPEG(), args, rs);
        ASSERT_TRUE(r.ok()) << r.err.toStdString();
        const auto report = json_parse(ffprobe_json(out));
        ASSERT_TRUE(report.has_value());
        // Stays 0 if the report has no video stream or no bit rate, which then fails the
        // comparison below.
        double bps = 0;
        for (const Json& s : (*report)["streams"])
            if (str_or(s, "codec_type") == "video")
                bps = qs(s.value("bit_rate", std::string("0"))).toDouble();
        // ffprobe reports bits per second. The 12% tolerance accepts 1320 to 1680 for a target of
        // 1500, and 2200 to 2800 for 2500.
        EXPECT_NEAR(bps / 1000.0, kbps, kbps * 0.12) << "measured " << bps;
    }
}

}  // namespace

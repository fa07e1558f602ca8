// The H.264 level of an output and the encoder options of one re-encode.
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/encoder_args.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::asset_normalize;

// Checks how size, frame rate, profile and bit rate become H.264 encoder options. The level is
// tested from a table first, then as the last entry of whole option lists. Lists are compared in
// full or by position, so a changed order fails too. The hardware cases put in their own encoder
// choice, one per block, and need no GPU.
TEST(PickLevel, Table)
{
    struct Case {
        Json w, h, fps;
        const char* want;
    };
    // The level follows the 16x16 blocks per second: 1440x2560 has 90 x 160 = 14400 blocks, so 30
    // fps gives 432000 and level 4.2, while 60 fps gives 864000 and 5.1. Numbers given as text
    // count; unreadable text, null or an infinite rate still yields 4.0.
    const Case cases[] = {
        {1080, 1920, 25, "4.0"},   {1080, 1920, 30, "4.0"}, {1080, 1920, 60, "4.2"}, {720, 1280, 60, "4.0"},
        {1440, 2560, 30, "4.2"},   {1440, 2560, 60, "5.1"}, {2160, 3840, 30, "5.1"}, {2160, 3840, 60, "5.1"},
        {"1080", "1920", "30", "4.0"},
        {16 * 16, 16 * 16, 960.0, "4.0"},        // exactly 245760
        {16 * 16, 16 * 16, 960.00390625, "4.2"},  // 245761
        {1920, 1088, 120, "5.1"},                 // above 983040
        {"wide", 1920, 30, "4.0"},
        {nullptr, 1920, 30, "4.0"},
        {1080, 1920, std::numeric_limits<double>::infinity(), "4.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_pick_level(c.w, c.h, c.fps), QString::fromLatin1(c.want)) << c.w << " " << c.h << " " << c.fps;
}

TEST(EncoderArgs, SoftwareList)
{
    EXPECT_EQ(_encoder_args(false),
              (QStringList{"-c:v", "libx264", "-preset", "veryfast", "-b:v", "5000k", "-minrate", "5000k", "-maxrate",
                           "5000k", "-bufsize", "5000k", "-x264-params", "nal-hrd=cbr", "-bf", "0", "-refs", "3", "-g",
                           "60", "-keyint_min", "60", "-profile:v", "main", "-level", "4.0"}));
    struct Case {
        Json profile;
        Json kbps;
        const char* want_profile;
        const char* want_rate;
    };
    // Profiles are lowercased, and main10, empty text or null becomes main. A rate of 0 or null
    // gives 5000k; fractions are cut, so 4999.9 becomes 4999k.
    const Case cases[] = {{"HIGH", 0, "high", "5000k"},   {"main10", nullptr, "main", "5000k"},
                          {"", 4999.9, "main", "4999k"},  {nullptr, 800, "main", "800k"},
                          {"Baseline", "3500", "baseline", "3500k"}};
    for (const Case& c : cases) {
        const QStringList a = _encoder_args(false, {}, c.profile, c.kbps);
        // The list is 13 option and value pairs, so index 5 holds the -b:v value, 7 the -minrate
        // value and size - 3 the profile.
        EXPECT_EQ(a.size(), 26);
        EXPECT_EQ(a[a.size() - 3], QString::fromLatin1(c.want_profile)) << c.profile;
        EXPECT_EQ(a[5], QString::fromLatin1(c.want_rate)) << c.kbps;
        EXPECT_EQ(a[7], QString::fromLatin1(c.want_rate));
    }
    EXPECT_THROW(_encoder_args(false, {}, 5), ValueError);               // a profile that is no text
    EXPECT_THROW(_encoder_args(false, {}, "main", "fast"), ValueError);  // a rate that is no number
    // Size and rate given as 0 take the standard's; a frame rate of 60 raises the level.
    EXPECT_EQ(_encoder_args(false, {}, "main", nullptr, 0, 0, 60).last(), "4.2");
}

TEST(EncoderArgs, HardwareChoices)
{
    int asked = 0;
    {
        ScopedEncoderChoice nv([&] {
            ++asked;
            return QStringLiteral("h264_nvenc");
        });
        EXPECT_EQ(_encoder_args(false).at(1), "libx264");
        EXPECT_EQ(asked, 0);  // not asked without GPU use
        EXPECT_EQ(_encoder_args(true, {}, "high", 800),
                  (QStringList{"-c:v", "h264_nvenc", "-preset", "fast", "-bf", "0", "-rc", "cbr", "-b:v", "800k", "-maxrate",
                               "800k", "-bufsize", "800k", "-g", "60", "-profile:v", "high", "-level", "4.0"}));
        EXPECT_EQ(asked, 1);
    }
    {
        ScopedEncoderChoice qsv([] { return QStringLiteral("h264_qsv"); });
        const QStringList a = _encoder_args(true, {}, "main", 800);
        // Asked for 800, this encoder gets a 1200k target, a maximum 1.2 times that and a buffer
        // twice that.
        EXPECT_EQ(a, (QStringList{"-c:v", "h264_qsv", "-b:v", "1200k", "-minrate", "1200k", "-maxrate", "1440k", "-bufsize",
                                  "2400k", "-profile:v", "main", "-level", "4.0"}));
    }
    {
        // The return type is spelled out because a body that only throws would deduce void. The
        // exception must not leave _encoder_args, which falls back to the libx264 list.
        ScopedEncoderChoice broken([]() -> QString { throw std::runtime_error("no detection"); });
        EXPECT_EQ(_encoder_args(true).size(), 26);
        EXPECT_EQ(_encoder_args(true).at(1), "libx264");
    }
}

#pragma once
// The marked footage tables' common steps: the card's standard clip with a
// flash and a beep every second and a frame clock, the re-encoding roads a
// card takes, and an output held against the clip as it played.
#include "norm_page_table.h"

#include "engine/dedup_engine/variation/default_params.h"
#include "support/av_marks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ovx::test {

inline constexpr double kEverySecond = 1.0;  // a flash and a beep every second, from 0.5 s on
inline constexpr double kTableFrame = 1.0 / 30.0;

// The card's standard with a mark every second and a key frame every `gop`
// frames (2 s: where the segment muxer cuts).
inline ClipSpec marked_table_clip(double seconds, int gop = 60)
{
    ClipSpec s = table_clip(seconds, "main");
    s.marks_every = kEverySecond;
    s.frame_clock = true;
    s.gop = gop;
    return s;
}

// A card's road and how it scales time (see the sync table of the worker).
struct CardRoad {
    const char* label;
    const char* mode;
    bool compress;
    double rate;  // the final set's fixed rate; 0: none
    int drop_step;
    bool music;
    double scale;
    int drop_frames;
    double rate_or_1() const { return rate > 0 ? rate : 1.0; }
};

// The worker's options for one batch on `road` (music from `music_dir` when it asks for it).
inline mix::MixWorkerOptions road_run(const CardRoad& road, const char* uid, const char* tag, const QString& src,
                                      const QString& music_dir = {})
{
    mix::MixWorkerOptions wo = table_run(uid, tag, src, road.compress);
    wo.dedup_mode = road.mode;
    if (road.rate > 0)
        wo.dedup_params = Json{{"final", dedup::build_params({{"rate_min", road.rate},
                                                              {"rate_max", road.rate},
                                                              {"min_step", road.drop_step},
                                                              {"max_step", road.drop_step},
                                                              {"encoder", "libx264"}})}};
    if (road.music)
        wo.bgm = Json{{"dir", u8(music_dir)}, {"volume", 0.15}, {"fade", 0.5}};
    return wo;
}

inline QString marks_text(const AvMarks& m)
{
    QStringList lags;
    for (const MarkOffset& o : mark_offsets(m, kEverySecond))
        lags << QString::number(o.lag * 1000.0, 'f', 0);
    return QStringLiteral("%1 s (picture %2 s), lag ms %3")
        .arg(m.length(), 0, 'f', 3)
        .arg(m.picture_end, 0, 'f', 3)
        .arg(lags.join('/'));
}

// An output of a copy join or a product of the page against its clip as it
// played: as long (within a frame and the sound coder's closing frame), each
// flash against its beep within a frame, nothing standing that the clip does
// not hold still. What it published, for the table.
inline QString expect_plays_as(const QString& out, const AvMarks& clip, int clip_standing)
{
    const std::optional<AvMarks> got = measure_marks(out);
    if (!got) {
        ADD_FAILURE() << out.toStdString() << " cannot be measured";
        return {};
    }
    EXPECT_NEAR(got->length(), clip.length(), kTableFrame + 1024.0 / 44100);
    const std::vector<MarkOffset> lags = mark_offsets(*got, kEverySecond);
    const std::vector<MarkOffset> want = mark_offsets(clip, kEverySecond);
    EXPECT_EQ(lags.size(), want.size()) << marks_text(*got).toStdString();
    for (std::size_t i = 0; i < std::min(lags.size(), want.size()); ++i)
        EXPECT_NEAR(lags[i].lag, want[i].lag, kTableFrame + 0.001) << "mark " << i;
    const int standing = standing_frames(out);
    EXPECT_LE(standing, clip_standing + 1) << "frames shown standing";
    return marks_text(*got) + QStringLiteral(", %1 standing").arg(standing);
}

// An output of a re-encoding road against its clip: in step as the road
// scales time, and no more frames standing than the clip holds still and the
// road's slower play repeats. What it published, for the table.
inline QString expect_road_plays(const QString& out, const CardRoad& road, const AvMarks& clip, int clip_standing)
{
    const std::optional<AvMarks> got = measure_marks(out);
    if (!got) {
        ADD_FAILURE() << out.toStdString() << " cannot be measured";
        return {};
    }
    // A sound that leads its picture by less than a frame (a coder's
    // priming the container keeps) has the road start a frame before the
    // picture: up to that frame more.
    expect_in_step(*got, {clip}, road.scale, road.drop_frames, kEverySecond, kTableFrame);
    const int standing = standing_frames(out);
    const double stretched = std::max(0.0, 1.0 - 1.0 / road.rate_or_1());
    EXPECT_LE(standing, std::ceil(clip_standing * road.rate_or_1() + got->picture_end * 30.0 * stretched) + 1)
        << "frames shown standing";
    return marks_text(*got) + QStringLiteral(", %1 standing").arg(standing);
}

}  // namespace ovx::test

#pragma once
// Batch tests with the real ffmpeg: the coding parameter set of a card's
// clips, and a run test whose encoder is the software one (no detection) from
// a fresh encoder state.

#include "config/encoder.h"
#include "run_support.h"
#include "support/clip_fixtures.h"

namespace ovx::test {

// One coding parameter set for every clip, the one the normalised clips of a
// card share (main profile, no B-frames, time base 1/30, AAC stereo): 320x568,
// a noisy picture at a constant 1500 kbit/s. `hue` only changes the picture;
// another profile makes a clip that cannot be joined with the rest.
inline ClipSpec card_clip_spec(int hue, const QString& profile = "main")
{
    ClipSpec s;
    s.width = 320;
    s.height = 568;
    s.fps = "30";
    s.duration = 1.0;
    s.profile = profile;
    s.bframes = 0;
    s.extra_args = {"-vf", QStringLiteral("noise=alls=40:allf=t+u,hue=h=%1").arg(hue), "-b:v", "1500k", "-minrate",
                    "1500k", "-maxrate", "1500k", "-bufsize", "750k", "-x264-params", "nal-hrd=cbr",
                    "-video_track_timescale", "30"};
    return s;
}

class RealMediaRunTest : public RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        _reset_encoder_choice_for_tests();
        _reset_fail_state_for_tests();
        set_force_encoder(QStringLiteral("libx264"));
    }
    void TearDown() override
    {
        set_force_encoder(std::nullopt);
        RunTest::TearDown();
    }
};

}  // namespace ovx::test

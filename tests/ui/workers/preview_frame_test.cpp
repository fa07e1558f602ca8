// The effect preview frame: its filter graph, and real renders.
#include "media_test_support.h"

#include "engine/dedup_engine/variation/default_params.h"
#include "support/clip_fixtures.h"
#include "ui/workers/media_children.h"
#include "ui/workers/preview_frame.h"

#include <QFileInfo>
#include <QImage>

using namespace ovx;
using namespace ovx::test;

namespace {

using PreviewFrameTest = MediaTest;

// Fits the picture inside 540x960 and centres it on the canvas. A 320x240 clip scales to 540x405,
// leaving 555 rows to share above and below. setsar=1 makes the pixels square.
const QString kFit = "scale=540:960:force_original_aspect_ratio=decrease,pad=540:960:(ow-iw)/2:(oh-ih)/2,setsar=1";

Json overlay(const QString& path, double alpha, const char* key_mode = nullptr)
{
    Json o{{"path", u8(path)}, {"alpha", alpha}};
    // Without a mode the key stays absent instead of null, so the graph cases also cover an
    // overlay that has no key_mode at all.
    if (key_mode)
        o["key_mode"] = key_mode;
    return o;
}

bool ffmpeg_make(const QStringList& args)
{
    const RunResult r = run_media_tool("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} << args, 60000);
    // An exit code alone would not do: a tool that never started has to count as a failure too.
    return r.started && r.code == 0;
}

}  // namespace

TEST(PreviewFrame, FilterGraphs)
{
    TempDir d;
    // This folder must really exist, since being a directory is what gets the overlay skipped. The
    // /ov/ paths are only text in the arguments and need no files.
    const QString folder = d.file("seq");
    QDir().mkpath(folder);
    const QString clip = "/clips/a.mp4";
    const QString out = "/tmp/p.jpg";
    struct Case {
        const char* name;
        Json vf;
        Json overlays;
        QStringList inputs;  // after the clip
        QString graph;
    };
    // Every setpts entry of vf is dropped, and null stands in when no filter is left. Input
    // numbers count kept overlays only: the third entry becomes [1:v] once the folder and the
    // empty path are gone. Stills ignore key_mode. Moving overlays loop endlessly through
    // -stream_loop -1, so shortest=1 is what lets the overlay end with the clip.
    const std::vector<Case> cases{
        {"no overlays", Json::array({"eq=brightness=0.1000", "setpts=PTS*1.030000", "hflip"}), Json::array(), {},
         "[0:v]" + kFit + ",eq=brightness=0.1000,hflip[vmain];[vmain]scale=540:960"},
        {"only timing", Json::array({"setpts=N/30.000000/TB", "setpts=PTS-STARTPTS"}), Json::array(), {},
         "[0:v]" + kFit + ",null[vmain];[vmain]scale=540:960"},
        {"folder skipped, numbers move up", Json::array(),
         Json::array({overlay(folder, 0.5), overlay("", 0.5), overlay("/ov/b.png", 0.065, "green")}),
         {"-i", "/ov/b.png"},
         "[0:v]" + kFit + ",null[vmain];[1:v]scale=540:960,format=rgba,colorchannelmixer=aa=0.0650[ov0];"
                          "[vmain][ov0]overlay=0:0[ovo0];[ovo0]scale=540:960"},
        {"moving overlays key as the outputs do", Json::array({"hflip"}),
         Json::array({overlay("/ov/a.WEBM", 1, "green"), overlay("/ov/c.gif", 0.25), overlay("/ov/d.mov", 0.3, "black"),
                      overlay("/ov/e.mp4", 0.3, "none")}),
         {"-stream_loop", "-1", "-i", "/ov/a.WEBM", "-stream_loop", "-1", "-i", "/ov/c.gif", "-stream_loop", "-1", "-i",
          "/ov/d.mov", "-stream_loop", "-1", "-i", "/ov/e.mp4"},
         "[0:v]" + kFit + ",hflip[vmain];"
                          "[1:v]scale=540:960,format=rgba,setpts=PTS-STARTPTS,chromakey=color=green:similarity=0.15:blend=0.1,"
                          "colorchannelmixer=aa=1.0000[ov0];[vmain][ov0]overlay=0:0:shortest=1[ovo0];"
                          "[2:v]scale=540:960,format=rgba,setpts=PTS-STARTPTS,colorchannelmixer=aa=0.2500[ov1];"
                          "[ovo0][ov1]overlay=0:0:shortest=1[ovo1];"
                          "[3:v]scale=540:960,format=rgba,setpts=PTS-STARTPTS,chromakey=color=black:similarity=0.2:blend=0.1,"
                          "colorchannelmixer=aa=0.3000[ov2];[ovo1][ov2]overlay=0:0:shortest=1[ovo2];"
                          "[4:v]scale=540:960,format=rgba,setpts=PTS-STARTPTS,colorchannelmixer=aa=0.3000[ov3];"
                          "[ovo2][ov3]overlay=0:0:shortest=1[ovo3];[ovo3]scale=540:960"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList args = _preview_args(clip, Json{{"vf", c.vf}, {"overlays", c.overlays}}, out);
        // The whole list is compared because order matters to ffmpeg: -stream_loop applies to the
        // -i that follows it.
        EXPECT_EQ(args, QStringList({"-y", "-i", clip}) << c.inputs
                            << QStringList({"-filter_complex", c.graph, "-frames:v", "1", out}));
    }
    // The overlay has a path but no alpha, and that must throw instead of falling back to a
    // default.
    EXPECT_THROW(_preview_args(clip, Json{{"vf", Json::array()}, {"overlays", Json::array({Json{{"path", "/x.png"}}})}}, out),
                 std::exception);
}

TEST(PreviewFrame, DynamicOverlayNames)
{
    // The suffix is matched without regard to case.
    for (const char* p : {"a.gif", "a.APNG", "b.webm", "c.Mov", "d.mp4"})
        EXPECT_TRUE(_dyn(p)) << p;
    // Only the last suffix counts, so a.gif.png is a still, and a bare mp4 without a dot is no
    // suffix.
    for (const char* p : {"", "a.png", "a.webp", "a.gif.png", "mp4"})
        EXPECT_FALSE(_dyn(p)) << p;
}

// A landscape clip with a picture and an animated overlay becomes one
// 540 x 960 JPEG; a clip that is missing or cannot be probed starts nothing.
TEST_F(PreviewFrameTest, RendersWithPictureAndAnimatedOverlays)
{
    TempDir d;
    ClipSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.audio_tracks = 0;
    const QString clip = make_clip(spec);
    ASSERT_FALSE(clip.isEmpty());
    // One folder per overlay, each holding a single file, leaves no choice about which file is
    // used.
    QDir().mkpath(d.file("png"));
    QDir().mkpath(d.file("gif"));
    ASSERT_TRUE(ffmpeg_make({"-f", "lavfi", "-i", "color=c=red@0.5:s=64x64,format=rgba", "-frames:v", "1", d.file("png/o.png")}));
    ASSERT_TRUE(ffmpeg_make({"-f", "lavfi", "-i", "testsrc=s=64x64:d=0.4:r=10", d.file("gif/o.gif")}));
    Json p = dedup::build_params();
    // Equal alpha_min and alpha_max leave no range to draw from.
    p["overlays"] = Json::array({Json{{"dir", u8(d.file("png"))}, {"alpha_min", 0.5}, {"alpha_max", 0.5}},
                                 Json{{"dir", u8(d.file("gif"))}, {"alpha_min", 0.8}, {"alpha_max", 0.8}}});
    // Starts empty so that any use counted during the render would show up in the comparison
    // below.
    p["_ov_used"] = Json::object();
    const QString out = d.file("preview.jpg");
    ASSERT_TRUE(_render_preview_frame(clip, p, out));
    // An unreadable file gives a null image of size 0x0, so this also proves that the JPEG
    // decodes.
    EXPECT_EQ(QImage(out).size(), QSize(540, 960));
    EXPECT_EQ(p["_ov_used"], Json::object());  // a preview counts no overlay use

    // Taken after the successful render, so that only children of the refused calls below could
    // raise it.
    const long long started = media_children_started();
    EXPECT_FALSE(_render_preview_frame(d.file("missing.mp4"), p, d.file("x.jpg")));
    EXPECT_FALSE(_render_preview_frame("", p, d.file("x.jpg")));
    {
        FakeMediaTools tools;  // an ffprobe that cannot be started
        d.write("tools-ffprobe", "");
        QFile::copy(d.file("tools-ffprobe"), tools.path() + "/ffmpeg/ffprobe");
        reset_tool_location_for_tests();
        // This file exists, unlike the missing one above, so the refusal has to come from the
        // probe.
        EXPECT_FALSE(_render_preview_frame(d.write("odd.mkv", QByteArray(2048, 'q')), p, d.file("y.jpg")));
    }
    EXPECT_EQ(media_children_started(), started);
}

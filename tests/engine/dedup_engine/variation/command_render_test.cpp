// Assembled commands run by the real ffmpeg on generated clips and overlays:
// they succeed and give the frame size, pixel format, sound format, length and
// frame count that the plan predicts. Also: every filter the graph can use is
// present in this ffmpeg.

#include "overlay_test_media.h"

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text_forms.h"
#include "config/tools.h"
#include "engine/core/ordered_pool.h"
#include "engine/core/random.h"
#include "engine/dedup_engine/variation/command.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/overlay_media.h"
#include "engine/dedup_engine/variation/variation.h"
#include "support/clip_fixtures.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::TempDir;

namespace {

constexpr double kFps = 10.0;    // output rate of the renders (small work)
constexpr double kClipSec = 0.5;  // length of each generated clip
constexpr int kFrames = 10;       // two clips at kFps

// A file of generated media kept in the build's fixture cache (each test runs
// in its own process): made once, written aside and renamed into place.
QString cached_media(const QString& rel, const QStringList& args)
{
    const QString path = test::fixture_cache_dir() + "/overlay-media-v1/" + rel;
    if (QFileInfo(path).size() > 0)
        return path;
    const QFileInfo fi(path);
    QDir().mkpath(fi.absolutePath());
    const QString tmp = fi.absolutePath() + QString("/.part-%1-").arg(QCoreApplication::applicationPid()) + fi.fileName();
    if (test::ffmpeg_make(QStringList(args) << tmp))
        test::place_fixture(tmp, path);
    return path;
}

// Overlay material and music.
struct Media {
    QString png, gif, webm, green, seq, lut, music;
    QString clip_sound, clip_silent;

    Media()
    {
        png = cached_media("logo.png", {"-f", "lavfi", "-i", "color=c=red@0.5:s=64x96,format=rgba", "-frames:v", "1"});
        gif = cached_media("spin.gif", {"-f", "lavfi", "-i", "testsrc=s=48x48:r=10:d=0.3"});
        webm = cached_media("fx.webm", {"-f", "lavfi", "-i", "testsrc=s=64x64:r=10:d=0.3,format=yuva420p", "-c:v",
                                        "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "200k"});
        green = cached_media("screen.mp4", {"-f", "lavfi", "-i", "color=c=0x00C000:s=64x64:r=10:d=0.3", "-c:v",
                                            "libx264", "-pix_fmt", "yuv420p"});
        // A picture sequence in a folder whose name holds "%" and brackets.
        for (int i = 1; i <= 5; ++i)
            seq = QFileInfo(cached_media(QString("seq 50% [a]/fr_%1.png").arg(i, 4, 10, QChar('0')),
                                         {"-f", "lavfi", "-i",
                                          QString("color=c=0x%1%1%1@0.4:s=32x32,format=rgba").arg(i * 40, 2, 16, QChar('0')),
                                          "-frames:v", "1"}))
                      .absolutePath();
        // An identity colour table, in a folder whose name needs escaping.
        lut = test::fixture_cache_dir() + "/overlay-media-v1/luts: it's, [x];y/id.cube";
        if (!QFileInfo(lut).isFile()) {
            QByteArray cube = "LUT_3D_SIZE 2\n";
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int r = 0; r < 2; ++r)
                        cube += QByteArray::number(r) + " " + QByteArray::number(g) + " " + QByteArray::number(b) + "\n";
            QDir().mkpath(QFileInfo(lut).absolutePath());
            atomic_write(lut, cube);
        }
        music = cached_media("tune.m4a", {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=0.4",
                                          "-ac", "1", "-c:a", "aac"});
        test::ClipSpec a;
        a.fps = "30";
        a.duration = kClipSec;
        clip_sound = test::make_clip(a);
        test::ClipSpec b;
        b.width = 240;
        b.height = 320;
        b.fps = "25";
        b.duration = kClipSec;
        b.audio_tracks = 0;
        clip_silent = test::make_clip(b);
    }
};

Media& media()
{
    static Media m;
    return m;
}

struct Rendered {
    bool ok = false;
    QString log;
    Json video, audio;  // ffprobe streams, null when absent
};

// Appends what the join appends after the assembled list and runs it.
Rendered render(QStringList cmd, const QString& out)
{
    cmd << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-bf" << "0" << "-c:a" << "aac" << "-b:a" << "128k"
        << "-pix_fmt" << "yuv420p" << "-avoid_negative_ts" << "make_zero" << out;
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(240000);
    rs.low_priority = false;
    const RunResult r = run_tool(cmd.first(), cmd.mid(1), rs);
    Rendered x;
    x.log = cmd.join(' ') + "\n" + QString::fromUtf8(r.err.right(3000));
    x.ok = r.ok();
    if (!x.ok)
        return x;
    const auto doc = json_parse(test::ffprobe_json(out));
    if (!doc)
        return x;
    for (const Json& s : (*doc)["streams"]) {
        if (s["codec_type"] == "video")
            x.video = s;
        if (s["codec_type"] == "audio")
            x.audio = s;
    }
    return x;
}

double num(const Json& s, const char* key)
{
    const Json& v = s.at(key);
    return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

// Frames kept by the drop step of a plan, of `total` frames.
int kept_frames(const Json& plan, int total)
{
    const long long k = plan["drop_k"].get<long long>();
    if (k < 2)
        return total;
    long long phase = 0;
    for (const Json& e : plan["vf"]) {
        const auto m = QRegularExpression("^select='mod\\(n\\+(\\d+),").match(qs(e.get<std::string>()));
        if (m.hasMatch())
            phase = m.captured(1).toLongLong();
    }
    int kept = 0;
    for (int n = 0; n < total; ++n)
        kept += (n + phase) % k != 0;
    return kept;
}

AssembleArgs join_args(double out_st, const Json& bgm = nullptr)
{
    AssembleArgs a;
    a.fps = kFps;
    a.sw = CONCAT_W;
    a.sh = CONCAT_H;
    a.n_concat = 2;
    a.bgm = bgm;
    a.out_st = out_st;
    a.probes = Json::array({Json{{"audio_codec", "aac"}, {"video_duration", kClipSec}},
                            Json{{"audio_codec", ""}, {"video_duration", kClipSec}}});
    // The clips' sound stretched to the picture's length, as the join does.
    a.af = "atempo=" + textform::fixed(2 * kClipSec / out_st, 6) + ",asetpts=PTS-STARTPTS";
    return a;
}

}  // namespace

// Everything at once: two clips (one silent, other size and rate), speed,
// frame drops, picture filters, glow, an identity colour table in an awkward
// folder, PNG/GIF/webm overlays, a keyed green clip, a picture sequence in a
// folder with "%" in its name, a mask, and mixed music.
TEST(CommandRender, FullGraphGivesThePlannedOutput)
{
    Media& m = media();
    Json p = build_params({{"rate_min", 1.1}, {"rate_max", 1.1}, {"min_step", 5}, {"max_step", 5},
                           {"den_min", 1}, {"den_max", 1}, {"grid_enable", true}, {"box_enable", true},
                           {"mosaic_enable", true}, {"glow_enable", true}});
    p["overlays"] = Json::array({
        Json{{"dir", u8(m.lut)}, {"alpha_min", 0.6}},
        Json{{"dir", u8(m.png)}, {"alpha_min", 0.5}, {"alpha_max", 0.9}, {"type", "mask"}, {"minvert", true}},
        Json{{"dir", u8(m.gif)}},
        Json{{"dir", u8(m.webm)}, {"key_mode", "auto"}},
        Json{{"dir", u8(m.green)}, {"key_mode", "auto"}},
        Json{{"dir", u8(m.seq)}, {"key_mode", "none"}},
    });
    const Json plan = build_filters(p, kFps, kFrames);
    ASSERT_EQ(plan["overlays"].size(), 5u);
    ASSERT_FALSE(plan["lut"].is_null());
    ASSERT_EQ(plan["drop_k"], 5);

    const int kept = kept_frames(plan, kFrames);
    const double planned = kept / kFps * 1.1;
    const QStringList cmd =
        _assemble_cmd({"-i", m.clip_sound, "-i", m.clip_silent}, "", plan, p, join_args(planned, Json{{"path", u8(m.music)}}));
    EXPECT_TRUE(cmd.join(' ').contains("chromakey=color=green:similarity=0.15")) << "the green clip is keyed";

    TempDir out;
    const Rendered r = render(cmd, out.file("full.mp4"));
    ASSERT_TRUE(r.ok) << r.log.toStdString();
    EXPECT_EQ(r.video["width"], 1080);
    EXPECT_EQ(r.video["height"], 1920);
    EXPECT_EQ(r.video["pix_fmt"], "yuv420p");
    EXPECT_EQ(r.audio["sample_rate"], "44100");
    EXPECT_EQ(r.audio["channels"], 2);
    EXPECT_NEAR(num(r.video, "duration"), planned, 2.0 / kFps) << r.log.toStdString();
    EXPECT_NEAR(num(r.video, "nb_frames"), std::round(kept * 1.1), 2);
    EXPECT_NEAR(num(r.audio, "duration"), planned, 0.1);
}

// Music in place of the clips' sound, cut to the planned length; no drop,
// no speed change.
TEST(CommandRender, ReplacedSoundEndsWithThePlannedLength)
{
    Media& m = media();
    Json p = build_params({{"rate_min", 1}, {"rate_max", 1}, {"min_step", 0}});
    const Json plan = build_filters(p, kFps);
    ASSERT_EQ(plan["drop_k"], 0);
    const QStringList cmd = _assemble_cmd({"-i", m.clip_sound, "-i", m.clip_silent}, "", plan, p,
                                          join_args(2 * kClipSec, Json{{"path", u8(m.music)}, {"replace", true}, {"volume", 0.5}}));
    TempDir out;
    const Rendered r = render(cmd, out.file("replace.mp4"));
    ASSERT_TRUE(r.ok) << r.log.toStdString();
    EXPECT_EQ(r.audio["sample_rate"], "44100");
    EXPECT_EQ(r.audio["channels"], 2);
    EXPECT_NEAR(num(r.audio, "duration"), 2 * kClipSec, 0.1);
    EXPECT_NEAR(num(r.video, "nb_frames"), kFrames, 1);
    EXPECT_NEAR(num(r.video, "duration"), 2 * kClipSec, 2.0 / kFps);
}

// One input without a join: the simple "-vf" form, and the graph form with an
// overlay reading [0:v]; the clip's own size is kept (only ever shrunk).
TEST(CommandRender, SingleInputForms)
{
    Media& m = media();
    Json p = build_params({{"glow_enable", false}});
    const Json plan = build_filters(p);
    TempDir out;
    AssembleArgs a;
    QStringList cmd = _assemble_cmd({"-i", m.clip_sound}, "", plan, p, a);
    ASSERT_TRUE(cmd.contains("-vf"));
    Rendered r = render(cmd, out.file("simple.mp4"));
    ASSERT_TRUE(r.ok) << r.log.toStdString();
    EXPECT_EQ(r.video["width"], 320);
    EXPECT_EQ(r.video["height"], 240);
    EXPECT_FALSE(r.audio.is_null());

    a.sw = 320;
    a.sh = 240;
    Json with_ov = plan;
    with_ov["overlays"] = Json::array({Json{{"path", u8(m.gif)}, {"alpha", 0.7}, {"key_mode", "auto"}}});
    cmd = _assemble_cmd({"-i", m.clip_silent}, "", with_ov, p, a);
    ASSERT_TRUE(cmd.contains("-filter_complex"));
    r = render(cmd, out.file("single_graph.mp4"));
    ASSERT_TRUE(r.ok) << r.log.toStdString();
    EXPECT_EQ(r.video["width"], 240);
    EXPECT_EQ(r.video["height"], 320);
    EXPECT_TRUE(r.audio.is_null());  // "0:a?" of a clip without sound
    EXPECT_NEAR(num(r.video, "duration"), kClipSec, 0.1);  // the looping GIF does not stretch it
}

// The clips keep their own loudness when music is mixed in: the mix of a
// near-silent tune measures like the clips alone.
TEST(CommandRender, MixingKeepsTheClipsLevel)
{
    Media& m = media();
    Json p = build_params({{"rate_min", 1}, {"rate_max", 1}, {"min_step", 0}, {"bri_min", 0}, {"bri_max", 0},
                           {"con_min", 0}, {"con_max", 0}, {"sat_min", 0}, {"sat_max", 0}, {"shp_max", 0}});
    const Json plan = build_filters(p, kFps);
    auto mean_volume = [&](const Json& bgm, const QString& name) {
        AssembleArgs a = join_args(2 * kClipSec, bgm);
        a.probes = nullptr;
        a.af.clear();
        TempDir out;
        const Rendered r = render(_assemble_cmd({"-i", m.clip_sound, "-i", m.clip_sound}, "", plan, p, a), out.file(name));
        EXPECT_TRUE(r.ok) << r.log.toStdString();
        RunSpec rs;
        rs.timeout_ms = ovx::test::test_limit_ms(60000);
        const RunResult v = run_tool("ffmpeg", {"-hide_banner", "-i", out.file(name), "-af", "volumedetect", "-f", "null", "-"}, rs);
        const auto mm = QRegularExpression("mean_volume: (-?[0-9.]+) dB").match(QString::fromUtf8(v.err));
        EXPECT_TRUE(mm.hasMatch()) << v.err.toStdString();
        return mm.captured(1).toDouble();
    };
    const double alone = mean_volume(nullptr, "alone.mp4");
    const double mixed = mean_volume(Json{{"path", u8(m.music)}, {"volume", 0.001}}, "mixed.mp4");
    EXPECT_NEAR(mixed, alone, 1.0) << "clips alone " << alone << " dB, with music " << mixed << " dB";
}

// Every mosaic block size the effect editor offers (2 to 60), in the output
// graph and in the preview graph: the joined 1080x1920 frame, pixelated and
// capped, must reach libx264 with even sides (blocks of 9 once gave 1080x1917).
// One test per graph and run of block sizes, each rendered four at a time.
namespace {

struct MosaicSizes {
    bool preview;
    int from, to;  // block sizes, both included
};

void PrintTo(const MosaicSizes& s, std::ostream* os)
{
    *os << (s.preview ? "preview " : "output ") << s.from << ".." << s.to;
}

std::vector<MosaicSizes> mosaic_size_runs()
{
    std::vector<MosaicSizes> runs;
    for (bool preview : {false, true})
        for (int from = 2; from <= 60; from += 5)
            runs.push_back({preview, from, std::min(from + 4, 60)});
    return runs;
}

}  // namespace

class CommandRenderMosaic : public testing::TestWithParam<MosaicSizes> {};

TEST_P(CommandRenderMosaic, EveryBlockSizeEncodes)
{
    const MosaicSizes& sizes = GetParam();
    AssembleArgs a;
    a.fps = kFps;
    a.n_concat = 1;
    a.out_st = 0.1;
    a.probes = Json::array({Json{{"audio_codec", ""}, {"video_duration", 0.1}}});
    const QStringList input{"-f", "lavfi", "-i", "testsrc=size=1080x1920:rate=10:duration=0.1"};
    std::vector<int> blocks;
    for (int m = sizes.from; m <= sizes.to; ++m)
        blocks.push_back(m);
    TempDir out;
    auto render_case = [&](std::size_t i) {
        const Json p = build_params({{"mosaic_enable", true}, {"mosaic_size", blocks[i]}, {"preview_scale", sizes.preview},
                                     {"min_step", 0}, {"rate_min", 1}, {"rate_max", 1}});
        return render(_assemble_cmd(input, "", build_filters(p, kFps), p, a), out.file(QString("mosaic%1.mp4").arg(i)));
    };
    auto check = [&](std::size_t i, const Rendered& r) {
        const int m = blocks[i];
        const std::string what = QString("blocks of %1%2").arg(m).arg(sizes.preview ? " (preview)" : "").toStdString();
        ASSERT_TRUE(r.ok) << what << "\n" << r.log.toStdString();
        const int cap_w = sizes.preview ? 540 : 1080, cap_h = sizes.preview ? 960 : 1920;
        const int w = r.video["width"].get<int>(), h = r.video["height"].get<int>();
        EXPECT_TRUE(w % 2 == 0 && h % 2 == 0) << what << ": " << w << "x" << h;
        EXPECT_LE(w, cap_w) << what;
        EXPECT_LE(h, cap_h) << what;
        // Whole blocks lose less than one block per side (scaled with the
        // picture for the preview), and one more line to reach even.
        EXPECT_GE(w * 1080 / cap_w, 1080 - m - 2) << what << ": " << w << "x" << h;
        EXPECT_GE(h * 1920 / cap_h, 1920 - m - 2) << what << ": " << w << "x" << h;
    };
    ASSERT_TRUE(core::run_ordered<Rendered>(blocks.size(), 4, render_case, check));
}

INSTANTIATE_TEST_SUITE_P(Blocks, CommandRenderMosaic, testing::ValuesIn(mosaic_size_runs()),
                         [](const testing::TestParamInfo<MosaicSizes>& i) {
                             return std::string(i.param.preview ? "Preview" : "Output") + std::to_string(i.param.from) +
                                    "To" + std::to_string(i.param.to);
                         });

// Every filter name the graphs can hold is one this ffmpeg offers.
TEST(CommandRender, EveryFilterExistsInThisFfmpeg)
{
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    const RunResult r = run_tool(FFMPEG(), {"-hide_banner", "-filters"}, rs);
    ASSERT_TRUE(r.ok());
    QSet<QString> have;
    for (const QString& line : QString::fromUtf8(r.out).split('\n')) {
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        if (w.size() >= 3 && w[2].contains("->"))
            have << w[1];
    }
    ASSERT_GT(have.size(), 100);

    Media& m = media();
    Json p = build_params({{"den_min", 1}, {"den_max", 2}, {"grid_enable", true}, {"box_enable", true},
                           {"mosaic_enable", true}, {"glow_enable", true}});
    p["overlays"] = Json::array({Json{{"dir", u8(m.lut)}}, Json{{"dir", u8(m.png)}, {"type", "mask"}, {"minvert", true}},
                                 Json{{"dir", u8(m.green)}, {"key_mode", "green"}}});
    const Json plan = build_filters(p, 30.0);
    QStringList graphs;
    for (bool replace : {false, true}) {
        AssembleArgs a = join_args(3.0, Json{{"path", "/m.mp3"}, {"replace", replace}});
        if (replace)
            a.af.clear();
        const QStringList cmd = _assemble_cmd({"-i", "a", "-i", "b"}, "", plan, p, a);
        graphs << cmd[cmd.indexOf("-filter_complex") + 1];
    }
    const QStringList plain = _assemble_cmd({"-i", "a"}, "", plan, p, AssembleArgs{.fps = {}, .sw = 8, .sh = 8, .n_concat = 1, .af = {}, .bgm = {}, .out_st = 0, .probes = {}});
    graphs << plain[plain.indexOf("-filter_complex") + 1];
    const QStringList simple = _assemble_cmd({"-i", "a"}, "", build_filters(build_params()), build_params(), {});
    graphs << simple[simple.indexOf("-vf") + 1];

    // Split chains and filters at ";" and "," outside quotes; a filter's name
    // follows its input labels and ends at "=" or at its output label.
    QSet<QString> used;
    for (const QString& g : graphs) {
        QStringList parts;
        QString cur;
        bool quoted = false;
        for (int i = 0; i < g.size(); ++i) {
            const QChar c = g[i];
            if (!quoted && c == '\\' && i + 1 < g.size()) {
                cur += c;
                cur += g[++i];
            } else if (c == '\'') {
                quoted = !quoted;
                cur += c;
            } else if (!quoted && (c == ';' || c == ',')) {
                parts << cur;
                cur.clear();
            } else {
                cur += c;
            }
        }
        parts << cur;
        for (QString f : parts) {
            f.remove(QRegularExpression("^(\\[[^\\]]*\\])+"));
            const QString name = f.section(QRegularExpression("[=\\[]"), 0, 0);
            if (!name.isEmpty())
                used << name;
        }
    }
    const QSet<QString> expected{"eq", "hqdn3d", "unsharp", "drawgrid", "drawbox", "scale", "select", "setpts", "fps",
                                 "pad", "setsar", "crop", "concat", "split", "lut3d", "blend", "format", "gblur", "curves",
                                 "chromakey", "negate", "colorchannelmixer", "overlay", "aresample", "aformat",
                                 "anullsrc", "atrim", "trim", "apad", "anull", "anullsink", "volume", "afade", "asetpts", "amix", "alimiter",
                                 "atempo"};
    EXPECT_EQ(used - expected, QSet<QString>{}) << "the parse missed a filter";
    for (const QString& f : used | expected)
        EXPECT_TRUE(have.contains(f)) << "ffmpeg lacks the filter " << f.toStdString();
}

// The argument list of one output's encode: inputs and their numbering, the
// simple form, the filter graph's chains, labels and numbers, and the calls
// that are refused.

#include "overlay_test_media.h"

#include "config/encoder.h"
#include "engine/dedup_engine/variation/command.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/overlay_media.h"

#include <QRegularExpression>
#include <QSet>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::TempDir;

namespace {

// A plan whose numeric settings are all neutral, so that what appears in a command comes from the
// arguments a test passes. The keys for the filter list and the glow switch have to be there: the
// last test removes them and expects a refusal.
Json plan_with(QStringList vf = {}, Json overlays = Json::array(), Json lut = nullptr, bool glow = false)
{
    Json vfj = Json::array();
    for (const QString& e : vf)
        vfj.push_back(u8(e));
    return Json{{"vf", vfj}, {"rate", 1.0}, {"bri", 0.0}, {"den", 0.0}, {"drop_k", 0},
                {"overlays", overlays}, {"glow_on", glow}, {"lut", lut}};
}

// The name fits the default use, but the entry doesn't say whether the overlay moves. That is
// decided from the path, so tests also pass video files and sequence folders.
Json still(const QString& path, double alpha = 0.6)
{
    return Json{{"path", u8(path)}, {"alpha", alpha}, {"key_mode", "none"}, {"minvert", false}, {"is_mask", false}};
}

QStringList clip_inputs(int n)
{
    QStringList in;
    for (int i = 0; i < n; ++i)
        in << "-i" << QString("/clips/c%1.mp4").arg(i);
    return in;
}

// Splitting at semicolons works as long as no chain holds one itself. The colour table and the
// glow do, so their test compares the whole graph through graph_of.
QStringList chains(const QStringList& cmd)
{
    const qsizetype i = cmd.indexOf("-filter_complex");
    return i < 0 ? QStringList{} : cmd[i + 1].split(';');
}

QString graph_of(const QStringList& cmd)
{
    const qsizetype i = cmd.indexOf("-filter_complex");
    return i < 0 ? QString() : cmd[i + 1];
}

// Fits a clip into 1080×1920 without distortion and centres it on a padded canvas: a 720×720 clip
// becomes 1080×1080 with (1920 - 1080) / 2 = 420 rows above and below. The join needs pictures of
// one size and pixel shape.
const QString kFit = "scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,setsar=1";
// Brings sound to one rate, sample format and channel layout, which the join needs as well.
const QString kResample = "aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo";
// A cap and not a target: min() keeps smaller pictures at their size. Even sides are needed
// because yuv420p stores colour at half the width and height.
const QString kFinal =
    "scale=w='min(iw,1080)':h='min(ih,1920)':force_original_aspect_ratio=decrease:force_divisible_by=2,format=yuv420p[fout]";

}  // namespace

// One full command with most parts in use: two clips, one of them without sound, looping music and
// a still overlay. Inputs are numbered in the order they are given, so the clips are 0 and 1, the
// music 2 and the logo 3, and the labels in the graph have to agree with that.
TEST(CommandAssembly, WorkedExample)
{
    TempDir t;
    const QString logo = t.file("logo.png");
    test::touch(logo);
    AssembleArgs a;
    a.fps = 30;
    a.sw = CONCAT_W;
    a.sh = CONCAT_H;
    a.n_concat = 2;
    a.af = "asetpts=PTS-STARTPTS";
    a.bgm = Json{{"path", "/music/song.mp3"}};
    // The output length is taken as given, not summed from the probes, which would make 9.2. With
    // a fade of 0.5 s the music's fade-out starts at 10 - 0.5 = 9.5.
    a.out_st = 10;
    // Lengths become frame counts at 30 fps: 5.0 s gives 150 and 4.2 s gives 126. The empty codec
    // marks a clip without sound; it gets silence of its own length, so the join still finds a
    // sound stream for it.
    a.probes = Json::array({Json{{"audio_codec", "aac"}, {"video_duration", 5.0}},
                            Json{{"audio_codec", ""}, {"video_duration", 4.2}}});
    const QStringList cmd =
        _assemble_cmd(clip_inputs(2), "/out/x.mp4", plan_with({"E"}, Json::array({still(logo)})), build_params(), a);

    QStringList head{FFMPEG(), "-y", "-copyts"};
    head << hwaccel_cmd() << clip_inputs(2) << "-stream_loop" << "-1" << "-i" << "/music/song.mp3" << "-i" << logo
         << "-filter_complex";
    // The graph follows this head as a single argument. It is left out of both comparisons here
    // and checked chain by chain below, which makes a mismatch readable.
    EXPECT_EQ(cmd.mid(0, head.size()), head);
    EXPECT_EQ(cmd.mid(head.size() + 1), (QStringList{"-map", "[fout]", "-map", "[aout]"}));
    const QStringList want{
        // Each clip as it plays: its picture from its start, as many frames
        // as it lasts, its sound from its start, cut where its picture ends.
        "[0:v]" + kFit + ",fps=30.000000:start_time=0:eof_action=pass,trim=end_frame=150[v0]",
        "[1:v]" + kFit + ",fps=30.000000:start_time=0:eof_action=pass,trim=end_frame=126[v1]",
        "[0:a]aresample=44100:async=1:min_hard_comp=0.001:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=0:5.000000[a0]",
        "anullsrc=r=44100:cl=stereo,atrim=0:4.200000,aformat=sample_fmts=fltp:channel_layouts=stereo[a1]",
        "[v0][a0][v1][a1]concat=n=2:v=1:a=1[cv][ca]",
        "[ca]asetpts=PTS-STARTPTS[afin]",
        "[cv]E,fps=30.000000[vmain]",
        "[3:v]scale=1080:1920,format=rgba,colorchannelmixer=aa=0.6000[ov0]",
        "[vmain][ov0]overlay=0:0[ovout0]",
        "[2:a]volume=0.150,afade=t=in:st=0:d=0.50,afade=t=out:st=9.500:d=0.50,asetpts=PTS-STARTPTS[bgm0]",
        // Mixed without halving the clips' own sound, limited like the plain joins.
        "[afin][bgm0]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
        "alimiter=limit=0.95:attack=5:release=50[aout]",
        "[ovout0]" + kFinal,
    };
    // The order of the chains is compared too, not just their presence.
    EXPECT_EQ(chains(cmd), want);
}

// Input numbers shift with what else is in the command. Three clips take 0 to 2; with music at 3
// the overlays are 4 and 5, without it 3 and 4. A wrong number would still be a valid graph but
// would lay the wrong input over the picture.
TEST(CommandAssembly, InputNumbering)
{
    TempDir t;
    // The upper-case extension checks that a moving file is recognised whatever the case of its
    // name.
    test::touch(t.file("A.MP4"));
    test::touch(t.file("a.png"));
    test::touch(t.file("seq/fr_001.png"));
    test::touch(t.file("seq/fr_002.png"));
    const Json ovs = Json::array({still(t.file("A.MP4")), still(t.file("a.png"))});
    AssembleArgs a;
    a.sw = 1080;
    a.sh = 1920;
    a.n_concat = 3;
    a.out_st = 5;
    a.bgm = Json{{"path", "/m.wav"}};
    QStringList cmd = _assemble_cmd(clip_inputs(3), "o", plan_with({}, ovs), build_params(), a);
    EXPECT_TRUE(chains(cmd).contains("[4:v]scale=1080:1920,format=rgba,setpts=PTS-STARTPTS,colorchannelmixer=aa=0.6000[ov0]"))
        << cmd.join(' ').toStdString();
    EXPECT_TRUE(chains(cmd).contains("[5:v]scale=1080:1920,format=rgba,colorchannelmixer=aa=0.6000[ov1]"));
    // A moving file loops, a still picture is read once.
    const qsizetype mp4 = cmd.indexOf(t.file("A.MP4"));
    EXPECT_EQ(cmd.mid(mp4 - 3, 3), (QStringList{"-stream_loop", "-1", "-i"}));
    const qsizetype png = cmd.indexOf(t.file("a.png"));
    // For a looped input the loop count would stand two places before the path.
    EXPECT_NE(cmd[png - 2], "-1");

    a.bgm = nullptr;
    cmd = _assemble_cmd(clip_inputs(3), "o", plan_with({}, ovs), build_params(), a);
    EXPECT_TRUE(chains(cmd).contains("[3:v]scale=1080:1920,format=rgba,setpts=PTS-STARTPTS,colorchannelmixer=aa=0.6000[ov0]"));
    EXPECT_TRUE(chains(cmd).contains("[4:v]scale=1080:1920,format=rgba,colorchannelmixer=aa=0.6000[ov1]"));

    // One main input without a join: overlays begin at input 1, the picture at [0:v].
    a.n_concat = 0;
    // A folder of numbered pictures is one overlay input. It counts as moving, so it gets its
    // timestamps reset and the overlay ends with the shorter stream.
    cmd = _assemble_cmd({"-i", "/in.mp4"}, "o", plan_with({}, Json::array({still(t.file("seq"), 0.25)})),
                        build_params(), a);
    EXPECT_EQ(chains(cmd), (QStringList{
                               "[1:v]scale=1080:1920,format=rgba,setpts=PTS-STARTPTS,colorchannelmixer=aa=0.2500[ov0]",
                               "[0:v][ov0]overlay=0:0:shortest=1[ovout0]", "[ovout0]" + kFinal}));
    // Without a join the sound doesn't pass through the graph. It is mapped straight from the
    // input, and the question mark lets an input without sound through.
    EXPECT_EQ(cmd.mid(cmd.size() - 4), (QStringList{"-map", "[fout]", "-map", "0:a?"}));
    const qsizetype seq = cmd.indexOf("-loop");
    ASSERT_GE(seq, 0);
    // The pattern and the start number come from the files in the folder: fr_001.png yields
    // fr_%03d starting at 1.
    EXPECT_EQ(cmd.mid(seq, 8), (QStringList{"-loop", "1", "-framerate", "25", "-start_number", "1", "-i",
                                            t.file("seq") + "/fr_%03d.png"}));
}

// In an image sequence pattern ffmpeg reads a percent sign as the start of a number field, so one
// in the folder's name must be doubled. The brackets stay as they are.
TEST(CommandAssembly, SequenceFolderWithPercentInItsName)
{
    TempDir t;
    const QString d = t.file("100% [best]");
    test::touch(d + "/f_001.png");
    test::touch(d + "/f_002.png");
    EXPECT_TRUE(_is_dynamic(d));
    QString folder = d;
    folder.replace("%", "%%");
    EXPECT_EQ(_seq_input(d),
              (QStringList{"-loop", "1", "-framerate", "25", "-start_number", "1", "-i", folder + "/f_%03d.png"}));
    // The parent holds a folder but no numbered pictures of its own, so it makes no sequence and
    // isn't moving.
    EXPECT_TRUE(_seq_input(t.path()).isEmpty());
    EXPECT_FALSE(_is_dynamic(t.path()));
    EXPECT_FALSE(_is_dynamic(""));
    // These files were never created: for a single file the extension alone decides. A .webp
    // counts as a still picture.
    for (const char* n : {"x.GIF", "x.apng", "x.webm", "x.mov", "x.mp4"})
        EXPECT_TRUE(_is_dynamic(t.file(n))) << n;
    for (const char* n : {"x.png", "x.webp", "x.jpg"})
        EXPECT_FALSE(_is_dynamic(t.file(n))) << n;
}

// With no join, overlay, music or picture filter, the command has neither a graph nor a -vf, and
// so no size cap either. Filters without a join go into -vf, with the cap appended as the last
// step.
TEST(CommandAssembly, SimpleFormAndFrameRate)
{
    AssembleArgs a;
    QStringList cmd = _assemble_cmd({"-i", "/in.mp4"}, "o", plan_with(), build_params(), a);
    QStringList want{FFMPEG(), "-y"};
    want << hwaccel_cmd() << "-i" << "/in.mp4" << "-map" << "0:v" << "-map" << "0:a?" << "-shortest";
    EXPECT_EQ(cmd, want);

    a.fps = 30;  // no join: no fps step
    cmd = _assemble_cmd({"-i", "/in.mp4"}, "o", plan_with({"eq=brightness=0.1000", "setpts=PTS-STARTPTS"}),
                        build_params(), a);
    const qsizetype vf = cmd.indexOf("-vf");
    ASSERT_GE(vf, 0);
    EXPECT_EQ(cmd[vf + 1], "eq=brightness=0.1000,setpts=PTS-STARTPTS,scale=w='min(iw,1080)':h='min(ih,1920)':"
                           "force_original_aspect_ratio=decrease:force_divisible_by=2");

    // The plan's own list is left alone when "fps=" goes into the command.
    const Json plan = plan_with({"setpts=PTS-STARTPTS"});
    const Json before = plan;
    a.fps = 29.97;
    a.n_concat = 2;
    cmd = _assemble_cmd(clip_inputs(2), "o", plan, build_params(), a);
    EXPECT_EQ(plan, before);
    EXPECT_TRUE(chains(cmd).contains("[cv]setpts=PTS-STARTPTS,fps=29.970000[vmain]"));
    // Two clips, nothing else: the graph form still, reading straight on.
    a.fps.reset();
    cmd = _assemble_cmd(clip_inputs(2), "o", plan_with(), build_params(), a);
    QStringList head{FFMPEG(), "-y", "-copyts"};
    head << hwaccel_cmd() << clip_inputs(2) << "-filter_complex";
    EXPECT_EQ(cmd.mid(0, head.size()), head);
    EXPECT_EQ(chains(cmd).last(), "[cv]" + kFinal);
    EXPECT_EQ(chains(cmd)[chains(cmd).size() - 2], "[ca]anull[afin]");
    EXPECT_EQ(cmd.mid(cmd.size() - 4), (QStringList{"-map", "[fout]", "-map", "[afin]"}));
}

// When a clip's sound is replaced by silence. No probe at all, or none for this clip, means that
// sound is assumed. An entry that is null or names no audio codec means silence, as long as the
// video length, else the duration, else 6 s. Lengths may be given as text; zero and unreadable
// ones are passed over.
TEST(CommandAssembly, ClipSoundFromProbes)
{
    const QString silent6 = "anullsrc=r=44100:cl=stereo,atrim=0:6.000,aformat=sample_fmts=fltp:channel_layouts=stereo[a%1]";
    struct C {
        const char* label;
        Json probes;
        QStringList want;  // the audio chain of clips 0..2
    };
    const std::vector<C> cases = {
        {"no probes", nullptr,
         {"[0:a]" + kResample + "[a0]", "[1:a]" + kResample + "[a1]", "[2:a]" + kResample + "[a2]"}},
        {"two probes for three clips",
         Json::array({Json{{"audio_codec", "aac"}}, Json{{"audio_codec", ""}, {"duration", "3.5"}}}),
         {"[0:a]" + kResample + "[a0]",
          "anullsrc=r=44100:cl=stereo,atrim=0:3.500,aformat=sample_fmts=fltp:channel_layouts=stereo[a1]",
          "[2:a]" + kResample + "[a2]"}},
        {"no length, none entry, bad length",
         Json::array({Json{{"audio_codec", ""}}, nullptr, Json{{"video_duration", "long"}}}),
         {silent6.arg(0), silent6.arg(1), silent6.arg(2)}},
        {"zero video length falls to duration",
         Json::array({Json{{"video_duration", 0}, {"duration", 2.25}}, Json{{"audio_codec", "mp3"}},
                      Json{{"audio_codec", "aac"}}}),
         {"anullsrc=r=44100:cl=stereo,atrim=0:2.250,aformat=sample_fmts=fltp:channel_layouts=stereo[a0]",
          "[1:a]" + kResample + "[a1]", "[2:a]" + kResample + "[a2]"}},
    };
    for (const auto& c : cases) {
        // No frame rate is set, so the sound chains take the short form without the cut at the
        // picture's end that the worked example shows.
        AssembleArgs a;
        a.n_concat = 3;
        a.probes = c.probes;
        const QStringList ch = chains(_assemble_cmd(clip_inputs(3), "o", plan_with(), build_params(), a));
        // The three picture chains come first, one per clip; the sound chains start at index 3.
        EXPECT_EQ(ch.mid(3, 3), c.want) << c.label;
    }
}

TEST(CommandAssembly, Music)
{
    AssembleArgs a;
    a.n_concat = 1;
    // Replacing the sound still leaves the join's sound output in the graph. ffmpeg wants each
    // labelled output used, so it is sent to anullsink. The volume may be text, and the fade-out
    // starts at 12.5 - 1 = 11.5.
    a.bgm = Json{{"path", "/m.mp3"}, {"replace", true}, {"volume", "0.3"}, {"fade", 1}};
    a.out_st = 12.5;
    QStringList ch = chains(_assemble_cmd(clip_inputs(1), "o", plan_with(), build_params(), a));
    EXPECT_TRUE(ch.contains("[ca]anullsink"));
    EXPECT_FALSE(ch.join(';').contains("[afin]"));
    EXPECT_TRUE(ch.contains("[1:a]volume=0.300,afade=t=in:st=0:d=1.00,afade=t=out:st=11.500:d=1.00,"
                            "asetpts=PTS-STARTPTS[bgm0]"));
    // The music input loops without end, so without this cut to the output's length the sound
    // would never stop.
    EXPECT_TRUE(ch.contains("[bgm0]atrim=duration=12.500," + kResample + "[aout]"));

    // A length equal to the fade: no fade-out.
    a.bgm = Json{{"path", "/m.mp3"}, {"volume", nullptr}, {"fade", ""}};
    a.out_st = 0.5;
    ch = chains(_assemble_cmd(clip_inputs(1), "o", plan_with(), build_params(), a));
    EXPECT_TRUE(ch.contains("[1:a]volume=0.150,afade=t=in:st=0:d=0.50,asetpts=PTS-STARTPTS[bgm0]"));

    // Calls whose encode would never end are refused.
    a.bgm = Json{{"path", "/m.mp3"}, {"replace", true}};
    // A zero or negative length gives no point at which to cut the looping music.
    for (double st : {0.0, -1.0}) {
        a.out_st = st;
        EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan_with(), build_params(), a), VariationError);
    }
    a.out_st = 5;
    // Music without a join is refused even though the length is valid here.
    a.n_concat = 0;
    a.bgm = Json{{"path", "/m.mp3"}};
    EXPECT_THROW(_assemble_cmd({"-i", "/in.mp4"}, "o", plan_with(), build_params(), a), VariationError);
    // An empty map is no music.
    a.bgm = Json::object();
    EXPECT_NO_THROW(_assemble_cmd({"-i", "/in.mp4"}, "o", plan_with(), build_params(), a));
}

// The table is blended with the untouched picture: A is the graded copy, B the plain one, and
// their weights add up to 1. The strength is held between 0.01 and 1, so 1.7 becomes 1.0000 and 0
// becomes 0.0100.
TEST(CommandAssembly, ColourTableGlowAndFinalCap)
{
    AssembleArgs a;
    a.n_concat = 1;
    // The chains of the table and the glow hold ";" themselves: read the graph whole.
    auto lut_chain = [&](const Json& lut) {
        return graph_of(_assemble_cmd(clip_inputs(1), "o", plan_with({}, Json::array(), lut), build_params(), a));
    };
    EXPECT_TRUE(lut_chain(Json{{"path", "/luts/warm.cube"}, {"strength", 1.7}})
                    .endsWith(";[cv]split[l0][l1];[l0]lut3d=file='/luts/warm.cube'[l2];[l2][l1]blend=all_expr="
                              "'A*1.0000+B*0.0000'[lout];[lout]" + kFinal));
    EXPECT_TRUE(lut_chain(Json{{"path", "/luts/warm.cube"}, {"strength", 0}}).contains("A*0.0100+B*0.9900"));
    EXPECT_TRUE(lut_chain(Json{{"path", "/luts/warm.cube"}, {"strength", "0.3"}}).contains("A*0.3000+B*0.7000"));
    // Every character of the path is kept: a backslash is a name character here.
    EXPECT_TRUE(lut_chain(Json{{"path", "/l/C:\\luts\\it's.cube"}, {"strength", 1}})
                    .contains(R"(lut3d=file='/l/C\:\\luts\\it\'\''s.cube'[l2])"));
    // Inside the quotes, commas, semicolons and brackets lose their meaning in the graph and need
    // no escape. A quote in the name, as in the path above, takes two steps: \' for the filter's
    // option, then the closing, escaping and reopening of the quotes for the graph, which gives
    // \'\''.
    EXPECT_EQ(filter_path_value("/a b/c,d;e[f].cube"), "'/a b/c,d;e[f].cube'");

    // Glow on the table's result, then the cap; the glow strength as stored.
    for (auto [strength, text] : std::vector<std::pair<Json, QString>>{{8, "8"}, {2.5, "2.5"}, {8.0, "8.0"}}) {
        // The number's stored type shows in the text: the integer 8 is written "8", the floating
        // 8.0 is written "8.0". A change of type on the way through the settings would alter the
        // command.
        Json p = build_params({{"glow_strength", strength}});
        const QString g = graph_of(_assemble_cmd(
            clip_inputs(1), "o", plan_with({}, Json::array(), Json{{"path", "/t.cube"}, {"strength", 0.5}}, true), p, a));
        EXPECT_TRUE(g.endsWith("[lout];[lout]split[g0][g1];[g0]format=rgb24[g3];[g1]format=rgb24,gblur=sigma=" + text +
                               ",curves=all='0/0 0.4/0.05 1/1'[g2];[g3][g2]blend=all_mode=screen[gout];[gout]" + kFinal))
            << g.toStdString();
    }
    // The preview halves both sides of the cap, 1080×1920 to 540×960; the clips are still fitted
    // at full size before the join.
    const QStringList ch =
        chains(_assemble_cmd(clip_inputs(1), "o", plan_with(), build_params({{"preview_scale", true}}), a));
    EXPECT_EQ(ch.last(),
              "[cv]scale=w='min(iw,540)':h='min(ih,960)':force_original_aspect_ratio=decrease:force_divisible_by=2,"
              "format=yuv420p[fout]");
}

TEST(CommandAssembly, KeyingAndMasks)
{
    test::FakeToolHome fake;
    fake.script("ffprobe", fake.log_line() + "echo yuv420p");
    fake.script("ffmpeg", fake.log_line() + "head -c 768 /dev/zero");  // a black frame
    // Answers about alpha are remembered between calls, so a leftover one would make the run
    // counts below wrong.
    _alpha_cache_clear();
    TempDir t;
    const QString black_key = ",chromakey=color=black:similarity=0.2:blend=0.1";
    for (const char* n : {"a.gif", "b.mp4", "c.jpg", "d.mov"})
        test::touch(t.file(n));
    // The kind of file settles this one without a tool. A key mode named outright doesn't need one
    // either, and an unknown name such as "purple" means no key.
    EXPECT_EQ(_key_filter(t.file("a.gif"), "auto"), "");  // a .gif carries alpha
    EXPECT_EQ(_key_filter(t.file("b.mp4"), "green"), ",chromakey=color=green:similarity=0.15:blend=0.1");
    EXPECT_EQ(_key_filter(t.file("b.mp4"), "white"), ",chromakey=color=white:similarity=0.2:blend=0.1");
    EXPECT_EQ(_key_filter(t.file("b.mp4"), "none"), "");
    EXPECT_EQ(_key_filter(t.file("b.mp4"), "purple"), "");
    EXPECT_EQ(fake.runs(), 0);  // none of these probes anything
    // Automatic mode on a file without alpha looks at a frame and keys out its background, here
    // black.
    EXPECT_EQ(_key_filter(t.file("d.mov"), "auto"), black_key);
    EXPECT_EQ(fake.runs(), 2);  // alpha probe, then the colour run

    AssembleArgs a;
    a.n_concat = 1;
    a.sw = 1080;
    a.sh = 1920;
    Json ovs = Json::array({
        Json{{"path", u8(t.file("c.jpg"))}, {"alpha", 0.5}, {"key_mode", "green"}, {"minvert", true}, {"is_mask", true}},
        Json{{"path", u8(t.file("b.mp4"))}, {"alpha", 0.05}, {"key_mode", "green"}, {"minvert", true}},
        Json{{"path", u8(t.file("d.mov"))}, {"alpha", 1.0}, {"key_mode", ""}},
    });
    const QStringList ch = chains(_assemble_cmd(clip_inputs(1), "o", plan_with({}, ovs), build_params(), a));
    EXPECT_TRUE(ch.contains("[1:v]scale=1080:1920,format=rgba,negate,colorchannelmixer=aa=0.5000[ov0]"));
    EXPECT_TRUE(ch.contains("[2:v]scale=1080:1920,format=rgba,setpts=PTS-STARTPTS,chromakey=color=green:similarity=0.15:"
                            "blend=0.1,colorchannelmixer=aa=0.0500[ov1]"));
    EXPECT_TRUE(ch.contains("[3:v]scale=1080:1920,format=rgba,setpts=PTS-STARTPTS" + black_key +
                            ",colorchannelmixer=aa=1.0000[ov2]"));
    // A still overlay needs no end condition. A moving one is looped without end, so shortest=1 is
    // what lets the picture stop with the clips.
    EXPECT_TRUE(ch.contains("[cv][ov0]overlay=0:0[ovout0]"));
    EXPECT_TRUE(ch.contains("[ovout0][ov1]overlay=0:0:shortest=1[ovout1]"));
    // The overlays are stacked in list order, each on the result of the one before, so the final
    // step must read the last of them.
    EXPECT_EQ(ch.last(), "[ovout2]" + kFinal);
}

// Broken plans and settings have to end in VariationError instead of a command built from guesses.
// The calls below change one thing at a time, so the refusal can be laid to that.
TEST(CommandAssembly, MalformedCallsFail)
{
    AssembleArgs a;
    a.n_concat = 1;
    a.sw = 1080;
    a.sh = 1920;
    const Json p = build_params();
    Json plan = plan_with();
    plan.erase("vf");
    EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan, p, a), VariationError);
    plan = plan_with();
    plan.erase("glow_on");
    EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan, p, a), VariationError);
    // No path, no alpha, and an alpha given as text. Overlays are stricter here than music, whose
    // volume may be text as long as it holds a number.
    for (const Json& ov : {Json{{"alpha", 0.5}}, Json{{"path", "/x.png"}}, Json{{"path", "/x.png"}, {"alpha", "0.5"}}})
        EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan_with({}, Json::array({ov})), p, a), VariationError)
            << ov.dump();
    EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan_with({}, Json::array(), Json{{"path", "/t.cube"}}), p, a),
                 VariationError);
    Json glow = plan_with({}, Json::array(), nullptr, true);
    // The glow strength is required once the plan turns the glow on; the copy keeps the complete
    // settings for the calls that follow.
    Json q = p;
    q.erase("glow_strength");
    EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", glow, q, a), VariationError);
    a.bgm = Json{{"volume", 0.2}};
    // A valid length, so that the refusals come from the missing path and the unreadable volume
    // and not from music without an end.
    a.out_st = 3;
    EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan_with(), p, a), VariationError);
    a.bgm = Json{{"path", "/m.mp3"}, {"volume", "loud"}};
    EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan_with(), p, a), VariationError);
    // Overlays without a stretch size are refused.
    a.bgm = nullptr;
    // The music is cleared first, so that its bad volume can't cause the refusal expected here.
    a.sw = 0;
    EXPECT_THROW(_assemble_cmd(clip_inputs(1), "o", plan_with({}, Json::array({still("/x.png")})), p, a),
                 VariationError);
}

// The pure parts of a join: decision values from probes, the concat list, the
// normalising and music graphs, the copy acceptance checks, the tempo chain,
// the copy notes, the light mode's parameters and the failure-log line.

#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/join_plan.h"
#include "engine/mix_engine/join/qing_params.h"
#include "support/temp_dirs.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace ovx;
using namespace ovx::mix;

namespace {

Json probe(int w, int h, double avg_fps = 30.0, Json extra = Json::object())
{
    Json p{{"width", w}, {"height", h}, {"avg_fps", avg_fps}, {"fps", avg_fps}, {"duration", 2.0}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p[it.key()] = it.value();
    return p;
}

const QString kFit = "scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=1";
const QString kDeint = "yadif=mode=send_frame:parity=auto:deint=all,";

}  // namespace

TEST(JoinShape, RateSizeDeinterlaceAndChains)
{
    struct Case {
        const char* label;
        Json probes;
        double fps;
        QString vf_out;
    };
    const std::vector<Case> cases = {
        {"every clip at 60 or more", Json{probe(720, 1280, 60.0), probe(720, 1280, 60.0)}, 60.0,
         kFit.arg(720).arg(1280)},
        {"one clip at 59.94", Json{probe(720, 1280, 60.0), probe(720, 1280, 59.94)}, 30.0, kFit.arg(720).arg(1280)},
        {"most frequent size", Json{probe(1080, 1920), probe(1080, 1920), probe(720, 1280)}, 30.0,
         kFit.arg(1080).arg(1920)},
        {"a tie: the size met first", Json{probe(720, 1280), probe(1080, 1920)}, 30.0, kFit.arg(720).arg(1280)},
        {"no height: bounded scaling", Json{Json{{"width", 640}, {"duration", 1.0}}}, 30.0,
         "scale=w='min(iw,1080)':h='min(ih,1920)':force_original_aspect_ratio=decrease"},
        {"field order TT deinterlaces", Json{probe(720, 1280), probe(720, 1280, 30.0, {{"field_order", "TT"}})}, 30.0,
         kDeint + kFit.arg(720).arg(1280)},
        {"PROGRESSIVE and unknown do not", Json{probe(720, 1280, 30.0, {{"field_order", "PROGRESSIVE"}}),
                                                probe(720, 1280, 30.0, {{"field_order", "unknown"}})},
         30.0, kFit.arg(720).arg(1280)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const JoinShape s = _join_shape(c.probes);
        EXPECT_EQ(s.fps, c.fps);
        EXPECT_EQ(s.vf_out, c.vf_out);
        EXPECT_EQ(s.vf_enc, c.vf_out + (c.fps == 60.0 ? ",fps=60.000000" : ",fps=30.000000"));
    }
}

TEST(JoinShape, SourceBitRateIsDurationWeighted)
{
    auto kbps = [](Json probes) { return _join_shape(probes).src_kbps; };
    EXPECT_EQ(kbps(Json{{{"duration", 10.0}, {"bit_rate", 2000000}}, {{"duration", 5.0}, {"bit_rate", 1000000}}}), 1666);
    EXPECT_EQ(kbps(Json{{{"duration", 10.0}}, {{"duration", 5.0}}}), 0);
    // A clip without a rate still weighs in; one without a duration weighs 1 ms.
    EXPECT_EQ(kbps(Json{{{"duration", 1.0}, {"bit_rate", 3000000}}, {{"duration", 1.0}}}), 1500);
    EXPECT_EQ(kbps(Json{{{"bit_rate", 3000000}}}), 3000);
    EXPECT_EQ(kbps(Json{{{"duration", 1.0}, {"bit_rate", "fast"}}}), 0);
    EXPECT_EQ(kbps(Json{7}), 0);  // a probe that is not a record
}

TEST(JoinDecision, ThresholdAndHardReasons)
{
    EXPECT_EQ(_low_bitrate_threshold(Json{{"_compress", true}}), 1200000);
    EXPECT_EQ(_low_bitrate_threshold(Json::object()), 1000000);
    EXPECT_EQ(_low_bitrate_threshold(Json()), 1000000);
    EXPECT_EQ(_hard_reasons({"size 720x1280、1080x1920", "interlace a.mp4", "lowbr 1000k b.mp4", "fps 目标30 · c"}),
              (QStringList{"size 720x1280、1080x1920", "fps 目标30 · c"}));
}

TEST(ConcatList, QuotingAndDurations)
{
    const Json probes{{{"frames", 150}, {"duration", 5.2}}, {{"duration", 4.98}}, Json::object()};
    const QString text = QString::fromUtf8(
        _concat_list_text({"/clips/it's.mp4", "/clips/back\\slash.mp4", "/clips/plain.mp4", "/clips/extra.mp4"}, probes, 30.0));
    EXPECT_EQ(text,
              "file '/clips/it'\\''s.mp4'\nduration 5.000000\n"
              "file '/clips/back\\slash.mp4'\nduration 4.980000\n"
              "file '/clips/plain.mp4'\n"
              "file '/clips/extra.mp4'\n");
    // A relative path is written absolute.
    EXPECT_EQ(QString::fromUtf8(_concat_list_text({"rel/a.mp4"}, Json::array(), 30.0)),
              "file '" + QDir::currentPath() + "/rel/a.mp4'\n");
    EXPECT_TRUE(_has_line_break("/clips/a\nfile '/etc/passwd'.mp4"));
    EXPECT_TRUE(_has_line_break("/clips/a\r.mp4"));
    EXPECT_FALSE(_has_line_break("/clips/a b.mp4"));
}

// The two-clip example: clip 0 with sound and 5.2 s of picture, clip 1 silent,
// 4.0 s; 30 fps; default music values. Each clip is laid as it plays: its
// picture from its start, cut to its frames, its sound from its start and
// cut where its picture ends.
TEST(NormalisingGraph, TwoClipExampleWithMusic)
{
    const QString V = "VF";
    const Json probes{{{"audio_codec", "aac"}, {"video_duration", 5.2}, {"duration", 5.3}},
                      {{"audio_codec", ""}, {"duration", 4.0}}};
    EXPECT_EQ(_norm_graph(probes, 2, V, 30.0),
              "[0:v]VF,fps=30.000000:start_time=0:eof_action=pass,trim=end_frame=156[v0];"
              "[0:a]aresample=44100:async=1:min_hard_comp=0.001:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,"
              "atrim=0:5.200000[a0];"
              "[1:v]VF,fps=30.000000:start_time=0:eof_action=pass,trim=end_frame=120[v1];"
              "anullsrc=r=44100:cl=stereo,atrim=0:4.000000,aformat=sample_fmts=fltp:channel_layouts=stereo[a1];"
              "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vc][ac]");
    const double out_dur = _bgm_out_dur(probes, 30.0);
    EXPECT_DOUBLE_EQ(out_dur, 9.2);
    const Json mix{{"path", "/m.mp3"}};
    EXPECT_EQ(_bgm_chain(mix, out_dur), "volume=0.150,afade=t=in:st=0:d=0.50,afade=t=out:st=8.700:d=0.50");
    EXPECT_EQ(_bgm_graph(mix, "[ac]", 2, out_dur),
              "[ac]anull,atrim=duration=9.200[amain];"
              "[2:a]volume=0.150,afade=t=in:st=0:d=0.50,afade=t=out:st=8.700:d=0.50[bgm0];"
              "[amain][bgm0]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
              "alimiter=limit=0.95:attack=5:release=50[aout]");
    const Json replace{{"path", "/m.mp3"}, {"replace", true}};
    EXPECT_EQ(_bgm_graph(replace, "[ac]", 2, out_dur),
              "[2:a]volume=0.150,afade=t=in:st=0:d=0.50,afade=t=out:st=8.700:d=0.50,atrim=duration=9.200[aout]");

    // The final encode's plan with music: per-clip inputs, the music after them.
    const EncodePlan plan = _encode_plan({"/a.mp4", "/b.mp4"}, probes, V, 30.0, true, {"-f", "concat"}, mix);
    EXPECT_EQ(plan.concat_ins, (QStringList{"-i", "/a.mp4", "-i", "/b.mp4"}));
    EXPECT_EQ(plan.vmap, "[vc]");
    EXPECT_EQ(plan.amap, "[aout]");
    EXPECT_EQ(plan.fc_all, *plan.concat_fc + ";" + _bgm_graph(mix, "[ac]", 2, out_dur));
}

// A clip whose picture starts 1.5 s after its sound (an empty edit) plays
// 19.5 s, not the 18 s its track stores: that long in frames, its sound not
// cut before; the last clip's sound is filled up to its picture's end.
TEST(NormalisingGraph, ClipsAsTheyPlay)
{
    const Json late{{"audio_codec", "aac"},
                    {"video_duration", 18.0},
                    {"duration", 18.0},
                    {"audio_duration", 19.49},
                    {"edit_list", {{"edits", 2}, {"empty_edits", 1}, {"plays", 19.5}, {"stored", 18.0}}}};
    const Json plain{{"audio_codec", "aac"}, {"video_duration", 2.0}, {"duration", 2.0}, {"audio_duration", 1.9}};
    const QString g = _norm_graph(Json{late, plain}, 2, "V", 30.0);
    EXPECT_TRUE(g.contains("[0:v]V,fps=30.000000:start_time=0:eof_action=pass,trim=end_frame=585[v0]"));
    EXPECT_TRUE(g.contains("[0:a]aresample=44100:async=1:min_hard_comp=0.001:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                           "atrim=0:19.500000[a0]"));
    EXPECT_TRUE(g.contains("[1:a]aresample=44100:async=1:min_hard_comp=0.001:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                           "apad=whole_dur=2.000000,atrim=0:2.000000[a1]"));
    EXPECT_DOUBLE_EQ(_bgm_out_dur(Json{late, plain}, 30.0), 21.5);
    // 25 fps: 19.5 s are 487.5 frames, to the even 488.
    EXPECT_TRUE(_norm_graph(Json{late}, 1, "V", 25.0).contains("trim=end_frame=488[v0]"));
}

// A clip on a clock that starts late (a live recording's FLV at 100 s, its
// sound's coder priming 23 ms before its picture) is taken from its first
// moment, both tracks moved alike: its picture's frames stay on the grid a
// frame before it, its sound starts 10 ms in; as long as it plays from there.
TEST(NormalisingGraph, AClipOnALateClockFromItsFirstMoment)
{
    const Json live{{"audio_codec", "aac"},    {"video_duration", 4.0}, {"duration", 4.0},
                    {"audio_duration", 4.04}, {"video_start", 100.0},  {"audio_start", 99.977}};
    const QString g = _norm_graph(Json{live}, 1, "V", 30.0);
    EXPECT_TRUE(g.contains("[0:v]V,setpts=PTS-99.966667/TB,fps=30.000000:start_time=0:eof_action=pass,trim=end_frame=121[v0]")) << g.toStdString();
    EXPECT_TRUE(g.contains("[0:a]asetpts=PTS-99.966667/TB,aresample=44100:async=1:min_hard_comp=0.001:first_pts=0,"))
        << g.toStdString();
    EXPECT_DOUBLE_EQ(_bgm_out_dur(Json{live}, 30.0), 121.0 / 30.0);
    // The same clip on the clock's zero: as it always was.
    const Json zero{{"audio_codec", "aac"}, {"video_duration", 4.0}, {"duration", 4.0}, {"audio_duration", 4.04}};
    EXPECT_FALSE(_norm_graph(Json{zero}, 1, "V", 30.0).contains("setpts"));
}

TEST(NormalisingGraph, EdgeCases)
{
    // One clip: video, audio and the concat entry.
    EXPECT_EQ(_norm_graph(Json{{{"audio_codec", "aac"}}}, 1, "V", 60.0),
              "[0:v]V,fps=60.000000[v0];[0:a]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo[a0];"
              "[v0][a0]concat=n=1:v=1:a=1[vc][ac]");
    // No sound and no duration: 6 s of silence; a clip beyond the probes likewise.
    const QString g = _norm_graph(Json{Json::object()}, 2, "V", 30.0);
    EXPECT_EQ(g.count("anullsrc=r=44100:cl=stereo,atrim=0:6.000,"), 2);

    EXPECT_EQ(_bgm_chain(Json{{"volume", "0.3"}, {"fade", 1}}, 0.8), "volume=0.300,afade=t=in:st=0:d=1.00");
    EXPECT_EQ(_bgm_graph(Json{{"replace", true}}, "[ac]", 1, 0.0), "[1:a]volume=0.150,afade=t=in:st=0:d=0.50[aout]");
    EXPECT_TRUE(_bgm_graph(Json{{"replace", false}}, "[0:a]", 1, 0.0).startsWith("[0:a]anull[amain];[1:a]"));
    EXPECT_THROW(_bgm_chain(Json{{"volume", nullptr}}, 1.0), std::exception);
    EXPECT_THROW(_bgm_chain(Json{{"fade", "soft"}}, 1.0), std::exception);

    // List layout without music: no graph, the list's inputs.
    const EncodePlan list = _encode_plan({"/a.mp4"}, Json::array(), "V", 30.0, false, {"-f", "concat", "-i", "/l"}, Json());
    EXPECT_FALSE(list.concat_fc.has_value());
    EXPECT_EQ(list.concat_ins, (QStringList{"-f", "concat", "-i", "/l"}));
    EXPECT_EQ(list.vmap, "0:v");
}

TEST(CopyAcceptance, Tolerances)
{
    struct Case {
        const char* label;
        Json pd;
        CopyExpect want;
        bool ok;
    };
    const Json good{{"duration", 12.0}, {"frames", 360}, {"sar", "1:1"}, {"bit_rate", 1500000}};
    auto with = [&](const char* k, Json v) {
        Json p = good;
        p[k] = std::move(v);
        return p;
    };
    const CopyExpect e12{12.0, 360, 30.0, true};
    const std::vector<Case> cases = {
        {"as expected", good, e12, true},
        {"13.0 s against 12: the 1 s floor", with("duration", 13.0), {12.0, 0, 30.0, false}, true},
        {"13.1 s against 12", with("duration", 13.1), {12.0, 0, 30.0, false}, false},
        {"102 s against 100", Json{{"duration", 102.0}}, {100.0, 0, 30.0, false}, true},
        {"102.5 s against 100", Json{{"duration", 102.5}}, {100.0, 0, 30.0, false}, false},
        {"50 frames: 2 off passes", Json{{"duration", 2.0}, {"frames", 52}}, {2.0, 50, 26.0, false}, true},
        {"50 frames: 3 off fails", Json{{"duration", 2.0}, {"frames", 53}}, {2.0, 50, 26.5, false}, false},
        {"750 frames: 15 off passes", Json{{"duration", 25.0}, {"frames", 765}}, {25.0, 750, 30.0, false}, true},
        {"750 frames: 16 off fails", Json{{"duration", 25.0}, {"frames", 766}}, {25.0, 750, 30.0, false}, false},
        {"frames unknown to the probes", Json{{"duration", 2.0}, {"frames", 999}}, {2.0, 0, 30.0, false}, true},
        {"container and frame count disagree", with("duration", 12.9), e12, false},
        {"output without a frame count: no gap check", Json{{"duration", 12.0}}, {12.0, 0, 30.0, true}, true},
        {"sar N/A", with("sar", "N/A"), e12, true},
        {"sar absent", Json{{"duration", 12.0}, {"frames", 360}}, e12, true},
        {"sar 4:3", with("sar", "4:3"), e12, false},
        {"rate not reported", with("bit_rate", 0), e12, true},
        {"800 kbit/s", with("bit_rate", 800000), e12, false},
        {"exactly the minimum", with("bit_rate", 1000000), e12, true},
        {"a rate that is no number", with("bit_rate", "fast"), e12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(_copy_output_ok(c.pd, c.want), c.ok);
    }
}

// A re-encoded output is measured against its clips: rounding of a frame or
// so per clip passes, a clip that ends half way does not; longer always passes.
TEST(OutputLength, ShortByMoreThanRoundingFails)
{
    struct Case {
        double out, want, fps;
        int clips;
        bool ok;
    };
    const Case cases[] = {
        {2.00, 2.0, 30, 2, true},    // as promised
        {1.85, 2.0, 30, 2, true},    // the 0.2 s floor of the slack
        {1.79, 2.0, 30, 2, false},
        {1.55, 2.0, 30, 2, false},   // one of two 1 s clips cut to 55 %
        {6.20, 8.0, 25, 2, false},   // a 4.0 s clip that decodes 2.2 s
        {7.85, 8.0, 25, 2, true},    // 2 % of 8 s
        {59.0, 60.0, 30, 20, true},  // a frame per clip over many clips
        {30.0, 2.0, 30, 2, true},    // longer passes
        {0.5, 0.0, 30, 2, true},     // nothing promised: nothing to hold it to
    };
    for (const Case& c : cases)
        EXPECT_EQ(_output_long_enough(c.out, c.want, c.fps, c.clips), c.ok) << c.out << " of " << c.want;

    // A stream-copied output is short by its frames: the gap a cut clip
    // leaves keeps its seconds.
    const CopyExpect want{2.0, 60.0, 30.0};
    EXPECT_TRUE(_copy_output_short(Json{{"duration", 2.0}, {"frames", 46}}, want));
    EXPECT_FALSE(_copy_output_short(Json{{"duration", 2.0}, {"frames", 58}}, want));
    EXPECT_TRUE(_copy_output_short(Json{{"duration", 0.9}, {"frames", 0}}, CopyExpect{2.0, 0.0, 30.0}));
    EXPECT_FALSE(_copy_output_short(Json{{"duration", 2.0}}, want)) << "frames not known";
}

TEST(TempoChain, StagesStayWithinWhatOneStageCanDo)
{
    const auto chain = [](std::initializer_list<const char*> factors) {
        QStringList stages;
        for (const char* f : factors)
            stages << QStringLiteral("adelay=delays=1024S:all=1,atempo=") + f;
        return stages.join(',');
    };
    EXPECT_EQ(_atempo_chain(10.0 / (300 * 0.8 / 30 * 1.02)), chain({"1.225490"}));
    EXPECT_EQ(_atempo_chain(1.0), chain({"1.000000"}));
    EXPECT_EQ(_atempo_chain(2.0), chain({"2.000000"}));
    EXPECT_EQ(_atempo_chain(3.0), chain({"2.000000", "1.500000"}));
    EXPECT_EQ(_atempo_chain(0.3), chain({"0.500000", "0.600000"}));
    EXPECT_EQ(_atempo_chain(9.0), chain({"2.000000", "2.000000", "2.000000", "1.125000"}));
}

TEST(CopyNote, FallbackTextsAndPerThreadNote)
{
    EXPECT_EQ(_copy_fallback_msg({}), "");
    EXPECT_EQ(_copy_fallback_msg({"size 1x1、2x2", "fps 目标30 · a"}), "");
    for (const QStringList& r : {QStringList{"avcc 读不出 a.mp4", "avcc 2种"}, QStringList{"avcc 2种", "avcc 读不出 a.mp4"}}) {
        EXPECT_EQ(_copy_fallback_msg(r), "无法确认编码参数（读不到 SPS/PPS），已改为重编码");
        EXPECT_EQ(_copy_fallback_msg(r, false), "无法确认编码参数（读不到 SPS/PPS），无法直接拼接");
    }
    EXPECT_EQ(_copy_fallback_msg({"size x", "avcc 2种"}), "编码参数不兼容，无法直接拼接，已改为重编码");
    EXPECT_EQ(_copy_fallback_msg({"avcc 2种"}, false), "编码参数不兼容，无法直接拼接");
    // Clips turned apart, and a sound that ends apart from its picture.
    EXPECT_EQ(_copy_fallback_msg({"rot b.mp4 旋转标记（180°）"}), "旋转标记不同的素材（b.mp4 旋转标记（180°））不能直接拼接，已改为重编码");
    EXPECT_EQ(_copy_fallback_msg({"tail b.mp4 音画不等长（声音比画面短 0.50s）"}, false),
              "音画不等长的素材（b.mp4 音画不等长（声音比画面短 0.50s））不能直接拼接");

    copy_note_set("note");
    std::thread([] {
        EXPECT_EQ(copy_note_take(), "");  // another thread's note is not ours
        EXPECT_EQ(_fail_kind(), "encode");
        EXPECT_FALSE(_mark_reject());
        EXPECT_EQ(_fail_kind(), "reject");
    }).join();
    EXPECT_EQ(_fail_kind(), "encode");
    EXPECT_EQ(copy_note_take(), "note");
    EXPECT_EQ(copy_note_take(), "");
    copy_note_set("x");
    copy_note_set({});
    EXPECT_EQ(copy_note_take(), "");
}

TEST(QingParams, NeutralKeysOverwriteAndTheRestPassThrough)
{
    EXPECT_EQ(QING_NEUTRAL().size(), 20u);
    EXPECT_EQ(clean_qing_params(Json()), QING_NEUTRAL());
    EXPECT_EQ(clean_qing_params(Json::object()), QING_NEUTRAL());
    EXPECT_EQ(QING_NEUTRAL().begin().key(), "rate_min");
    EXPECT_TRUE(QING_NEUTRAL()["rate_min"].is_number_float());
    EXPECT_TRUE(QING_NEUTRAL()["min_step"].is_number_integer());

    const Json p{{"border_enable", true}, {"rate_min", 0.95}, {"bgm_dir", "/music"}, {"rate_max", 1.05},
                 {"grid_enable", true},   {"encoder", "auto"}, {"overlays", Json::array({Json{{"dir", "/ov"}}})}};
    const Json before = p;
    const Json q = clean_qing_params(p);
    EXPECT_EQ(p, before);
    EXPECT_EQ(q["rate_min"], 1.0);
    EXPECT_EQ(q["rate_max"], 1.0);
    EXPECT_EQ(q["grid_enable"], false);
    EXPECT_EQ(q["overlays"], Json::array());
    EXPECT_EQ(q["border_enable"], true);
    EXPECT_EQ(q["encoder"], "auto");
    EXPECT_EQ(q["bgm_dir"], "/music");
    EXPECT_EQ(q.begin().key(), "border_enable");  // the given keys keep their order
    EXPECT_EQ(q.size(), 20u + 3);
    EXPECT_EQ(clean_qing_params(q), q);
}

TEST(FailureLog, LastEightHundredCharactersAndRotation)
{
    QString err;
    for (int i = 0; i < 1000; ++i)
        err += QStringLiteral("第%1行 error\n").arg(i);
    const QDateTime at(QDate(2024, 5, 6), QTime(7, 8, 9));
    const QString line = _ffmpeg_fail_line(1, err.toUtf8(), at);
    const QString head = "[07:08:09] ffmpeg失败 rc=1: ";
    ASSERT_TRUE(line.startsWith(head));
    EXPECT_EQ(line.mid(head.size()), err.right(800));
    EXPECT_EQ(_ffmpeg_fail_line(-9, {}, at), "[07:08:09] ffmpeg失败 rc=-9: ");
    // Bytes that are no UTF-8 are replaced; an emoji counts as one character.
    const QString tail = _ffmpeg_fail_line(2, QByteArray("\xff") + QString(799, 'x').toUtf8() + "\xF0\x9F\x98\x80", at);
    EXPECT_EQ(tail.mid(head.size()), QString(799, 'x') + QString::fromUtf8("\xF0\x9F\x98\x80"));

    test::ScopedBaseDir base;
    const QString log = DEDUP_ERROR_LOG_FILE();
    EXPECT_EQ(log, base.file("dedup_error.log"));
    QFile big(log);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(DEDUP_ERROR_LOG_MAX_BYTES, 'o'));
    big.close();
    dedup_error_log("at the limit");  // not over it yet
    EXPECT_FALSE(QFile::exists(log + ".old"));
    dedup_error_log("rotated");
    EXPECT_EQ(QFileInfo(log + ".old").size(), DEDUP_ERROR_LOG_MAX_BYTES + 13);
    EXPECT_EQ(test::read_all(log), "rotated\n");

    // A named pipe in the log's place (its open for writing would wait for a
    // reader): the line is lost, the batch goes on, the pipe stays.
    ASSERT_TRUE(QFile::remove(log));
    ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
    dedup_error_log("never waits");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The variation encode: one ffmpeg run renders the varied combination; its
// arguments, its sound fitted to the picture, overlay sequences, the failure
// log.

#include "join_support.h"

#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/join/qing_params.h"

#include <QRegularExpression>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

class VariationEncode : public JoinTest {
protected:
    QString out() const { return dir_.file("out.mp4"); }
    TempDir dir_;
};

// Five pictures numbered from 10: ffmpeg finds such a sequence only when told
// where it starts.
QString sequence_from_ten(const TempDir& dir)
{
    const QString seq = dir.file("seq");
    QDir().mkpath(seq);
    run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.2:r=25", "-start_number", "10", seq + "/o_%03d.png"});
    return seq;
}

}  // namespace

TEST_F(VariationEncode, DefaultParamsWithAnOverlaySequenceNumberedFromTen)
{
    const QString seq = sequence_from_ten(dir_);
    ASSERT_TRUE(QFile::exists(seq + "/o_010.png"));
    ASSERT_FALSE(QFile::exists(seq + "/o_001.png"));
    Json p = dedup::build_params();
    p["overlays"] = Json::array({Json{{"dir", u8(seq)}, {"alpha_min", 0.5}, {"alpha_max", 0.5}, {"key_mode", "none"}}});
    StubFfmpeg stub;
    ASSERT_TRUE(_concat_videos({join_clip(), join_clip()}, out(), p));
    ASSERT_EQ(stub.calls().size(), 1);  // one run, no bit-rate pass needed
    EXPECT_EQ(stub.calls()[0].arg_after("-start_number"), "10");
    EXPECT_TRUE(dedup::verify_video(out()));
    const Json pd = dedup::probe_video(out());
    EXPECT_EQ(pd.value("width", 0), dedup::CONCAT_W);
    EXPECT_EQ(pd.value("height", 0), dedup::CONCAT_H);
    EXPECT_TRUE(scratch_now().isEmpty());
}

// The slowest rate the editor allows with a drop step of 3 leaves a third of
// the picture time: the sound must be sped up threefold to end with it.
TEST_F(VariationEncode, ExtremeRatesKeepSoundAndPictureTogether)
{
    Json p = dedup::build_params({{"encoder", "libx264"}, {"rate_min", 0.5}, {"rate_max", 0.5}, {"min_step", 3},
                                  {"max_step", 3}});
    const QString clip = join_clip(join_spec(180, 320, 2.0));
    StubFfmpeg stub;
    ASSERT_TRUE(_concat_videos({clip, clip, clip}, out(), p));
    EXPECT_TRUE(stub.calls()[0].arg_after("-filter_complex").contains("[ca]adelay=delays=1024S:all=1,atempo=2.000000,adelay=delays=1024S:all=1,atempo=1.5"));
    const Json pd = dedup::probe_video(out());
    EXPECT_NEAR(pd.value("video_duration", 0.0), 2.0, 0.15);
    EXPECT_NEAR(pd.value("audio_duration", 0.0), pd.value("video_duration", 0.0), 0.15);
    EXPECT_TRUE(dedup::verify_video(out(), 5000, 0.1, 0.3));
}

// The one-format re-encode (压体积) keeps the clips' tempo: its sound gets no
// tempo stage.
TEST_F(VariationEncode, ASoundThatKeepsItsTempoGetsNoStage)
{
    Json p = clean_qing_params(dedup::build_params({{"encoder", "libx264"}}));
    p["_compress"] = true;
    StubFfmpeg stub;
    stub.fail("");
    EXPECT_FALSE(_concat_videos({join_clip(), join_clip()}, out(), p));
    ASSERT_EQ(stub.calls().size(), 1);
    const QString graph = stub.calls()[0].arg_after("-filter_complex");
    EXPECT_TRUE(graph.contains("[ca]asetpts=PTS-STARTPTS[afin]")) << graph.toStdString();
    EXPECT_FALSE(graph.contains("atempo")) << graph.toStdString();
}

// Encoder, rate and the fixed tail of the argument list.
TEST_F(VariationEncode, EncoderChoiceAndArgumentTail)
{
    struct Case {
        const char* label;
        Json encoder;  // null: key missing
        Json out_bitrate;
        QString want_enc;
        int bf_pairs;
        QString rate;
    };
    const Case cases[] = {
        {"encoder missing", Json(), "small", "libx264", 2, "1500k"},
        {"auto asks the selection", "auto", "3000", "libx264", 2, "3000k"},
        {"a hardware name is used as it is", "h264_nvenc", "20000", "h264_nvenc", 1, "15000k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json p = dedup::build_params({{"sync", false}});
        if (c.encoder.is_null())
            p.erase("encoder");
        else
            p["encoder"] = c.encoder;
        StubFfmpeg stub;
        stub.fail("");
        EXPECT_FALSE(_concat_videos({join_clip(), join_clip()}, out(), p, Json(), {}, false, true, c.out_bitrate));
        ASSERT_EQ(stub.calls().size(), 1);
        const QStringList a = stub.calls()[0].args;
        EXPECT_EQ(stub.calls()[0].arg_after("-c:v"), c.want_enc);
        EXPECT_EQ(stub.calls()[0].arg_after("-b:v"), c.rate);
        EXPECT_EQ(a.count("-bf"), c.bf_pairs);
        EXPECT_EQ(a.mid(a.size() - 9), (QStringList{"-c:a", "aac", "-b:a", "128k", "-pix_fmt", "yuv420p",
                                                    "-avoid_negative_ts", "make_zero", out()}));
        // Without sync the joined sound is only re-timed.
        EXPECT_TRUE(stub.calls()[0].arg_after("-filter_complex").contains("[ca]asetpts=PTS-STARTPTS[afin]"));
    }
}

TEST_F(VariationEncode, FailedRunLogsTheLastEightHundredCharacters)
{
    QByteArray err;
    for (int i = 0; err.size() < 10000; ++i)
        err += "[libx264 @ 0x1] 第" + QByteArray::number(i) + "帧 error\n";
    StubFfmpeg stub;
    stub.fail(err, 1);
    const Json p = dedup::build_params({{"encoder", "libx264"}});
    EXPECT_FALSE(_concat_videos({join_clip(), join_clip()}, out(), p));
    const QString log = QString::fromUtf8(read_all(DEDUP_ERROR_LOG_FILE()));
    const QString text = QString::fromUtf8(err);
    const QRegularExpression head(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] ffmpeg失败 rc=1: "));
    const auto m = head.match(log);
    ASSERT_TRUE(m.hasMatch()) << log.left(80).toStdString();
    EXPECT_EQ(log.mid(m.capturedLength()), text.right(800) + "\n");
    EXPECT_EQ(_fail_kind(), "encode");

    // A run that exits 0 with an empty output: false, no line, no bit-rate pass.
    QFile::remove(DEDUP_ERROR_LOG_FILE());
    StubFfmpeg empty;
    empty.mode("empty");
    EXPECT_FALSE(_concat_videos({join_clip(), join_clip()}, out(), p));
    EXPECT_EQ(empty.calls().size(), 1);
    EXPECT_FALSE(QFile::exists(DEDUP_ERROR_LOG_FILE()));

    // An empty error text still makes its line.
    StubFfmpeg quiet;
    quiet.fail("", 3);
    EXPECT_FALSE(_concat_videos({join_clip(), join_clip()}, out(), p));
    EXPECT_TRUE(read_all(DEDUP_ERROR_LOG_FILE()).endsWith("] ffmpeg失败 rc=3: \n"));
}

// Output verification: the packet-count verdict, the report reader, and
// verify_video on real outputs — good, truncated, padded audio, damaged media
// data — with its integrity cache; the MP4 reader standing in for ffprobe on
// stream-copy outputs whose clips' heads were decoded.
#include "engine/dedup_engine/probe/verify.h"

#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/mp4_probe/packets.h"
#include "probe_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;
using namespace ovx::test::probe;

// The counts follow the order read, stated, duration, rate, error flag. A stated count must match
// exactly, in both directions. Without one, the expected count is duration × rate, and the read
// count may fall short by 3 %, rounded half to even: 250 gives 7.5, so 8, and 242 passes while 241
// fails; 150 gives 4.5, so 4, and 146 passes. More packets than expected pass in this second form.
// Error text overrides matching counts.
TEST(VerifyIntegrity, VerdictOnCounts)
{
    // An empty probe gives nothing to fall back on, so rows using it are judged by the counts
    // alone. The other probe supplies 10 s × 25 = 250 expected packets when the report itself has
    // zero duration and rate.
    const ProbeInfo none = Json::object();
    const ProbeInfo ten_s = {{"duration", 10.0}, {"fps", 25.0}};
    struct Case {
        const char* name;
        PacketCounts c;
        ProbeInfo p;
        bool ok;
    } cases[] = {
        {"stated 300, read 300", {300, 300, 12.0, 25.0, false}, none, true},
        {"stated 300, read 299", {299, 300, 12.0, 25.0, false}, none, false},
        {"stated 300, read 301", {301, 300, 12.0, 25.0, false}, none, false},
        {"error text fails matching counts", {300, 300, 12.0, 25.0, true}, none, false},
        {"exp 250, read 242", {242, 0, 10.0, 25.0, false}, none, true},
        {"exp 250, read 241", {241, 0, 10.0, 25.0, false}, none, false},
        {"exp 250, more is fine", {260, 0, 10.0, 25.0, false}, none, true},
        {"exp 100, tolerance 3", {97, 0, 4.0, 25.0, false}, none, true},
        {"exp 100, 96", {96, 0, 4.0, 25.0, false}, none, false},
        {"exp 150, 4.5 rounds to 4", {146, 0, 6.0, 25.0, false}, none, true},
        {"exp 150, 145", {145, 0, 6.0, 25.0, false}, none, false},
        {"exp 750, 22.5 rounds to 22", {728, 0, 30.0, 25.0, false}, none, true},
        {"exp 750, 727", {727, 0, 30.0, 25.0, false}, none, false},
        {"duration and rate from the probe", {242, 0, 0.0, 0.0, false}, ten_s, true},
        {"from the probe, short", {241, 0, 0.0, 0.0, false}, ten_s, false},
        {"nothing to expect", {250, 0, 0.0, 0.0, false}, none, false},
        {"nothing read", {0, 0, 10.0, 25.0, false}, none, false},
    };
    // The row's name is printed on a mismatch, since the numbers alone don't tell which rule
    // broke.
    for (const Case& c : cases)
        EXPECT_EQ(_integrity_ok(c.c, c.p), c.ok) << c.name;
}

TEST(VerifyIntegrity, ReadingThePacketReport)
{
    // Wraps a list of stream entries the way ffprobe's JSON output does, so the reader can be
    // tested without running the tool.
    auto rep = [](Json streams) { return QByteArray::fromStdString(Json{{"streams", streams}}.dump()); };
    // The numbers are strings here because ffprobe prints them so; the reader has to parse them
    // itself.
    const Json v = {{"codec_type", "video"}, {"nb_read_packets", "250"}, {"nb_frames", "250"},
                    {"duration", "10.000000"}, {"avg_frame_rate", "25/1"}};
    // Overrides single fields of the well-formed video entry, so a row differs from a good report
    // in just the field it names.
    auto vid = [&](Json extra) {
        Json s = v;
        for (auto& [k, x] : extra.items())
            s[k] = x;
        return s;
    };
    auto aud = [](Json fields) {
        Json s = {{"codec_type", "audio"}};
        for (auto& [k, x] : fields.items())
            s[k] = x;
        return s;
    };

    // The audio entry has equal read and stated counts, so it must not raise the error flag; the
    // figures returned come from the video entry.
    auto c = _packet_counts_from(rep({v, aud({{"nb_read_packets", "431"}, {"nb_frames", "431"}})}), "");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->read, 250);
    EXPECT_EQ(c->meta, 250);
    EXPECT_DOUBLE_EQ(c->dur, 10.0);
    EXPECT_DOUBLE_EQ(c->fps, 25.0);
    EXPECT_FALSE(c->stream_error);

    // An unknown frame count becomes 0 and not a failure, which sends the verdict on to duration ×
    // rate.
    c = _packet_counts_from(rep({vid({{"nb_frames", "N/A"}})}), "");
    EXPECT_EQ(c->meta, 0);
    EXPECT_DOUBLE_EQ(c->dur, 10.0);
    EXPECT_DOUBLE_EQ(_packet_counts_from(rep({vid({{"avg_frame_rate", "30000/1001"}})}), "")->fps, 30000.0 / 1001);
    // A rate of 0/0 must come out as 0 and not as a division by zero. The next line holds that a
    // rate without a slash isn't read as a number either: "25" gives 0, not 25.
    EXPECT_DOUBLE_EQ(_packet_counts_from(rep({vid({{"avg_frame_rate", "0/0"}})}), "")->fps, 0.0);
    EXPECT_DOUBLE_EQ(_packet_counts_from(rep({vid({{"avg_frame_rate", "25"}})}), "")->fps, 0.0);
    EXPECT_DOUBLE_EQ(_packet_counts_from(rep({vid({{"duration", "N/A"}})}), "")->dur, 0.0);

    // What sets the error flag: text that isn't blank, apart from the one buffering-period
    // message, or an audio stream that read nothing or disagrees with its stated count. The
    // harmless message is dropped per line, so real damage reported beside it still counts. An
    // audio stream with an unknown stated count passes as long as packets were read.
    struct ErrCase {
        const char* name;
        Json streams;
        QByteArray err;
        bool error;
    } errs[] = {
        {"no audio, no text", {v}, "", false},
        {"blank error text", {v}, " \n", false},
        {"error text", {v}, "[h264] Invalid NAL unit size\n", true},
        {"a parameter set after its buffering period (a copy into MPEG-TS)", {v},
         "[h264 @ 0x55] non-existing SPS 0 referenced in buffering period\n", false},
        {"that and damage", {v}, "[h264 @ 0x55] non-existing SPS 0 referenced in buffering period\n[h264] Invalid NAL unit size\n",
         true},
        {"audio without packets", {v, aud({{"nb_read_packets", "0"}})}, "", true},
        {"audio count differs", {v, aud({{"nb_read_packets", "430"}, {"nb_frames", "431"}})}, "", true},
        {"audio frames N/A", {v, aud({{"nb_read_packets", "430"}, {"nb_frames", "N/A"}})}, "", false},
        {"audio count not a number", {v, aud({{"nb_read_packets", "x"}})}, "", true},
        {"second audio judged too", {v, aud({{"nb_read_packets", "5"}}), aud({{"nb_read_packets", "0"}})}, "", true},
    };
    // The report must stay readable in these rows: an audio fault sets the flag but still returns
    // the counts.
    for (const ErrCase& e : errs) {
        const auto r = _packet_counts_from(rep(e.streams), e.err);
        ASSERT_TRUE(r) << e.name;
        EXPECT_EQ(r->stream_error, e.error) << e.name;
    }

    // Not measured: unreadable report, no video, no or bad packet count, a
    // non-map entry ahead of the video.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("{\"streams\": [{\"codec_type\": \"vid"), QByteArray("[]"), rep(Json::array()),
          rep({aud({{"nb_read_packets", "5"}})}), rep({vid({{"nb_read_packets", nullptr}})}),
          rep({vid({{"nb_read_packets", "2.5"}})}), rep({Json(3), v}), QByteArray("{}")})
        EXPECT_FALSE(_packet_counts_from(bad, "")) << bad.toStdString();
    // A malformed entry behind the video is a failure of the probe itself.
    EXPECT_ANY_THROW(_packet_counts_from(rep({v, Json(3)}), ""));
}

namespace {

// The sound baseline for the tests below. The damaged and padded files derive from it, so they
// differ from it by one defect each.
QString good_output()
{
    ClipSpec s;
    s.duration = 3.0;
    s.faststart = true;  // the moov survives a truncation
    return make_clip(s);
}

QString padded_audio()
{
    // Copying the video and encoding just the audio leaves the picture packets as they were, so
    // the failure this file causes comes from the length gap between the two streams.
    return derived(good_output(), "apad", "mp4", [](const QString& in, const QString& out) {
        return ffmpeg_to(in, {}, {"-af", "apad=pad_dur=0.5", "-c:v", "copy", "-c:a", "aac"}, out);
    });
}

// 2000 bytes of the media data overwritten: every packet is still there, but
// the parser reports broken NAL units.
QString damaged_media()
{
    return derived(good_output(), "garbage", "mp4", [](const QString& in, const QString& out) {
        QByteArray d = slurp(in);
        // The offset of the media data box is needed to make sure that the damage hits pictures or
        // sound and not the index; a damaged index would fail at an earlier stage.
        const qint64 mdat = top_box(d, "mdat");
        const qint64 at = d.size() / 2;
        // A box starts with an 8-byte header. If the middle of the file lies before the payload,
        // the fixture gives up, and the tests then stop on an empty path instead of testing the
        // wrong kind of damage.
        if (mdat < 0 || at < mdat + 8)
            return false;
        // The pattern depends on the position alone, so the damaged file is the same in each run.
        // Bytes are replaced in place: the file keeps its length and the index its offsets.
        for (qint64 i = at; i < at + 2000; ++i)
            d[i] = char((i * 37) & 0xff);
        return spit(out, d);
    });
}

class Verify : public testing::Test {
protected:
    // Clearing the probe cache drops the stored verdicts as well. Without this, a verdict kept
    // from an earlier test could answer for a shared fixture file, and the run counters would not
    // move as expected.
    void SetUp() override { probe_cache_clear(); }
};

}  // namespace

// Besides the verdict, this checks which stage gave it. A file whose index is lost or whose audio
// overhangs is turned down before the costly packet count; a cut file with its index in front, or
// one with damaged data, looks right to the probe and is found out just by counting.
TEST_F(Verify, AcceptsGoodOutputsAndRejectsBrokenOnes)
{
    const QString good = good_output();
    ASSERT_FALSE(good.isEmpty());
    ClipSpec mkv_spec;
    mkv_spec.duration = 2.0;
    mkv_spec.container = "mkv";  // states no frame count: judged by duration × rate
    ClipSpec nofs_spec;
    nofs_spec.duration = 3.0;
    // Without the index moved to the front, cutting the file at 60 % loses it, in contrast to the
    // truncated case that keeps it.
    const QString no_faststart = make_clip(nofs_spec);
    const qint64 size = QFileInfo(good).size();

    struct Case {
        const char* name;
        QString path;
        bool ok;
        bool measured;  // reached the packet count
    } cases[] = {
        {"good", good, true, true},
        {"good mkv", make_clip(mkv_spec), true, true},
        {"truncated, moov ahead", truncated(good, size * 6 / 10), false, true},
        {"truncated, moov lost", truncated(no_faststart, QFileInfo(no_faststart).size() * 6 / 10), false, false},
        {"audio 0.5 s longer", padded_audio(), false, false},
        {"damaged media data", damaged_media(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.isEmpty());
        // Taken anew for each row, after the fixtures exist, so that the difference belongs to
        // this one call.
        const auto runs = _ffprobe_runs().packet_count;
        EXPECT_EQ(verify_video(c.path), c.ok);
        EXPECT_EQ(_ffprobe_runs().packet_count, runs + (c.measured ? 1 : 0));
    }
}

TEST_F(Verify, AudioGapLimit)
{
    const QString padded = padded_audio();
    ASSERT_FALSE(padded.isEmpty());
    EXPECT_FALSE(verify_video(padded));
    EXPECT_TRUE(verify_video(padded, 5000, 0.1, 0.6));
    EXPECT_TRUE(verify_video(padded, 5000, 0.1, std::nullopt));
    ClipSpec silent;
    silent.audio_tracks = 0;
    EXPECT_TRUE(verify_video(make_clip(silent), 5000, 0.1, 0.0));  // no audio: no gap test
}

// The cheap limits are checked from the file's size first, then from the probe's duration, and the
// packet count comes last. The size limit is inclusive: 4999 bytes are refused without a probe,
// 5000 are probed.
TEST_F(Verify, SizeAndDurationLimitsComeBeforeAnyProbe)
{
    TempDir dir;
    const QString small = dir.write("small.mp4", QByteArray(4999, 'x'));
    const QString enough = dir.write("enough.mp4", QByteArray(5000, 'x'));
    auto before = _ffprobe_runs();
    EXPECT_FALSE(verify_video(small));
    EXPECT_FALSE(verify_video(dir.file("missing.mp4")));
    EXPECT_EQ(_ffprobe_runs().probe, before.probe);
    EXPECT_FALSE(verify_video(enough));  // probed, found empty, not measured
    EXPECT_GT(_ffprobe_runs().probe, before.probe);
    EXPECT_EQ(_ffprobe_runs().packet_count, before.packet_count);

    const QString good = good_output();
    // The counters are read again because the checks above have already used the probe.
    before = _ffprobe_runs();
    EXPECT_FALSE(verify_video(good, 5000, 3.5));  // shorter than asked
    // One byte more than the file has, to pin the boundary from the other side.
    EXPECT_FALSE(verify_video(good, QFileInfo(good).size() + 1));
    EXPECT_EQ(_ffprobe_runs().packet_count, before.packet_count);
}

// Verdicts belong to a file in one state, not to the text of its path.
TEST_F(Verify, VerdictsAreCachedPerFileVersionUnderAnyTextOfThePath)
{
    TempDir dir;
    QDir().mkpath(dir.file("sub"));
    const QString good = dir.file("sub/out.mp4");
    // Private copies, because this test deletes and replaces the file, and the shared fixtures
    // must stay intact.
    ASSERT_TRUE(QFile::copy(good_output(), good));
    const QString bad = dir.file("sub/bad.mp4");
    ASSERT_TRUE(QFile::copy(damaged_media(), bad));

    const auto runs = _ffprobe_runs().packet_count;
    EXPECT_TRUE(verify_video(good));
    EXPECT_FALSE(verify_video(bad));
    EXPECT_EQ(_ffprobe_runs().packet_count, runs + 2);
    EXPECT_EQ(_integ_cache_size(), 2u);

    // Same files again, by other texts: answered from the cache, failures too.
    const QString cwd = QDir::currentPath();
    // A relative path resolves against the working directory, so this has to come before the
    // relative calls; the old directory is put back before the temporary one goes away.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_TRUE(verify_video(dir.path() + "/sub/../sub/./out.mp4"));
    EXPECT_TRUE(verify_complete("sub/out.mp4"));
    EXPECT_FALSE(verify_video("./sub/bad.mp4"));
    QDir::setCurrent(cwd);
    EXPECT_EQ(_ffprobe_runs().packet_count, runs + 2);

    // A rewritten file is measured again; clearing the probe cache clears verdicts.
    ASSERT_TRUE(QFile::remove(good));
    ASSERT_TRUE(QFile::copy(damaged_media(), good));
    // The replacement has the same length as the good file, since its damage was written in place.
    // The size alone therefore can't tell the two apart, and a cache that compared nothing else
    // would still answer true.
    EXPECT_FALSE(verify_video(good));
    EXPECT_EQ(_ffprobe_runs().packet_count, runs + 3);
    probe_cache_clear();
    EXPECT_EQ(_integ_cache_size(), 0u);
}

namespace {

// ffprobe's packet count of a file: its counts and whether it said a word.
struct Measured {
    // The defaults stand for a failed measurement: -1 matches no real count, and a tool that gave
    // no readable report is taken as having complained.
    long long video = -1;
    bool words = true;
};
// Calls the tool directly, past verify_video, its cache and its run counter, so it can serve as an
// independent reference without disturbing the counts under test. The second value is the reader's
// error flag, so it is also set by an audio count that is off.
Measured ffprobe_count(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(60000);
    rs.low_priority = false;
    const RunResult r = run_tool(FFPROBE(), _packet_count_args(path), rs);
    Measured m;
    if (const auto c = _packet_counts_from(r.out, r.err)) {
        m.video = c->read;
        m.words = c->stream_error;
    }
    return m;
}

}  // namespace

// The fifth argument names the clip the output was copied from. The in-process reader may replace
// ffprobe when that clip's head is known to decode cleanly and the output really starts with it.
// The run counter shows which of the two answered: it stands still for the reader.
TEST_F(Verify, StreamCopyOutputReadByTheReaderWhenItsClipsHeadDecodesCleanly)
{
    TempDir dir;
    const QString clip = dir.file("clip.mp4");
    ASSERT_TRUE(QFile::copy(good_output(), clip));
    // An output that copied the clip whole (its head and every packet).
    const QString out = dir.file("out.mp4");
    ASSERT_TRUE(QFile::copy(clip, out));
    const QString other = dir.file("other.mp4");
    ClipSpec s;
    s.duration = 3.0;
    s.faststart = true;
    // Turning the hue yields a clip of the same shape with different picture data, so its head can
    // be clean and still not be the one in the output.
    s.extra_args = {"-vf", "hue=h=90"};
    ASSERT_TRUE(QFile::copy(make_clip(s), other));

    const auto runs = _ffprobe_runs().packet_count;
    // The answer has three states: no value for a clip not yet learnt, true for clean and false
    // for unclean. This line expects no value; the comparison with false further down expects a
    // learnt result.
    EXPECT_FALSE(clip_head_clean(clip)) << "nothing learnt yet";
    EXPECT_TRUE(verify_video(out, 5000, 0.1, 0.3, clip));
    EXPECT_EQ(_ffprobe_runs().packet_count, runs + 1) << "an unknown head: ffprobe";

    // The same clip twice in one call is allowed.
    learn_clip_heads({clip, other, clip});
    EXPECT_EQ(clip_head_clean(clip), true);
    EXPECT_EQ(clip_head_clean(other), true);
    // Drops the stored verdict so that the next call must measure again. What was learnt about the
    // heads survives this, or the reader could not answer here.
    probe_cache_clear();
    EXPECT_TRUE(verify_video(out, 5000, 0.1, 0.3, clip));
    EXPECT_EQ(_ffprobe_runs().packet_count, runs + 1) << "read by the reader";
    probe_cache_clear();
    EXPECT_TRUE(verify_video(out, 5000, 0.1, 0.3, other));
    EXPECT_EQ(_ffprobe_runs().packet_count, runs + 2) << "another clip's head: ffprobe";

    // A clip whose first picture is damaged: its head is learnt as unclean,
    // and an output that copied it goes to ffprobe, which fails it.
    QByteArray bytes = slurp(clip);
    const auto head = mp4::read_heads(clip, 1, 0);
    ASSERT_TRUE(head && head->video.size() == 1);
    // Searching for the packet's bytes gives its offset in the file, so the damage can be aimed at
    // the first picture.
    const qint64 first = bytes.indexOf(head->video[0]);  // the first picture, inside its slice data
    ASSERT_GT(first, 0);
    // 48 bytes from the middle of the picture are replaced, leaving its start and length fields
    // alone, so the file still parses as an MP4.
    for (qint64 i = first + head->video[0].size() / 2; i < first + head->video[0].size() / 2 + 48; ++i)
        bytes[i] = char((i * 37 + 11) & 0xff);
    // Clip and output hold identical bytes: the output matches its clip's head, and what rules the
    // reader out is that this head is unclean.
    const QString bad_clip = dir.write("bad_clip.mp4", bytes);
    const QString bad_out = dir.write("bad_out.mp4", bytes);
    learn_clip_heads({bad_clip});
    EXPECT_EQ(clip_head_clean(bad_clip), false);
    EXPECT_FALSE(verify_video(bad_out, 5000, 0.1, 0.3, bad_clip));
    // This extra run goes past the counter, which is why the total below grows by one and not two.
    EXPECT_TRUE(ffprobe_count(bad_out).words) << "ffprobe's own verdict: its decoders spoke";
    EXPECT_EQ(_ffprobe_runs().packet_count, runs + 3);
}

// Damage all over the media data of outputs whose clips' heads decode
// cleanly: wherever the reader still answers, ffprobe counts the same and
// says nothing; everywhere else the reader declines.
TEST_F(Verify, DamagedOutputsAreDeclinedOrReadAsFfprobeReadsThem)
{
    // Three kinds of stream: the plain clip, one with B-frames, whose packets are stored out of
    // display order, and one joined from three copies.
    ClipSpec bframes;
    bframes.duration = 3.0;
    bframes.profile = "high";
    bframes.bframes = 3;
    bframes.faststart = true;
    ClipSpec joined;
    joined.duration = 1.0;
    joined.profile = "main";
    joined.join_copies = 3;
    const QString sources[] = {good_output(), make_clip(bframes), make_clip(joined)};
    TempDir dir;
    int answered = 0, declined = 0;
    for (int n = 0; n < 3; ++n) {
        const QString clip = dir.file(QStringLiteral("clip%1.mp4").arg(n));
        ASSERT_TRUE(QFile::copy(sources[n], clip));
        // The head is learnt from the undamaged clip, so what makes the reader decline later is
        // the output and not the clip.
        learn_clip_heads({clip});
        ASSERT_EQ(clip_head_clean(clip), true);
        const QByteArray clean = slurp(clip);
        const qint64 mdat = top_box(clean, "mdat");
        ASSERT_GT(mdat, 0);
        const int kPlaces = 12;
        for (int k = 0; k < kPlaces; ++k) {
            QByteArray bytes = clean;
            // Spreads twelve places from just behind the box header towards the end of the file.
            // With the box at 5000 and a file of 125064 bytes the step is 10000: the first place
            // is 5016, the last 115016. The 64 held back cover the offset of 16 and the 48 damaged
            // bytes.
            const qint64 at = mdat + 16 + (clean.size() - mdat - 64) * k / kPlaces;
            for (qint64 i = at; i < at + 48 && i < clean.size(); ++i)
                bytes[i] = char((i * 37 + 11) & 0xff);
            const QString out = dir.write(QStringLiteral("out%1_%2.mp4").arg(n).arg(k), bytes);
            // No value means that the reader won't vouch for the file. That is an accepted outcome
            // here, since verify_video then asks ffprobe.
            const auto read = _packet_counts_read(out, clip);
            if (!read) {
                ++declined;
                continue;
            }
            ++answered;
            const Measured m = ffprobe_count(out);
            // The one outcome that must not happen: the reader gives counts for an output about
            // which ffprobe complains.
            EXPECT_FALSE(m.words) << "damage at " << at << " of source " << n << " read as clean";
            EXPECT_EQ(read->read, m.video);
            EXPECT_EQ(read->meta, read->read);
        }
    }
    // Both outcomes have to occur. A reader that declined everything would pass the loop without a
    // single comparison, and one that declined nothing would show that the damage had missed.
    EXPECT_GT(answered, 0);
    EXPECT_GT(declined, 0);
}

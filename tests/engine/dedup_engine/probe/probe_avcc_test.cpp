// The decoder-configuration digest and reference count: found through the box
// structure, equal to what ffprobe reads as the stream's extradata, and never
// fooled by the four letters "avcC" inside the media data.
#include "engine/dedup_engine/probe/probe.h"
#include "probe_fixtures.h"
#include "support/temp_dirs.h"

#include "config/run_tool.h"
#include "support/test_time.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;
using namespace ovx::test::probe;

namespace {

// An MD5 is 16 bytes, or 32 hex digits. The first 16 digits are kept, so the expected digest
// covers 8 bytes of the hash.
QString digest_of(const QByteArray& payload)
{
    return QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Md5).toHex().left(16));
}

// max_num_ref_frames of the stream's first SPS, as ffmpeg's header trace
// shows it (ffprobe's own "refs" field says 1 whatever the stream holds).
int traced_refs(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(60000);
    // Copying the stream through trace_headers prints its own parameter sets without encoding
    // again, and the null muxer leaves no file behind. The trace goes to ffmpeg's log on stderr,
    // which is why r.err is searched below.
    const RunResult r =
        run_tool("ffmpeg", {"-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}, rs);
    static const QRegularExpression re(QStringLiteral("max_num_ref_frames\\s+\\S+\\s*=\\s*(\\d+)"));
    const auto m = re.match(QString::fromUtf8(r.err));
    // A trace without the field gives -1, which no real count equals, so a failed ffmpeg run shows
    // up as a mismatch in the callers.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

TEST(ProbeAvcc, NothingForFilesWithoutAnMp4Record)
{
    TempDir dir;
    ClipSpec mkv;
    mkv.container = "mkv";
    // A 16-byte file that is one bare avcC box (size 0x10) at the top level, with no moov around
    // it. The explicit length keeps the zero bytes, and the literal is split because "\x10a" would
    // be read as one longer hex escape.
    const QString junk = dir.write("junk.mp4", QByteArray("\0\0\0\x10" "avcC" "\x01\x64\0\x1e\xff\xe1\0\0", 16));
    for (const QString& p : {dir.file("missing.mp4"), make_clip(mkv), junk, dir.path()}) {
        const auto [digest, refs] = avcc_hash_and_refs(p);
        EXPECT_EQ(digest, QString()) << p.toStdString();
        EXPECT_FALSE(refs.has_value()) << p.toStdString();
    }
    EXPECT_FALSE(_sps_refs_from_avcc(QByteArray()).has_value());
    // The record announces one SPS (0xe1 & 0x1f = 1) of 0x0040 = 64 bytes and then ends. The
    // parser has to check that length against what is left and answer with no value.
    EXPECT_FALSE(_sps_refs_from_avcc(QByteArray("\x01\x64\x00\x1e\xff\xe1\x00\x40", 8)).has_value());
}

class ProbeAvccReader : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests on this
        // fixture need no check of their own.
        if (!mp4_reader_present())
            GTEST_SKIP() << "MP4 reader not built in yet";
    }
};

TEST_F(ProbeAvccReader, DigestAndRefsMatchTheStreamsExtradata)
{
    auto spec = [](std::function<void(ClipSpec&)> f) {
        ClipSpec s;
        f(s);
        return s;
    };
    struct Case {
        const char* name;
        ClipSpec spec;
        bool has_refs;
    } cases[] = {
        {"h264 faststart", spec([](ClipSpec& s) { s.faststart = true; }), true},
        {"h264 ref=3, moov at end", spec([](ClipSpec& s) { s.extra_args = {"-x264-params", "ref=3"}; }), true},
        // moov at the end of a file well past 1 MiB
        {"h264 large", spec([](ClipSpec& s) {
             // Strong noise at a low quantiser hardly compresses, which is what pushes this file
             // past 1 MiB. The size is confirmed after the loop.
             s.audio_tracks = 0;
             s.extra_args = {"-vf", "noise=alls=80:allf=t", "-qp", "12"};
         }),
         true},
        {"hevc", spec([](ClipSpec& s) {
             // HEVC keeps its configuration in a record of another layout. The digest is still
             // expected for it, but no reference count.
             s.vcodec = "libx265";
             s.extra_args = {"-tag:v", "hvc1", "-x265-params", "log-level=error"};
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = make_clip(c.spec);
        ASSERT_FALSE(clip.isEmpty());
        const QByteArray extradata = ffprobe_extradata(clip);
        // Six bytes is the head of an avcC record up to its SPS count. Stopping here keeps an
        // empty extradata from being hashed and compared as if it were a real record.
        ASSERT_GE(extradata.size(), 6);
        const auto [digest, refs] = avcc_hash_and_refs(clip);
        EXPECT_EQ(digest, digest_of(extradata));
        EXPECT_EQ(digest.size(), 16);
        EXPECT_EQ(avcc_hash(clip), digest);
        if (c.has_refs) {
            // An empty optional never equals an int, so a missing count fails here as well as a
            // wrong one.
            EXPECT_EQ(refs, traced_refs(clip));
        } else {
            EXPECT_FALSE(refs.has_value());
        }
    }
    // The row is picked by position: index 2 has to stay the large clip if cases are added or
    // reordered.
    EXPECT_GT(QFileInfo(make_clip(cases[2].spec)).size(), 1 << 20);
}

TEST_F(ProbeAvccReader, AvccLettersInsideTheMediaDataAreNotTaken)
{
    // mdat ahead of moov, so a byte search meets the planted box first.
    ClipSpec s;
    s.audio_tracks = 0;
    const QString clip = make_clip(s);
    const QString planted = derived(clip, "avcc-in-mdat", "mp4", [](const QString& in, const QString& out) {
        QByteArray d = slurp(in);
        const qint64 mdat = top_box(d, "mdat");
        const qint64 moov = top_box(d, "moov");
        // The trick needs mdat first. A missing moov is caught too, as its negative offset is
        // below that of mdat.
        if (mdat < 0 || moov < mdat)
            return false;
        // A complete, plausible box: 4 size bytes, 4 letters, 8 bytes of record head and a 16-byte
        // SPS (0x0010) make 32, the 0x20 it states. A search by letters alone would therefore
        // accept it and return a different digest. The literal is split before the digits so that
        // they are not drawn into the \x10 escape.
        const QByteArray fake("\x00\x00\x00\x20" "avcC" "\x01\x4d\x40\x1f\xff\xe1\x00\x10"
                              "0123456789abcdef", 32);
        // As many bytes are overwritten as are put in, so box sizes and the chunk offsets in moov
        // stay valid. The 64 bytes skip the mdat header.
        d.replace(mdat + 64, fake.size(), fake);
        return spit(out, d);
    });
    ASSERT_FALSE(planted.isEmpty());
    const auto real = avcc_hash_and_refs(clip);
    // Two empty results would also compare equal, so the untouched clip must yield a digest first.
    ASSERT_FALSE(real.first.isEmpty());
    EXPECT_EQ(avcc_hash_and_refs(planted), real);
    EXPECT_EQ(real.first, digest_of(ffprobe_extradata(clip)));
}

TEST_F(ProbeAvccReader, ProbeRecordCarriesTheDigestOnBothRoads)
{
    ClipSpec s;
    s.extra_args = {"-x264-params", "ref=2"};
    const QString clip = make_clip(s);
    ASSERT_FALSE(clip.isEmpty());
    const auto want = avcc_hash_and_refs(clip);
    // Without this, a record left by an earlier test could answer in place of a fresh probe.
    probe_cache_clear();
    const ProbeInfo viaprobe = probe_video(clip);
    EXPECT_EQ(qs(viaprobe["avcc"].get<std::string>()), want.first);
    const int refs = traced_refs(clip);
    EXPECT_GT(refs, 1);  // more than the encoder's default
    EXPECT_EQ(viaprobe["refs"], refs);
    const auto rep = json_parse(probe_report(clip));
    ASSERT_TRUE(rep);
    // The second road: the same clip's ffprobe report is turned into a record directly, past
    // probe_video and its cache, and must carry the same digest and count.
    const ProbeInfo ff = _probe_from_report(*rep, clip, false);
    EXPECT_EQ(ff["avcc"], viaprobe["avcc"]);
    EXPECT_EQ(ff["refs"], refs);
}

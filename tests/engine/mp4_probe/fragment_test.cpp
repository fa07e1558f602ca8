// Fragmented MP4s as ffmpeg writes them (to a pipe, for a crash-safe
// recording, in many small fragments, its first fragment in the movie box),
// with B-frames and with a sound that ends early: the reader tells where
// each track starts and ends from the fragments' runs, as ffprobe states
// them, counts their frames and sees their B-frames. And runs that
// announce more than they hold or times no recording has, made by hand:
// read as far as they hold, or not at all.
#include "config/run_tool.h"
#include "engine/model/played.h"
#include "engine/mp4_probe/track_facts.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// Each track's start and end as ffprobe states them (its start time and
// duration, which for a fragmented file it sums from the runs as it reads
// them: the last sound packet as long as the run says, not a whole coded
// frame).
struct Stated {
    double start = 0, end = 0;
};
std::vector<Stated> ffprobe_tracks(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=start_time,duration", "-of", "csv=p=0", path},
                                 rs);
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    std::vector<Stated> out;
    for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList v = line.trimmed().split(',');
        if (v.size() >= 2)
            out.push_back({v[0].toDouble(), v[0].toDouble() + v[1].toDouble()});
    }
    return out;
}

QString remuxed(const TempDir& d, const QString& from, const QString& name, const QStringList& args)
{
    const QString to = d.file(name);
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-v", "error", "-y", "-i", from, "-c", "copy"} + args + QStringList{to}, rs);
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return to;
}

void be32(QByteArray& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.append(char((v >> s) & 0xFF));
}

QByteArray frag_box(const char* type, const QByteArray& payload)
{
    QByteArray b;
    be32(b, std::uint32_t(8 + payload.size()));
    b.append(type, 4);
    return b + payload;
}

// A moof of track 1: a tfhd (default duration `dflt`, 0: none), a tfdt
// (version 1 with `base`, or none when `base` < 0), and a trun of `count`
// samples of which `held` entries (duration and offset each) are written.
QByteArray moof(std::int64_t base, std::uint32_t dflt, std::uint32_t count, std::uint32_t held, std::uint32_t dur)
{
    QByteArray tfhd;
    be32(tfhd, dflt ? 0x08 : 0x00);
    be32(tfhd, 1);
    if (dflt)
        be32(tfhd, dflt);
    QByteArray traf = frag_box("tfhd", tfhd);
    if (base >= 0) {
        QByteArray tfdt;
        be32(tfdt, 0x01000000);
        be32(tfdt, std::uint32_t(std::uint64_t(base) >> 32));
        be32(tfdt, std::uint32_t(base));
        traf += frag_box("tfdt", tfdt);
    }
    QByteArray trun;
    be32(trun, held ? 0x000900 : 0);  // per-sample duration and offset
    be32(trun, count);
    for (std::uint32_t i = 0; i < held; ++i) {
        be32(trun, dur);
        be32(trun, i == 0 ? 2 * dur : dur);
    }
    traf += frag_box("trun", trun);
    return frag_box("moof", frag_box("traf", traf));
}

}  // namespace

TEST(Fragments, TracksStartAndEndWhereTheirRunsHaveThem)
{
    TempDir d;
    const auto bframes = [](double sound_s) {
        return make_clip(clip_spec(3.0, [&](ClipSpec& s) {
            s.fps = "30";
            s.gop = 30;
            s.profile = "high";
            s.bframes = 2;
            s.sound_length = sound_s;
        }));
    };
    const QString whole = bframes(0.0);
    const QString early = bframes(2.4);
    const QStringList piped{"-movflags", "frag_keyframe+empty_moov+default_base_moof"};
    struct Case {
        const char* what;
        QString path;
    } cases[] = {
        {"as to a pipe", remuxed(d, whole, "pipe.mp4", piped)},
        {"empty movie box, no base in the moof", remuxed(d, whole, "empty.mp4", {"-movflags", "frag_keyframe+empty_moov"})},
        {"the first fragment in the movie box", remuxed(d, whole, "first.mp4", {"-movflags", "frag_keyframe"})},
        {"a fragment every 0.2 s", remuxed(d, whole, "small.mp4", piped + QStringList{"-frag_duration", "200000"})},
        {"its sound ending 0.6 s early", remuxed(d, early, "early.mp4", piped)},
        {"no edit list, not fragmented", remuxed(d, whole, "no_list.mp4", {"-use_editlist", "0"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = mp4::read_track_facts(c.path);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->frames, 90);
        EXPECT_TRUE(f->reordered);
        EXPECT_EQ(f->reorder_depth, 2);
        const model::PlayedFacts p = mp4::played_facts(*f);
        const std::vector<Stated> s = ffprobe_tracks(c.path);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_NEAR(p.picture.start, s[0].start, 0.001);
        EXPECT_NEAR(p.picture.end, s[0].end, 0.001);
        EXPECT_NEAR(p.sound.start, s[1].start, 0.001);
        EXPECT_NEAR(p.sound.end, s[1].end, 0.001);
        // The picture after the coder's delay, played to the lead's frames.
        EXPECT_NEAR(p.lead(), 2.0 / 30.0, 0.001);
    }
    const model::PlayedFacts e = mp4::played_facts(*mp4::read_track_facts(cases[4].path));
    EXPECT_GT(e.picture_plays() - e.sound_plays(), 0.55);
}

TEST(Fragments, RunsAreReadAsFarAsTheyHoldAndNoFurther)
{
    const QByteArray ftyp = frag_box("ftyp", QByteArray("isom\0\0\0\0isom", 12));
    struct Case {
        const char* what;
        QByteArray moofs;
        std::optional<mp4::FragmentTrack> want;  // none: no reading at all
    } cases[] = {
        {"two fragments, each from its base", moof(0, 0, 3, 3, 512) + moof(1536, 0, 2, 2, 512),
         mp4::FragmentTrack{5, 1024, 0, 2560, 1024, true, true}},
        {"the second from where the first ended", moof(0, 0, 3, 3, 512) + moof(-1, 0, 2, 2, 512),
         mp4::FragmentTrack{5, 1024, 0, 2560, 1024, true, true}},
        {"every sample the tfhd's default", moof(100, 256, 4, 0, 0), mp4::FragmentTrack{4, 100, 100, 1124, {}, false, true}},
        {"a run announcing more samples than it holds", moof(0, 0, 1000000, 2, 512),
         mp4::FragmentTrack{2, 1024, 0, 1024, 1024, true, true}},
        {"a base no recording reaches", moof(std::int64_t(1) << 62, 0, 2, 2, 512),
         mp4::FragmentTrack{0, {}, 0, 0, {}, false, false}},
        {"a moof that runs past the file's end", moof(0, 0, 3, 3, 512).chopped(4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = ftyp + c.moofs;
        mp4::MemorySource src(mp4::Bytes(reinterpret_cast<const std::uint8_t*>(file.constData()), std::size_t(file.size())));
        const auto got = mp4::_fragment_tracks(src, {{1, 0, 0}});
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got)
            continue;
        const mp4::FragmentTrack& t = got->front();
        EXPECT_EQ(t.sane, c.want->sane);
        if (!t.sane)
            continue;
        EXPECT_EQ(t.samples, c.want->samples);
        EXPECT_EQ(t.first_shown, c.want->first_shown);
        EXPECT_EQ(t.base, c.want->base);
        EXPECT_EQ(t.end, c.want->end);
        EXPECT_EQ(t.reordered, c.want->reordered);
    }
}

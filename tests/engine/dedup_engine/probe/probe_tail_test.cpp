// A long FLV or Matroska recording is probed from its head and its tail: one
// ffprobe run over the head, the tracks' ends from the tail reader, a small
// share of the file read in all (the ffprobe child's reads counted too).
#include "engine/dedup_engine/probe/probe.h"
#include "probe_fixtures.h"

#include "common/text_forms.h"
#include "support/marked_procs.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;

namespace {

long long all_runs()
{
    const FfprobeRuns r = _ffprobe_runs();
    return r.probe + r.key_frame + r.packet_count + r.ends;
}

// A cold probe of `path`: its record, the ffprobe runs it took and the bytes
// it read (its children's included).
struct Counted {
    ProbeInfo info;
    long long runs = 0;
    long long read = 0;
};
Counted probe_counted(const QString& path)
{
    probe_cache_clear();
    const long long runs = all_runs();
    const long long before = bytes_read_so_far();
    EXPECT_GE(before, 0);
    Counted c;
    c.info = probe_video(path);
    c.read = bytes_read_so_far() - before;
    c.runs = all_runs() - runs;
    return c;
}

// Where the record has the picture end and the clip end, against a full read.
void expect_ends_of(const ProbeInfo& p, const PacketEnds& truth)
{
    const model::ProbeView v(p);
    SCOPED_TRACE(p.dump());
    EXPECT_NEAR(v.start() + v.picture_plays(), *truth.video, 0.002);
    EXPECT_NEAR(v.start() + std::max(v.picture_plays(), v.sound_plays()), std::max(*truth.video, *truth.audio), 0.002);
}

}  // namespace

TEST(ProbeTail, ALongRecordingIsProbedFromItsHeadAndItsTail)
{
    for (const char* ext : {"flv", "mkv"}) {
        const QString path = long_recording(ext);
        SCOPED_TRACE(path.toStdString());
        ASSERT_FALSE(path.isEmpty());
        const qint64 size = QFileInfo(path).size();
        ASSERT_GT(size, 10 << 20);
        // Its head alone for ffprobe.
        EXPECT_FALSE(_probe_args(path).join(' ').contains(QStringLiteral("999999999")));
        const PacketEnds truth = packet_ends(path);
        ASSERT_TRUE(truth.video && truth.audio);

        const Counted c = probe_counted(path);
        EXPECT_EQ(c.runs, 1);
        // ffprobe's own start (its libraries, its tables) is some hundred
        // kilobytes; the file's head and tail a small share of 30 MB.
        EXPECT_LT(double(c.read), 0.05 * double(size)) << c.read << " of " << size;
        expect_ends_of(c.info, truth);
    }
}

// Every container is probed in one ffprobe run: an MPEG-TS (under its own
// name or an MP4's) from the tail reader, an AVI or a WMV from the probe's
// own run, which reads their last packets after a seek past the end. The
// ends are a full read's.
TEST(ProbeTail, EachContainerIsProbedInOneRun)
{
    ClipSpec spec;
    spec.duration = 6.0;
    spec.fps = "30";
    spec.profile = "high";
    spec.bframes = 2;
    spec.gop = 250;
    const QString clip = make_clip(spec);
    ASSERT_FALSE(clip.isEmpty());
    const auto made = [&](const char* tag, const char* ext, const QStringList& args) {
        return probe::derived(clip, tag, ext, [&](const QString& in, const QString& out) {
            return probe::ffmpeg_to(in, {}, QStringList{"-map", "0"} + args, out);
        });
    };
    const QStringList copy{"-c", "copy"};
    struct Row {
        const char* name;
        QString path;
    };
    const QString ts = made("ts", "ts", copy);
    const Row rows[] = {
        {"TS", ts},
        {"TS at 2901 s", made("ts2901", "ts", copy + QStringList{"-output_ts_offset", "2901"})},
        {"TS under an MP4's name", probe::derived(ts, "named", "mp4", [](const QString& in, const QString& out) {
             return QFile::copy(in, out);
         })},
        {"AVI", made("avi", "avi", copy)},
        {"WMV", make_clip(clip_spec(6.0, [](ClipSpec& s) {
             s.container = "wmv";
             s.vcodec = "wmv2";
             s.acodec = "wmav2";
         }))},
        {"AVI of MPEG-4 with B-frames, one key frame", made("avi_mpeg4", "avi", {"-c:v", "mpeg4", "-bf", "2", "-g", "300",
                                                                                  "-c:a", "libmp3lame"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.path.toStdString());
        ASSERT_FALSE(row.path.isEmpty());
        const PacketEnds truth = packet_ends(row.path);
        ASSERT_TRUE(truth.video && truth.audio);
        probe_cache_clear();
        const long long runs = all_runs();
        const ProbeInfo p = probe_video(row.path);
        EXPECT_EQ(all_runs() - runs, 1);
        const model::ProbeView v(p);
        SCOPED_TRACE(p.dump());
        EXPECT_NEAR(v.start() + v.picture_plays(), *truth.video, 0.002);
        EXPECT_NEAR(v.start() + std::max(v.picture_plays(), v.sound_plays()), std::max(*truth.video, *truth.audio),
                    0.002);
        EXPECT_FALSE(v.holds_less());
    }
}

// A TS whose clock starts late states a length, not an end: where the
// ends would be read from (were its tail unreadable) is some seconds before
// its start plus that length, not the length taken as an end.
TEST(ProbeTail, ALateClockIsReadFromItsStatedLengthAfterItsStart)
{
    const auto report = [](const char* name, double start, double duration) {
        return Json{{"format", {{"format_name", name}, {"start_time", textform::fixed(start, 6).toStdString()},
                                {"duration", textform::fixed(duration, 6).toStdString()}}},
                    {"streams", Json::array({Json{{"codec_type", "video"}, {"start_time", textform::fixed(start, 6).toStdString()}}})}};
    };
    EXPECT_NEAR(_ends_read_from(report("mpegts", 2901.4, 3000.0)), 2901.4 + 3000.0 - 15.0, 1e-6);
    EXPECT_NEAR(_ends_read_from(report("flv", 100.0, 60.0)), 145.0, 1e-6);
    // Matroska states an end on the clock's zero; one before the start is a length.
    EXPECT_NEAR(_ends_read_from(report("matroska,webm", 100.0, 160.0)), 145.0, 1e-6);
    EXPECT_NEAR(_ends_read_from(report("matroska,webm", 100.0, 60.0)), 145.0, 1e-6);
    EXPECT_NEAR(_ends_read_from(report("mpegts", 1.4, 6.0)), 1.4, 1e-6);
}

// An FLV copy whose second half is zeros (its size kept, its bytes never
// written) is read where its written bytes end, found by halving: one
// ffprobe run, a small share of the file read, its ends a full read's, and
// it holds less than it states.
TEST(ProbeTail, AnUnwrittenTailIsFoundWithoutReadingIt)
{
    const QString whole = long_recording("flv");
    ASSERT_FALSE(whole.isEmpty());
    const QString zeroed = probe::derived(whole, "zeroed", "flv", [](const QString& in, const QString& out) {
        QByteArray b = probe::slurp(in);
        if (b.isEmpty())
            return false;
        b.replace(b.size() / 2, b.size() - b.size() / 2, QByteArray(b.size() - b.size() / 2, '\0'));
        return probe::spit(out, b);
    });
    ASSERT_FALSE(zeroed.isEmpty());
    const qint64 size = QFileInfo(zeroed).size();
    const PacketEnds truth = packet_ends(zeroed);
    ASSERT_TRUE(truth.video && truth.audio);
    const Counted c = probe_counted(zeroed);
    EXPECT_EQ(c.runs, 1);
    EXPECT_LT(double(c.read), 0.05 * double(size)) << c.read << " of " << size;
    expect_ends_of(c.info, truth);
    EXPECT_TRUE(model::ProbeView(c.info).holds_less());
}

// Bytes after an FLV's last tag (a recorder's or a downloader's junk) are
// passed over: the tags before them end the tracks, found from the end, in
// one ffprobe run and a small share of the file read.
TEST(ProbeTail, JunkAfterTheLastTagIsPassedOverFromTheEnd)
{
    const QString whole = long_recording("flv");
    ASSERT_FALSE(whole.isEmpty());
    const PacketEnds truth = packet_ends(whole);
    ASSERT_TRUE(truth.video && truth.audio);
    for (const int junk : {64 << 10, 1 << 20}) {
        SCOPED_TRACE(junk);
        const QString tag = QStringLiteral("junk%1").arg(junk);
        const QString path = probe::derived(whole, tag, "flv", [junk](const QString& in, const QString& out) {
            QByteArray b = probe::slurp(in);
            if (b.isEmpty())
                return false;
            // Bytes no tag begins with, nor chains from.
            QByteArray tail(junk, Qt::Uninitialized);
            std::uint32_t x = 2463534242u;
            for (char& ch : tail) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                ch = char(x & 0xFF);
            }
            return probe::spit(out, b + tail);
        });
        ASSERT_FALSE(path.isEmpty());
        const qint64 size = QFileInfo(path).size();
        const Counted c = probe_counted(path);
        EXPECT_EQ(c.runs, 1);
        EXPECT_LT(double(c.read), 0.1 * double(size)) << c.read << " of " << size;
        expect_ends_of(c.info, truth);
        EXPECT_FALSE(model::ProbeView(c.info).holds_less());
    }
}

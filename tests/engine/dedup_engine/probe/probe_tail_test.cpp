// A long FLV or Matroska recording is probed from its head and its tail: one
// ffprobe run over the head, the tracks' ends from the tail reader, a small
// share of the file read in all (the ffprobe child's reads counted too).
#include "engine/dedup_engine/probe/probe.h"
#include "probe_fixtures.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;

namespace {

// Bytes this process has read through read calls, its children that it
// has waited for included (the kernel adds a reaped child's count to its
// parent's).
long long bytes_read_so_far()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

long long all_runs()
{
    const FfprobeRuns r = _ffprobe_runs();
    return r.probe + r.key_frame + r.packet_count + r.ends;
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

        probe_cache_clear();
        const long long runs = all_runs();
        const long long before = bytes_read_so_far();
        ASSERT_GE(before, 0);
        const ProbeInfo p = probe_video(path);
        const long long read = bytes_read_so_far() - before;
        EXPECT_EQ(all_runs() - runs, 1);
        // ffprobe's own start (its libraries, its tables) is some hundred
        // kilobytes; the file's head and tail a small share of 30 MB.
        EXPECT_LT(double(read), 0.05 * double(size)) << read << " of " << size;

        const model::ProbeView v(p);
        SCOPED_TRACE(p.dump());
        EXPECT_NEAR(v.start() + v.picture_plays(), *truth.video, 0.002);
        EXPECT_NEAR(v.start() + std::max(v.picture_plays(), v.sound_plays()), std::max(*truth.video, *truth.audio),
                    0.002);
    }
}

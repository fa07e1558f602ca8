// A clip written to while it is read (a copy or a recording going on) reads
// at the length written so far: its probe record says it grew and is not
// kept, and a join over it is refused with the clip held back, never joined.
// Once it stops growing it probes and joins as any clip.
#include "engine/model/probe.h"
#include "join_support.h"

#include <atomic>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

class GrownClip : public JoinTest {};

// Writes the rest of `whole` to `to` (which holds its first half) in small
// pieces while it runs; joined at its end.
class Appender {
public:
    Appender(const QString& to, const QByteArray& whole) : file_(to)
    {
        EXPECT_TRUE(file_.open(QIODevice::WriteOnly | QIODevice::Append));
        writer_ = std::thread([this, whole] {
            const qsizetype half = whole.size() / 2;
            file_.write(whole.left(half));
            file_.flush();
            started_ = true;
            const qsizetype step = std::max<qsizetype>(1, (whole.size() - half) / 400);
            for (qsizetype at = half; at < whole.size(); at += step) {
                file_.write(whole.mid(at, step));
                file_.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // paces the writer, not the test
            }
        });
        while (!started_)
            std::this_thread::yield();
    }
    ~Appender() { finish(); }
    void finish()
    {
        if (writer_.joinable())
            writer_.join();
        file_.close();
    }

private:
    QFile file_;
    std::thread writer_;
    std::atomic<bool> started_{false};
};

}  // namespace

TEST_F(GrownClip, AClipWrittenWhileItIsReadIsHeldBackAndJoinedOnceWhole)
{
    TempDir dir;
    const QString mkv = dir.file("whole.mkv");
    ASSERT_TRUE(run_ffmpeg({"-v", "error", "-y", "-i", join_clip(join_spec(180, 320, 3.0)), "-c", "copy", mkv}));
    const QByteArray whole = read_all(mkv);
    const QString other = dir.file("other.mp4");
    QFile::copy(join_clip(), other);
    const QString rec = dir.file("rec.mkv");

    {
        Appender writing(rec, whole);
        const Json p = dedup::probe_video(rec);
        EXPECT_TRUE(model::ProbeView(p).growing()) << p.dump();
        QStringList told;
        const bool joined = concat_videos({other, rec}, dir.file("out_during.mp4"), Json(), Json(),
                                          [&](const QString& c, const QString& why, const auto&) { told << c + " | " + why; });
        EXPECT_FALSE(joined);
        EXPECT_EQ(told, QStringList{rec + " | " + BAD_CLIP_GROWING});
        EXPECT_FALSE(QFileInfo::exists(dir.file("out_during.mp4")));
    }

    const Json p = dedup::probe_video(rec);
    EXPECT_FALSE(model::ProbeView(p).growing()) << p.dump();
    EXPECT_NEAR(model::ProbeView(p).length(), 3.0, 0.1) << p.dump();
    QStringList told;
    EXPECT_TRUE(concat_videos({other, rec}, dir.file("out_after.mp4"), Json(), Json(),
                              [&](const QString& c, const QString& why, const auto&) { told << c + " | " + why; }));
    EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
    EXPECT_NEAR(model::ProbeView(dedup::probe_video(dir.file("out_after.mp4"))).length(), 4.0, 0.15);
}

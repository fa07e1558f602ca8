// The picker media worker: durations, thumbnails in the shared cache, its pool,
// cancel, and the exit path ending its children.
#include "media_test_support.h"

#include "common/formatting.h"
#include "config/process_registry.h"
#include "support/clip_fixtures.h"
#include "support/tool_limits.h"
#include "ui/startup/exit_path.h"
#include "ui/workers/media_pool.h"
#include "ui/workers/pick_media_worker.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <csignal>
#include <map>

using namespace ovx;
using namespace ovx::test;

namespace {

using PickMediaWorkerTest = MediaTest;

// Collects everything one worker reports, on the UI thread.
struct Results {
    QObject ctx;
    std::map<QString, double> dur;
    QList<QPair<QString, QString>> thumbs;
    int done = 0;
    bool finished = false;

    explicit Results(_PickMediaWorker* w)
    {
        QObject::connect(w, &_PickMediaWorker::dur_ok, &ctx, [this](const QString& c, double s) { dur[c] = s; });
        QObject::connect(w, &_PickMediaWorker::thumb_ok, &ctx,
                         [this](const QString& c, const QString& j) { thumbs.append({c, j}); });
        QObject::connect(w, &_PickMediaWorker::done, &ctx, [this] { ++done; });
        QObject::connect(w, &QThread::finished, &ctx, [this] { finished = true; });
    }
};

// Runs the worker to its end through the keeper.
void run_to_end(_PickMediaWorker* w, Results& r, int ms = 60000)
{
    keep_started(w);
    ASSERT_TRUE(spin_until([&] { return r.finished; }, ms));
}

QStringList leftover_parts(const QString& cache)
{
    QStringList out;
    QDirIterator it(QFileInfo(cache).absolutePath(), {QFileInfo(cache).fileName() + ".*.part.jpg"}, QDir::Files);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return true;
    const QByteArray stat = read_all(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

// A stand-in ffprobe that prints the file <clip>.probe as its answer.
const QByteArray kProbeScript = "for a; do last=$a; done\ncat \"$last.probe\" 2>/dev/null";
// A stand-in ffmpeg that writes 300 bytes to its last argument.
const QByteArray kShotScript = "for a; do last=$a; done\nhead -c 300 /dev/zero > \"$last\"";

}  // namespace

TEST(MediaPool, SizeFollowsTheProcessorCount)
{
    const std::vector<std::pair<int, int>> cases{{0, 2}, {1, 2}, {4, 2}, {5, 2}, {6, 3}, {8, 4},
                                                 {10, 5}, {12, 6}, {16, 6}, {64, 6}};
    for (auto [p, want] : cases)
        EXPECT_EQ(media_pool_size(p), want) << p << " processors";
}

TEST(PickMediaWorker, ConstructorDropsEmptyEntriesAndKeepsDuplicates)
{
    _PickMediaWorker w({"/a.mp4", "", QString(), "/b.mp4", "/a.mp4"}, {QString(), "/c.mp4"}, 7);
    EXPECT_EQ(w._need_dur, QStringList({"/a.mp4", "/b.mp4", "/a.mp4"}));
    EXPECT_EQ(w._need_thumb, QStringList({"/c.mp4"}));
    EXPECT_EQ(w._gen, 7);
    EXPECT_FALSE(w.cancelled);
}

// Only a positive length is a duration, told from where the clip starts;
// every clip is probed once.
TEST_F(PickMediaWorkerTest, DurationOutputs)
{
    FakeMediaTools tools;
    tools.script("ffprobe", kProbeScript);
    TempDir d;
    struct Case {
        const char* name;
        QByteArray out;
        double want;  // 0: no dur_ok
    };
    const QByteArray mp4 = R"("format_name": "mov,mp4,m4a,3gp,3g2,mj2")";
    const std::vector<Case> cases{
        {"na", "{\"format\": {" + mp4 + "}}", 0},
        {"zero", "{\"format\": {\"duration\": \"0.000000\", " + mp4 + "}}", 0},
        {"negative", "{\"format\": {\"duration\": \"-3\", " + mp4 + "}}", 0},
        {"text", "{\"format\": {\"duration\": \"abc\", " + mp4 + "}}", 0},
        {"not a report", "12.5\n", 0},
        {"none", "", 0},
        {"plain", "{\"format\": {\"duration\": \"12.480000\", \"start_time\": \"0.000000\", " + mp4 + "}}", 12.48},
        // Both tracks behind an empty edit of 2 s: the movie's 6 s from its zero.
        {"late tracks",
         "{\"streams\": [{\"index\": 0, \"codec_type\": \"video\", \"start_time\": \"2.000000\"}, {\"index\": 1, "
         "\"codec_type\": \"audio\", \"start_time\": \"2.500000\"}], \"format\": {\"duration\": \"6.000000\", " +
             mp4 + "}}",
         4.0},
    };
    QStringList clips;
    for (const Case& c : cases) {
        const QString clip = d.write(QString(c.name) + ".mp4", "x");
        d.write(QString(c.name) + ".mp4.probe", c.out);
        clips << clip;
    }
    auto* w = new _PickMediaWorker(QStringList(clips) << QString());
    Results r(w);
    run_to_end(w, r);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto it = r.dur.find(clips[qsizetype(i)]);
        if (cases[i].want == 0)
            EXPECT_TRUE(it == r.dur.end()) << cases[i].name;
        else if (it == r.dur.end())
            ADD_FAILURE() << cases[i].name << ": no duration";
        else
            EXPECT_DOUBLE_EQ(it->second, cases[i].want) << cases[i].name;
    }
    EXPECT_EQ(tools.runs("ffprobe").size(), qsizetype(cases.size()));
    EXPECT_TRUE(tools.runs("ffprobe").first().startsWith(
        "-v error -show_entries format=duration,start_time,format_name:stream=index,codec_type,start_time -of json /"));
    EXPECT_EQ(r.done, 1);
}

// A cache file counts only above 200 bytes; a finished picture replaces the
// cache file, and the answer names the cache file even when that move fails.
TEST_F(PickMediaWorkerTest, CacheFileStates)
{
    FakeMediaTools tools;
    tools.script("ffmpeg", kShotScript);
    TempDir d;
    struct Case {
        const char* name;
        int cache_bytes;  // -1: no cache file; -2: a folder in its place
        int want_runs;
        qint64 want_size;  // of the cache file afterwards (-1: not a file)
        bool part_left;
    };
    const std::vector<Case> cases{
        {"fresh", -1, 1, 300, false},
        {"exactly_200", 200, 1, 300, false},
        {"just_201", 201, 0, 201, false},
        {"move_fails", -2, 1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = d.write(QString(c.name) + ".mp4", c.name);
        const QString cache = thumb_cache_path(clip);
        QFile::remove(cache);
        if (c.cache_bytes >= 0) {
            QFile f(cache);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(c.cache_bytes, 'j'));
        }
        if (c.cache_bytes == -2)
            QDir().mkpath(cache);
        const qsizetype before = tools.runs("ffmpeg").size();
        auto* w = new _PickMediaWorker({}, {clip});
        Results r(w);
        run_to_end(w, r);
        ASSERT_EQ(r.thumbs.size(), 1);
        EXPECT_EQ(r.thumbs[0].first, clip);
        EXPECT_EQ(r.thumbs[0].second, cache);
        EXPECT_EQ(tools.runs("ffmpeg").size() - before, c.want_runs);
        EXPECT_EQ(QFileInfo(cache).isFile() ? QFileInfo(cache).size() : -1, c.want_size);
        EXPECT_EQ(!leftover_parts(cache).isEmpty(), c.part_left);
        if (c.want_runs > 0) {
            EXPECT_TRUE(tools.runs("ffmpeg").last().startsWith("-y -ss 1 -i /"));
        }
        for (const QString& p : leftover_parts(cache))
            QFile::remove(p);
        QDir(cache).removeRecursively();
        QFile::remove(cache);
    }
}

// Real ffmpeg: a clip shorter than the seek yields its picture from the second
// attempt; a file ffmpeg cannot read yields nothing and leaves nothing.
TEST_F(PickMediaWorkerTest, ShortAndUnreadableClips)
{
    ClipSpec spec;
    spec.width = 360;
    spec.height = 640;
    spec.duration = 0.5;
    spec.audio_tracks = 0;
    TempDir d;
    const QString src = make_clip(spec);
    ASSERT_FALSE(src.isEmpty());
    const QString short_clip = d.file("short clip.mp4");
    ASSERT_TRUE(QFile::copy(src, short_clip));
    const QString broken = d.write("broken.mp4", QByteArray(4096, 'z'));
    for (const QString& c : {short_clip, broken})
        QFile::remove(thumb_cache_path(c));

    const ToolTimeoutFloor floor;  // a starved attempt must not end at the worker's own limit
    const long long started = media_children_started();
    auto* w = new _PickMediaWorker({}, {short_clip, broken});
    Results r(w);
    run_to_end(w, r, 120000);
    EXPECT_EQ(media_children_started() - started, 4);  // two attempts each
    ASSERT_EQ(r.thumbs.size(), 1);
    EXPECT_EQ(r.thumbs[0].first, short_clip);
    EXPECT_EQ(QImage(r.thumbs[0].second).size(), QSize(180, 320));
    EXPECT_FALSE(QFileInfo::exists(thumb_cache_path(broken)));
    EXPECT_TRUE(leftover_parts(thumb_cache_path(broken)).isEmpty());
    EXPECT_TRUE(leftover_parts(thumb_cache_path(short_clip)).isEmpty());
    EXPECT_EQ(r.done, 1);
}

// A cancel during the durations: queued probes never start, no thumbnail is
// attempted, no result and no `done` follow, and the thread ends without
// waiting for the probes still running.
TEST_F(PickMediaWorkerTest, CancelDuringDurations)
{
    FakeMediaTools tools;
    tools.script("ffprobe", "sleep 1\necho 5");
    tools.script("ffmpeg", kShotScript);
    TempDir d;
    QStringList durs, thumbs;
    for (int i = 0; i < 12; ++i)
        durs << d.write(QString("d%1.mp4").arg(i), "x");
    for (int i = 0; i < 2; ++i)
        thumbs << d.write(QString("t%1.mp4").arg(i), "x");
    auto* w = new _PickMediaWorker(durs, thumbs);
    Results r(w);
    QPointer<_PickMediaWorker> ref(w);
    keep_started(w);
    spin_until([&] { return media_child_count() > 0; }, 5000);
    ref->cancelled = true;
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(spin_until([&] { return r.finished; }, 5000));
    EXPECT_LT(t.elapsed(), 700);  // not held until the running probes end
    spin_for(1500);  // the abandoned probes end meanwhile
    EXPECT_TRUE(r.dur.empty());
    EXPECT_EQ(r.done, 0);
    EXPECT_LE(tools.runs("ffprobe").size(), media_pool_size());
    EXPECT_TRUE(tools.runs("ffmpeg").isEmpty());
}

TEST_F(PickMediaWorkerTest, EmptyListsAreDoneAtOnce)
{
    const long long started = media_children_started();
    auto* w = new _PickMediaWorker();
    Results r(w);
    run_to_end(w, r);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(media_children_started(), started);
}

// Stop leaves a media child alone; the exit path ends it with its tree, and no
// further media child starts afterwards.
TEST_F(PickMediaWorkerTest, ExitPathEndsMediaChildren)
{
    FakeMediaTools tools;
    TempDir d;
    const QString pids = d.file("pids");
    tools.script("ffmpeg", "echo $$ > '" + pids.toUtf8() + "'\nsleep 30 &\necho $! >> '" + pids.toUtf8() + "'\nwait");
    const QString clip = d.write("clip.mp4", "x");
    QFile::remove(thumb_cache_path(clip));
    auto* w = new _PickMediaWorker({}, {clip});
    Results r(w);
    keep_started(w);
    ASSERT_TRUE(spin_until([&] { return media_child_count() == 1 && read_all(pids).count('\n') == 2; }, 10000));

    kill_active_procs();  // what Stop does
    spin_for(200);
    EXPECT_EQ(media_child_count(), 1);

    const ExitSteps saved = exit_steps();
    exit_steps().stop_children = [] {};
    QElapsedTimer t;
    t.start();
    _exit_stop_children();
    exit_steps() = saved;
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(spin_until([] { return media_child_count() == 0; }, 2000));
    ASSERT_TRUE(spin_until([&] { return r.finished; }, 5000));
    QList<pid_t> both;
    for (const QByteArray& line : read_all(pids).split('\n'))
        if (!line.isEmpty())
            both << pid_t(line.toInt());
    ASSERT_EQ(both.size(), 2);
    EXPECT_TRUE(spin_until([&] { return ended(both[0]) && ended(both[1]); }, 5000));
    EXPECT_EQ(tools.runs("ffmpeg").size(), 1);  // the second attempt never started
    EXPECT_FALSE(run_media_tool("true", {}, 1000).started);
}

// A batch that stops itself before its target and says why: a write the disk
// refuses (full or read-only; from ffmpeg's words or from a folder or a
// publication), outputs that keep falling under the rate floor, a folder
// that holds every combination already; and a real batch whose output disk
// fills part-way.
#include "engine/mix_engine/worker/mix_worker.h"

#include "engine/dedup_engine/probe/verify.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "engine/mix_engine/stores/rounds.h"
#include "platform/paths.h"
#include "support/memory_disk.h"
#include "support/temp_dirs.h"
#include "real_media_support.h"

#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

MixWorkerOptions opts(long long parallel = 1)
{
    MixWorkerOptions o;
    o.parallel = parallel;
    o.batch_tag = "tag";
    o.dedup_mode = "final";
    return o;
}

std::unique_ptr<MixWorker> stub_worker(const Json& tracks, long long count, const QString& out, MixWorkerOptions o,
                                       StubTools& tools)
{
    auto w = std::make_unique<MixWorker>(tracks, count, out, std::move(o));
    w->set_seams(tools.seams());
    return w;
}

// Every cause the worker sends goes to `into`.
void stops_of(MixWorker& w, const std::shared_ptr<std::vector<BatchStop>>& into)
{
    QObject::connect(
        &w, &MixWorker::batch_stopped, &w, [into](const BatchStop& s) { into->push_back(s); }, Qt::DirectConnection);
}

// What one batch of a round made, the causes it sent, its joins and how
// often it said its folder was used up.
struct RoundBatch {
    qsizetype made = 0;
    std::vector<BatchStop> stops;
    int joins = 0;
    int used_up = 0;
};

// A batch of `count` into `out` in the round `key`, one name per
// combination as a card names its outputs.
RoundBatch batch_in_round(const Json& tracks, const QString& key, const QString& out, long long count)
{
    MixWorkerOptions o = opts(1);
    o.round_key = u8(key);
    o.name_fn = [](const Combo& c) -> QString {
        QString name;
        for (const QString& clip : c)
            name += QFileInfo(clip).baseName();
        return name + ".mp4";
    };
    StubTools tools;
    auto w = stub_worker(tracks, count, out, o, tools);
    auto stops = std::make_shared<std::vector<BatchStop>>();
    stops_of(*w, stops);
    auto said = std::make_shared<std::atomic<int>>(0);
    QObject::connect(w.get(), &MixWorker::folder_used_up, w.get(), [said] { ++*said; }, Qt::DirectConnection);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_TRUE(combo_history().wait_writers(test_limit_s(10.0)));
    return {rec.finished().size(), *stops, tools.joins.load(), said->load()};
}

}  // namespace

class BatchStops : public RunTest {};

// The fourth output's write fails; the batch stops there (a join already under
// way on the job thread that took its slot may still finish, and is not
// published), whichever way the failure came: ffmpeg's own words (a join's thread-local note), a stage or
// scratch folder the system refused, or a publication.
TEST_F(BatchStops, AWriteTheDiskRefusesEndsTheBatchAtOnce)
{
    struct Case {
        const char* label;
        int err;
        bool thrown;  // the failure is an exception of the job instead of the join's note
        BatchStop::Kind kind;
        const char* text;  // what the status line says first
    };
    const Case cases[] = {
        {"ffmpeg: no space left", ENOSPC, false, BatchStop::Kind::disk_full, "⚠ 输出盘满了（"},
        {"ffmpeg: quota", EDQUOT, false, BatchStop::Kind::disk_full, "⚠ 输出盘满了（"},
        {"ffmpeg: read-only", EROFS, false, BatchStop::Kind::unwritable, "⚠ 产出目录写不进去：所在的盘是只读的（"},
        {"folder: no space left", ENOSPC, true, BatchStop::Kind::disk_full, "⚠ 输出盘满了（"},
        {"folder: no permission", EACCES, true, BatchStop::Kind::unwritable, "⚠ 产出目录写不进去：没有写入权限（"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        StubTools tools;
        tools.disk = 12ULL << 20;
        tools.join_hook = [&](const JoinCall& call, int n) {
            if (n != 4)
                return true;
            if (c.thrown)
                throw std::filesystem::filesystem_error("stage folder",
                                                        std::filesystem::path(call.output_path.toStdString()),
                                                        std::error_code(c.err, std::generic_category()));
            write_failure_set(WriteFailure{c.err, call.output_path});
            return false;
        };
        const QString out = root.file("out");
        auto w = stub_worker(clip_tracks(root, {6, 6}), 20, out, opts(1), tools);
        auto stops = std::make_shared<std::vector<BatchStop>>();
        stops_of(*w, stops);
        Recorder rec(*w);
        run_worker(*w);

        // The disk's refusal stops the joins before the failed one's slot
        // goes to the next: nothing is tried after it.
        EXPECT_EQ(tools.joins.load(), 4) << "no combination is tried after the failure";
        EXPECT_EQ(rec.finished().size(), 3);
        EXPECT_EQ(rec.count("error"), 0);
        EXPECT_TRUE(rec.statuses().filter("补足第").isEmpty()) << "no refill round after the stop";
        ASSERT_EQ(stops->size(), 1u);
        const BatchStop& s = stops->front();
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.disk, BatchStop::Disk::output);
        EXPECT_EQ(s.folder, out);
        EXPECT_FALSE(s.mount.isEmpty());
        EXPECT_EQ(s.free_bytes, 12LL << 20);
        const QStringList said = rec.statuses().filter(QString::fromUtf8(c.text));
        ASSERT_EQ(said.size(), 1) << rec.statuses().join('\n').toStdString();
        EXPECT_TRUE(said[0].endsWith(QStringLiteral("，本批已停止（已出 3 条）"))) << said[0].toStdString();
        if (c.kind == BatchStop::Kind::disk_full) {
            EXPECT_TRUE(said[0].contains(QStringLiteral("只剩 12 MB"))) << said[0].toStdString();
        }
        EXPECT_EQ(rec.tally().failed, 1);
    }
}

// A join whose scratch folder lies on another disk than the output folder:
// that disk is named, not the output's.
TEST_F(BatchStops, AFullScratchDiskIsNamedAsSuch)
{
    TempDir root;
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int) {
        write_failure_set(WriteFailure{ENOSPC, QStringLiteral("/proc/ovy_join_x/prep.mp4")});
        return false;
    };
    auto w = stub_worker(clip_tracks(root, {3}), 3, root.file("out"), opts(1), tools);
    auto stops = std::make_shared<std::vector<BatchStop>>();
    stops_of(*w, stops);
    run_worker(*w);
    ASSERT_EQ(stops->size(), 1u);
    EXPECT_EQ(stops->front().disk, BatchStop::Disk::scratch);
    EXPECT_EQ(stops->front().mount, QStringLiteral("/proc"));
    EXPECT_TRUE(batch_stop_text(stops->front()).startsWith(QStringLiteral("临时文件所在的盘满了（/proc")));
}

namespace {

// Three tracks of three copies of one real clip each, below `src`.
Json real_clip_tracks(const TempDir& src)
{
    Json tracks = Json::array();
    for (int t = 0; t < 3; ++t) {
        const QString letter(QChar('a' + t));
        const QByteArray bytes = read_all(make_clip(card_clip_spec(t * 120)));
        Json clips = Json::array();
        for (int n = 1; n <= 3; ++n)
            clips.push_back(u8(src.write(QStringLiteral("%1/%1%2.mp4").arg(letter).arg(n), bytes)));
        tracks.push_back(Json{{"name", u8(letter.toUpper())}, {"path", u8(src.file(letter))}, {"clips", clips},
                              {"count", 3}});
    }
    return tracks;
}

// A stream-copy batch of the clips below `src`, as a direct card runs it.
MixWorkerOptions copy_opts(const TempDir& src, long long parallel, const char* tag)
{
    MixWorkerOptions o;
    o.dedup_mode = "direct";
    o.parallel = parallel;
    o.batch_tag = tag;
    o.src_dir = src.path();
    o.param_cache = Json::object();
    return o;
}

}  // namespace

// The join's scratch falls back to the private temporary folder when the
// output's disk has too little room for it; with that folder's disk full (of
// bytes, or of files: the scratch folder the failed join gives back leaves
// one free by the end), the first join stops the batch with the scratch
// disk's cause and its line in dedup_error.log, not three failed tries of
// every combination.
TEST_F(BatchStops, AFullPrivateTemporaryFolderStopsTheBatchWithItsOwnCause)
{
    struct Case {
        const char* label;
        long long files;  // the scratch disk's files (0: the system's default)
        long long parallel;
        const char* text;  // the cause begins so, then the disk
    };
    const Case cases[] = {
        {"its bytes taken", 0, 2, "临时文件所在的盘满了（"},
        // Its top folder and one more: the join's scratch folder takes the last.
        {"its files taken", 2, 1, "临时文件所在的盘放不下更多文件了（"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedBaseDir base;  // dedup_error.log goes here
        TempDir src, outs;
        const QString out_disk = outs.file("disk");
        MemoryDisk outputs(out_disk, {200 * 1024, 0, false, "0700"});
        if (!outputs.mounted())
            GTEST_SKIP() << "cannot mount a memory disk here (" << outputs.why() << ")";
        const QString scratch = platform::private_temp_dir();
        MemoryDisk temp(scratch, {256, c.files, false, "0700"});
        ASSERT_TRUE(temp.mounted()) << temp.why();
        if (c.files == 0)
            temp.fill_bytes();

        auto w = std::make_unique<MixWorker>(real_clip_tracks(src), 4, out_disk + "/产品A",
                                             copy_opts(src, c.parallel, "scratch"));
        auto stops = std::make_shared<std::vector<BatchStop>>();
        stops_of(*w, stops);
        Recorder rec(*w);
        run_worker(*w, 600000);

        EXPECT_TRUE(rec.finished().isEmpty());
        ASSERT_EQ(stops->size(), 1u) << rec.statuses().join('\n').toStdString();
        const BatchStop& s = stops->front();
        EXPECT_EQ(s.kind, BatchStop::Kind::disk_full);
        EXPECT_EQ(s.disk, BatchStop::Disk::scratch);
        EXPECT_EQ(s.mount, scratch);
        EXPECT_TRUE(batch_stop_text(s).startsWith(QString::fromUtf8(c.text) + scratch))
            << batch_stop_text(s).toStdString();
        EXPECT_FALSE(batch_stop_advice(s).contains(QStringLiteral("重置已用")));
        EXPECT_TRUE(rec.statuses().filter(QStringLiteral("补足第")).isEmpty()) << "no refill round after the stop";
        EXPECT_LE(rec.tally().failed, 2) << "the joins stop at the first refusal (a second may be under way)";
        const QString log = QString::fromUtf8(read_all(base.file("dedup_error.log")));
        EXPECT_TRUE(log.contains(QString::fromStdString(std::generic_category().message(ENOSPC)))) << log.toStdString();
    }
}

// A disk that has room but no more files refuses a new one with ENOSPC: the
// stop says the disk cannot take more files, not that it is full of bytes;
// also when the files run out part-way, where the failed output's stage
// folder, given back after the failure, leaves a file free by the end.
TEST_F(BatchStops, ADiskOutOfFilesSaysSo)
{
    struct Case {
        const char* label;
        long long files;  // the disk's files: its top folder, the card's folder and the outputs
        bool filled;      // every free file taken before the batch
        qsizetype made_at_least;
    };
    const Case cases[] = {
        {"out of files from the start", 64, true, 0},
        {"out of files after a few outputs", 8, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir src, outs;
        const QString disk = outs.file("disk");
        MemoryDisk outputs(disk, {200 * 1024, c.files, false, "0700"});
        if (!outputs.mounted())
            GTEST_SKIP() << "cannot mount a memory disk here (" << outputs.why() << ")";
        const QString out = disk + "/产品A";
        ASSERT_TRUE(QDir().mkpath(out));
        if (c.filled)
            outputs.fill_files();

        auto w = std::make_unique<MixWorker>(real_clip_tracks(src), 12, out, copy_opts(src, 1, "files"));
        auto stops = std::make_shared<std::vector<BatchStop>>();
        stops_of(*w, stops);
        Recorder rec(*w);
        run_worker(*w, 600000);

        const QString statuses = rec.statuses().join('\n');
        EXPECT_GE(rec.finished().size(), c.made_at_least) << statuses.toStdString();
        EXPECT_LT(rec.finished().size(), 12);
        ASSERT_EQ(stops->size(), 1u) << statuses.toStdString();
        const BatchStop& s = stops->front();
        EXPECT_EQ(s.kind, BatchStop::Kind::disk_full);
        EXPECT_EQ(s.disk, BatchStop::Disk::output);
        EXPECT_EQ(s.free_files, 0);
        EXPECT_GT(s.free_bytes, 100LL << 20) << "bytes to spare";
        const QString said = QStringLiteral("输出盘放不下更多文件了（") + disk + QStringLiteral(" 的文件数已用完）");
        EXPECT_EQ(batch_stop_text(s), said);
        EXPECT_EQ(rec.statuses().filter(QStringLiteral("⚠ ") + said).size(), 1) << statuses.toStdString();
        EXPECT_TRUE(batch_stop_advice(s).contains(QStringLiteral("文件个数用完了")));
        // What it published is all there is; nothing half-made is left.
        EXPECT_EQ(QDir(out).entryList({"*.mp4"}, QDir::Files).size(), rec.finished().size());
        EXPECT_TRUE(QDir(out).entryList({".ovx-stage-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
    }
}

// Outputs under the rate floor end the batch once FLOOR_STREAK_STOP of them
// came in a row; an output that is kept starts the count again.
TEST_F(BatchStops, OutputsUnderTheFloorInARowEndTheBatch)
{
    struct Case {
        const char* label;
        int keep_every;  // every n-th join makes an output (0: none does)
        int joins;       // joins until the batch ends
        bool stopped;
    };
    const Case cases[] = {
        {"every one under the floor", 0, FLOOR_STREAK_STOP, true},
        {"one kept in every 10", 10, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        StubTools tools;
        tools.join_hook = [&](const JoinCall&, int n) {
            if (c.keep_every && n % c.keep_every == 0)
                return true;
            rate_shortfall_set(RateShortfall{640000, 964000});
            return false;
        };
        auto w = stub_worker(clip_tracks(root, {60}), 30, root.file("out"), opts(1), tools);
        auto stops = std::make_shared<std::vector<BatchStop>>();
        stops_of(*w, stops);
        Recorder rec(*w);
        run_worker(*w);
        // The streak is counted as outputs are booked: joins the job threads
        // took up meanwhile may still run (a few), none after the stop.
        EXPECT_GE(tools.joins.load(), c.joins);
        EXPECT_LE(tools.joins.load(), c.stopped ? c.joins + 8 : c.joins);
        ASSERT_EQ(stops->size(), c.stopped ? 1u : 0u);
        if (!c.stopped)
            continue;
        const BatchStop& s = stops->front();
        EXPECT_EQ(s.kind, BatchStop::Kind::below_floor);
        EXPECT_EQ(s.streak, FLOOR_STREAK_STOP);
        EXPECT_EQ(batch_stop_text(s),
                  QStringLiteral("连续 20 条成片都因码率不足被丢弃（视频码率只有 964 kbps，低于最低 1000 kbps）"));
        EXPECT_TRUE(rec.finished().isEmpty());
        EXPECT_EQ(rec.tally().below_floor, rec.tally().failed);
        EXPECT_GE(rec.tally().failed, FLOOR_STREAK_STOP);
    }
}

// A card whose folder already holds every combination of its clips in this
// round: the batch tries nothing and says so; a refill that finds the rest
// made says so too.
TEST_F(BatchStops, AFolderThatHoldsEveryCombinationSaysSo)
{
    TempDir root;
    const Json tracks = clip_tracks(root, {2, 2});  // four combinations
    const QString key = "rk-" + QUuid::createUuid().toString(QUuid::Id128);
    const QString out = root.file("out");
    // Three of four, then the fourth with one short: the refill finds the rest made.
    RoundBatch b = batch_in_round(tracks, key, out, 3);
    EXPECT_EQ(b.made, 3);
    EXPECT_TRUE(b.stops.empty());
    b = batch_in_round(tracks, key, out, 2);
    EXPECT_EQ(b.made, 1);
    ASSERT_EQ(b.stops.size(), 1u);
    EXPECT_EQ(b.stops.front().kind, BatchStop::Kind::used_up);
    // Nothing left: nothing is tried.
    b = batch_in_round(tracks, key, out, 2);
    EXPECT_EQ(b.made, 0);
    EXPECT_EQ(b.joins, 0);
    ASSERT_EQ(b.stops.size(), 1u);
    EXPECT_EQ(b.stops.front().kind, BatchStop::Kind::used_up);
    EXPECT_EQ(batch_stop_text(b.stops.front()), QStringLiteral("这个产出目录里能出的组合都出过了"));

    // The clips rewritten in place (the page's conversion): their records no
    // longer match them, but the folder holds an output under every
    // combination's name. Nothing is made, and the batch says why.
    for (const Json& t : tracks)
        for (const Json& c : t["clips"]) {
            QFile f(qs(c.get<std::string>()));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the same clip, converted");
        }
    b = batch_in_round(tracks, key, out, 2);
    EXPECT_EQ(b.made, 0);
    EXPECT_EQ(b.joins, 0);
    ASSERT_EQ(b.stops.size(), 1u);
    EXPECT_EQ(b.stops.front().kind, BatchStop::Kind::used_up);
}

// A batch that reaches its target with the folder's last combination says
// that nothing is left for the next one (the card's estimate and checks
// learn it from there); one that leaves combinations says nothing.
TEST_F(BatchStops, ABatchThatTakesTheLastCombinationSaysTheFolderIsUsedUp)
{
    TempDir root;
    const Json tracks = clip_tracks(root, {2, 2});  // four combinations
    const QString key = "rk-" + QUuid::createUuid().toString(QUuid::Id128);
    const QString out = root.file("out");
    RoundBatch b = batch_in_round(tracks, key, out, 3);
    EXPECT_EQ(b.made, 3);
    EXPECT_EQ(b.used_up, 0) << "one combination is left";
    b = batch_in_round(tracks, key, out, 1);
    EXPECT_EQ(b.made, 1);
    EXPECT_EQ(b.used_up, 1) << "its target reached with the last one";
    EXPECT_TRUE(b.stops.empty()) << "no stop: the batch made all it was asked";

    // Another card's space in a folder that holds three of them: the last one
    // is this round's, the rest the folder's, and together they use it up.
    const QString shared = root.file("shared");
    EXPECT_EQ(batch_in_round(tracks, key + "-a", shared, 3).used_up, 0);
    b = batch_in_round(tracks, key + "-b", shared, 1);
    EXPECT_EQ(b.made, 1);
    EXPECT_EQ(b.used_up, 1) << "the round's one and the folder's three";
}

// The real thing: a copy-join batch into a small memory disk that fills after
// a few outputs. The batch stops at the first output that does not fit, keeps
// what it published whole, leaves no half-made file behind and says so.
TEST_F(BatchStops, ARealBatchStopsWhenItsOutputDiskFills)
{
    TempDir src, outs;
    const Json tracks = real_clip_tracks(src);
    const qint64 one_output = 3 * QFileInfo(tracks[0]["clips"][0].get<std::string>().c_str()).size();
    const QString disk = outs.file("disk");
    // Room for about three outputs.
    const MemoryDisk small(disk, (qint64(3.5 * double(one_output)) + 1023) / 1024);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small memory disk here (" << small.why()
                     << "); the injected failures above cover the stop";

    const QString out = disk + "/产品A";
    auto w = std::make_unique<MixWorker>(tracks, 12, out, copy_opts(src, 1, "full"));
    auto stops = std::make_shared<std::vector<BatchStop>>();
    stops_of(*w, stops);
    Recorder rec(*w);
    run_worker(*w, 600000);

    EXPECT_EQ(rec.count("error"), 0) << rec.error().toStdString();
    const QStringList made = rec.finished();
    EXPECT_GE(made.size(), 1);
    EXPECT_LT(made.size(), 12) << rec.statuses().join('\n').toStdString();
    ASSERT_EQ(stops->size(), 1u) << rec.statuses().join('\n').toStdString();
    EXPECT_EQ(stops->front().kind, BatchStop::Kind::disk_full);
    EXPECT_EQ(stops->front().disk, BatchStop::Disk::output);
    EXPECT_EQ(stops->front().mount, disk);
    EXPECT_GE(stops->front().free_bytes, 0);
    EXPECT_EQ(rec.statuses().filter(QStringLiteral("⚠ 输出盘满了（") + disk + QStringLiteral(" 只剩 ")).size(), 1)
        << rec.statuses().join('\n').toStdString();
    EXPECT_GE(rec.tally().failed, 1);
    EXPECT_LE(rec.tally().failed, 2) << "the batch stops at its first output that does not fit";
    // What it published is whole and is all there is.
    for (const QString& p : made)
        EXPECT_TRUE(dedup::verify_video(p, 5000, 0.1, 0.3)) << p.toStdString();
    EXPECT_EQ(QDir(out).entryList({"*.mp4"}, QDir::Files).size(), made.size());
    EXPECT_TRUE(QDir(out).entryList({".ovx-stage-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
}

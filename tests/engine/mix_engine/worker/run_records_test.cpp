// A batch whose records cannot be written: it makes no further output, keeps
// what it could not write and writes it once it can (after an output, at its
// end, at the next batch), and its end says why.
#include "engine/mix_engine/worker/mix_worker.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/used_store.h"
#include "run_support.h"
#include "support/test_time.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

class RunRecords : public RunTest {
protected:
    TempDir root;
    QString out = root.file("out");
    QString uid = QUuid::createUuid().toString(QUuid::Id128);
    // The card's clips, written once: a clip written again in another second
    // is another clip to the records, and the batches of one test share them.
    Json tracks = clip_tracks(root, {3, 3}, true);

    std::unique_ptr<MixWorker> worker(long long count, StubTools& tools)
    {
        MixWorkerOptions o;
        o.parallel = 1;
        o.batch_tag = "rec";
        o.dedup_mode = "final";
        o.card_uid = u8(uid);
        o.round_key = u8(QStringLiteral("rk") + uid.left(14));
        o.record_use = true;
        auto w = std::make_unique<MixWorker>(tracks, count, out, o);
        w->set_seams(tools.seams());
        return w;
    }
    QStringList videos() const { return QDir(out).entryList({"*.mp4"}, QDir::Files, QDir::Name); }
    // The output names the history records for the folder.
    QStringList recorded() const
    {
        QStringList names;
        for (const ComboRecord& r : combo_history().load_combo_records())
            if (r.d == out)
                names << r.f;
        names.sort();
        return names;
    }
    void TearDown() override
    {
        // Nothing of a test's trouble is left for the next one.
        combo_history().finish_batch();
        _used_flush();
        wait_used_flushed(test_limit_s(10.0));
        RunTest::TearDown();
    }
};

}  // namespace

TEST_F(RunRecords, AFullDiskStopsTheOutputsAndTheRecordsFollowOnceThereIsRoom)
{
    // The day file cannot be written from the third output on (the journal
    // line still fits): that output stands, its record is kept, and no
    // further output is made.
    std::optional<ScopedSaveFault> full;
    StubTools tools;
    tools.join_hook = [&](const JoinCall&, int n) {
        if (n == 3) {
            // The second output's record is in before the disk fills.
            EXPECT_TRUE(wait_until([&] { return recorded().size() == 2; }));
            full.emplace(combo_history().day_path());
        }
        return true;
    };
    auto w = worker(6, tools);
    Recorder rec(*w);
    run_worker(*w);

    EXPECT_EQ(rec.finished().size(), 3);
    EXPECT_EQ(videos().size(), 3) << "no output after the records stopped going in";
    EXPECT_EQ(recorded().size(), 2);
    const std::optional<RecordTrouble> t = w->record_trouble();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->err, ENOSPC);
    EXPECT_TRUE(t->waiting);
    EXPECT_EQ(t->path, combo_history().day_path());
    const QString text = record_trouble_text(*t);
    EXPECT_TRUE(text.startsWith("记录写不进去：程序文件夹所在的磁盘满了（")) << text.toStdString();
    EXPECT_EQ(rec.statuses().count("⚠ " + text), 1) << "said once, the end included:\n"
                                                      << rec.statuses().join('\n').toStdString();

    // Room again: the next batch writes the kept record before it draws, and
    // every output in the folder has its record.
    full.reset();
    StubTools more;
    auto next = worker(1, more);
    Recorder rec2(*next);
    run_worker(*next);
    EXPECT_EQ(rec2.finished().size(), 1);
    EXPECT_FALSE(next->record_trouble());
    EXPECT_EQ(recorded(), videos());
    EXPECT_EQ(videos().size(), 4);
}

TEST_F(RunRecords, RoomComingBackDuringTheBatchLetsItGoOn)
{
    // The disk is full for one write of the records, and room is back right
    // after it: the batch says so, writes what it kept after that output, and
    // makes all its outputs. (Room that comes back only once the operator read
    // the words may come after the batch's next try, which then stops it.)
    std::optional<ScopedFolderFault> full;
    StubTools tools;
    tools.join_hook = [&](const JoinCall&, int n) {
        if (n == 2) {
            EXPECT_TRUE(wait_until([&] { return recorded().size() == 1; }));
            full.emplace(base_dir(), ENOSPC, 1);
        }
        return true;
    };
    auto w = worker(5, tools);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_TRUE(rec.statuses().join('\n').contains("记录写不进去")) << "said when it happened";
    EXPECT_EQ(rec.finished().size(), 5);
    EXPECT_FALSE(w->record_trouble()) << "nothing was left unwritten, nothing stopped";
    EXPECT_EQ(recorded(), videos());
}

TEST_F(RunRecords, UseCountsThatCannotBeSavedAreTheBatchsTrouble)
{
    const ScopedSaveFault full(used_store().paths().used_file);
    StubTools tools;
    auto w = worker(2, tools);
    Recorder rec(*w);
    run_worker(*w);
    const std::optional<RecordTrouble> t = w->record_trouble();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, used_store().paths().used_file);
    EXPECT_EQ(t->err, ENOSPC);
    EXPECT_TRUE(record_trouble_text(*t).contains("磁盘满了"));
    EXPECT_EQ(recorded(), videos()) << "the combination records went in";
}

TEST_F(RunRecords, TheStopIsTheBatchsOneStopAndItsEndSaysWhetherRecordsStillWait)
{
    // The day file refuses the second output's record; room comes back once
    // the batch's jobs are over (its source report, just before its records
    // are written at the end). The stop goes out on the batch's one road
    // (batch_stopped) as a records stop with records waiting, and once more
    // at the end, when the kept record went in.
    std::optional<ScopedSaveFault> full;
    StubTools tools;
    tools.join_hook = [&](const JoinCall&, int n) {
        if (n == 2) {
            EXPECT_TRUE(wait_until([&] { return recorded().size() == 1; }));
            full.emplace(combo_history().day_path());
        }
        return true;
    };
    auto w = worker(6, tools);
    std::vector<BatchStop> stops;
    QObject::connect(
        w.get(), &MixWorker::batch_stopped, w.get(), [&](const BatchStop& s) { stops.push_back(s); },
        Qt::DirectConnection);
    QObject::connect(
        w.get(), &MixWorker::spec_report, w.get(), [&](const Json&) { full.reset(); }, Qt::DirectConnection);
    Recorder rec(*w);
    run_worker(*w);

    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].kind, BatchStop::Kind::records_unwritable);
    EXPECT_EQ(stops[0].disk, BatchStop::Disk::program_folder);
    EXPECT_EQ(stops[0].file, combo_history().day_path());
    EXPECT_EQ(stops[0].err, ENOSPC);
    EXPECT_TRUE(stops[0].waiting);
    EXPECT_TRUE(batch_stop_text(stops[0]).startsWith("记录写不进去：程序文件夹所在的磁盘满了（"))
        << batch_stop_text(stops[0]).toStdString();
    EXPECT_TRUE(batch_stop_text(stops[0]).endsWith("，有记录还没写进去"));
    EXPECT_FALSE(stops[1].waiting);
    EXPECT_FALSE(batch_stop_text(stops[1]).contains("还没写进去"));

    EXPECT_EQ(rec.finished().size(), 2) << "no output after the stop";
    EXPECT_EQ(recorded(), videos()) << "the kept record went in at the end";
    const std::optional<RecordTrouble> t = w->record_trouble();
    ASSERT_TRUE(t) << "the result still says why the batch stopped";
    EXPECT_FALSE(t->waiting);
}

TEST_F(RunRecords, AJournalThatRefusesEveryPublicationStopsTheBatchThoughNothingIsKept)
{
    // From the second output on the publication journal refuses its line:
    // that output is dropped unpublished and nothing waits to be written,
    // yet the folder still takes no write, so the batch stops instead of
    // joining outputs it cannot publish.
    std::optional<ScopedSaveFault> full;
    StubTools tools;
    tools.join_hook = [&](const JoinCall&, int n) {
        if (n == 2) {
            EXPECT_TRUE(wait_until([&] { return recorded().size() == 1; }));
            full.emplace(combo_history().journal_file());
        }
        return true;
    };
    auto w = worker(6, tools);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_EQ(rec.finished().size(), 1);
    EXPECT_LE(tools.joins.load(), 3) << "no join after the stop";
    const std::optional<RecordTrouble> t = w->record_trouble();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, combo_history().journal_file());
    EXPECT_EQ(recorded(), videos());
}

// The day files of the combination history and their writer: the exact line,
// the queue's hand-overs, the fresh line after a cut, pruning, failures.
#include "combo_fixture.h"

#include "common/app_files.h"
#include "common/ui_log.h"
#include "engine/mix_engine/mix_values.h"
#include "support/memory_disk.h"
#include "support/test_time.h"

#include <QFile>

#include <atomic>
#include <thread>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ComboHistoryTest;

namespace {

QByteArray esc(const QString& path)
{
    // A path inside a JSON string: its backslashes doubled.
    return path.toUtf8().replace("\\", "\\\\");
}

}  // namespace

TEST_F(ComboHistoryTest, LineBytesAreExact)
{
    const QString a = clip(QStringLiteral("a.mp4"), 3, 1700000100.9);  // fraction dropped
    const QString b = clip(QStringLiteral("素材\\片段.mp4"), 0, 1700000200.0);  // empty, backslash in the name
    const QString gone = clips.file(QStringLiteral("gone.mp4"));

    std::vector<PendingCombo> batch;
    batch.push_back({{a, b, gone}, QStringLiteral("/out/成片\\x"), QStringLiteral("成片.mp4"), QStringLiteral("k1"), 3});
    batch.push_back({{a, a}, {}, {}, {}, std::nullopt});  // bare: "c" alone, one stamp per mention
    batch.push_back({{}, QStringLiteral("/out"), {}, {}, 1});  // nothing to stamp: skipped
    batch.push_back({{b}, {}, QStringLiteral("x.mp4"), {}, 0});
    ASSERT_TRUE(h.write_combos_disk(batch));

    const QByteArray want = "{\"c\": [[\"" + esc(a) + "\", 3, 1700000100], [\"" + esc(b) + "\", 0, 1700000200], [\"" +
                            esc(gone) + "\", 0, 0]], \"d\": \"/out/成片\\\\x\", \"f\": \"成片.mp4\", \"k\": \"k1\", \"r\": 3}\n" +
                            "{\"c\": [[\"" + esc(a) + "\", 3, 1700000100], [\"" + esc(a) + "\", 3, 1700000100]]}\n" +
                            "{\"c\": [[\"" + esc(b) + "\", 0, 1700000200]], \"f\": \"x.mp4\", \"r\": 0}\n";
    EXPECT_EQ(today_bytes(), want);
    EXPECT_EQ(today_file(), day_file(2025, 3, 7));
}

TEST_F(ComboHistoryTest, QueueHandsOverAtThresholdOnFlushAndAtBatchEnd)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    for (int i = 0; i < 49; ++i)
        h.record_combo_batch({a, QString::number(i)});
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));
    EXPECT_FALSE(QFile::exists(today_file()));  // 49 wait for more
    EXPECT_EQ(h.pending_count(), 49u);

    h.record_combo_batch({a, QStringLiteral("49")});  // the 50th hands all over
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));
    QList<QByteArray> lines = today_lines();
    ASSERT_EQ(lines.size(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(lines[i].contains(QByteArray("[\"" + QByteArray::number(i) + "\", 0, 0]"))) << i;  // queue order

    // flush takes the others' records along; a threshold of 1 writes each at once.
    h.record_combo_batch({a, QStringLiteral("x")});
    h.record_combo_batch({a, QStringLiteral("y")}, true);
    h.record_combo_batch({a, QStringLiteral("z")}, false, 1);
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));
    EXPECT_EQ(today_lines().size(), 53);
    EXPECT_EQ(h.pending_count(), 0u);

    // At the end of a batch: what is queued goes, and the use counts are asked to save.
    EXPECT_EQ(used_flushes, 0);
    h.record_combo_batch({a, QStringLiteral("w")});
    flush_and_wait();
    EXPECT_EQ(today_lines().size(), 54);
    EXPECT_EQ(used_flushes, 1);
    flush_and_wait();  // nothing queued: no writer, the use counts still asked
    EXPECT_EQ(today_lines().size(), 54);
    EXPECT_EQ(used_flushes, 2);
}

TEST_F(ComboHistoryTest, RoundIdIsAWholeNumberOrNothing)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    h.record_combo_batch({a}, false, 50, RecordMeta{{}, {}, "3", {}});
    h.record_combo_batch({a}, false, 50, RecordMeta{QStringLiteral("/o"), {}, nullptr, {}});
    EXPECT_THROW(h.record_combo_batch({a}, false, 50, RecordMeta{{}, {}, "x", {}}), ValueError);
    EXPECT_EQ(h.pending_count(), 2u);  // the bad one was not queued
    flush_and_wait();
    const QList<QByteArray> lines = today_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(", \"r\": 3}"));
    EXPECT_TRUE(lines[1].endsWith("]], \"d\": \"/o\"}"));
}

TEST_F(ComboHistoryTest, AppendAfterACutLineStartsAFreshLine)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    h.record_combo_batch({a}, true);
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));
    append_raw(today_file(), "{\"c\": [[\"" + esc(a) + "\", 3");  // a crash in the middle of a line
    h.record_combo_batch({a}, true, 50, RecordMeta{QStringLiteral("/o"), {}, nullptr, {}});
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));

    const QList<QByteArray> lines = today_lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(", 3"));
    const std::vector<ComboRecord> recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 2u);  // the cut line alone is lost
    EXPECT_EQ(recs[1].d, QStringLiteral("/o"));
}

// A disk that fills during an append takes part of a line: the day file goes
// back to its last whole line, the records that went in whole stay, and the
// next append, once there is room, follows on a line of its own with nothing
// cut between.
TEST(ComboHistoryFullDisk, AnAppendCutShortLeavesOnlyWholeLines)
{
    test::TempDir root;
    const test::MemoryDisk disk(root.file(QStringLiteral("program")), 64);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a memory disk here (" << disk.why() << ")";
    test::ScopedBaseDir logs;
    test::TempDir footage;
    const double now = ovx::test::local_noon(2025, 3, 7);
    ComboHistory h{disk.path(), [now] { return now; }};
    const auto record = [&footage](int i) {
        const QString name = QStringLiteral("口播素材_%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
        return PendingCombo{{footage.write(name, "x")}, QStringLiteral("/out"), name, QStringLiteral("k"), 1};
    };
    const auto lines_of = [](const QByteArray& bytes) {
        QList<QByteArray> lines = bytes.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    };
    ASSERT_TRUE(h.write_combos_disk({record(0)}));
    disk.fill_bytes();  // the day file's last page has room left; nothing else does

    std::vector<PendingCombo> batch;
    for (int i = 1; i <= 60; ++i)
        batch.push_back(record(i));
    EXPECT_FALSE(h.write_combos_disk(batch));
    const QByteArray cut = test::read_all(h.day_path());
    EXPECT_TRUE(cut.endsWith('\n')) << "no fragment: " << cut.right(80).toStdString();
    const QList<QByteArray> kept = lines_of(cut);
    EXPECT_GT(kept.size(), 1) << "the records that went in whole stay";
    EXPECT_LT(kept.size(), 61);
    for (const QByteArray& line : kept)
        EXPECT_TRUE(json_parse(line)) << line.toStdString();
    EXPECT_TRUE(QString::fromUtf8(test::read_all(UI_LOG_FILE()))
                    .contains(QStringLiteral("丢失 %1 条记录").arg(61 - kept.size())));

    disk.free_bytes();
    ASSERT_TRUE(h.write_combos_disk({record(99)}));
    const QList<QByteArray> after = lines_of(test::read_all(h.day_path()));
    ASSERT_EQ(after.size(), kept.size() + 1);
    for (const QByteArray& line : after)
        EXPECT_TRUE(json_parse(line)) << line.toStdString();
    EXPECT_FALSE(test::read_all(UI_LOG_FILE()).contains("记录文件末行不完整"));
    EXPECT_EQ(h.load_combo_records().size(), std::size_t(after.size()));
}

TEST_F(ComboHistoryTest, PruningKeepsFourHundredDays)
{
    // Today 2025-03-07: the cut is 2024-02-01.
    for (const char* name : {"mix_combos_2024-01-31.jsonl", "mix_combos_2024-02-01.jsonl", "mix_combos_2024-02-02.jsonl",
                             "mix_combos_.jsonl", "mix_combos_notes.jsonl", "mix_combos_2020-01-01.jsonl.tmp",
                             "mix_combos.json", "other_2020-01-01.jsonl"})
        dir.write(QString::fromLatin1(name), "");
    ASSERT_TRUE(h.write_combos_disk({PendingCombo{}}));  // every item skipped: the file is made, pruning runs
    EXPECT_TRUE(QFile::exists(today_file()));
    EXPECT_EQ(today_bytes(), "");
    // A year without a day file, then one day: the clock alone says the
    // oldest day is past its life span, which it would say after a jump too.
    // Names that are not this store's day names are never its to prune.
    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, QStringList({"mix_combos.json", "mix_combos_.jsonl", "mix_combos_2020-01-01.jsonl.tmp", "mix_combos_2024-01-31.jsonl",
                                 "mix_combos_2024-02-01.jsonl", "mix_combos_2024-02-02.jsonl", "mix_combos_2025-03-07.jsonl",
                                 "mix_combos_notes.jsonl", "other_2020-01-01.jsonl"}));
    EXPECT_EQ(h.day_files().size(), 4) << "read as well, until later days confirm the clock";

    // With the days between written on, the day files say the same as the clock.
    for (QDate d(2024, 2, 3); d < QDate(2025, 3, 7); d = d.addDays(1))
        dir.write(QStringLiteral("mix_combos_%1.jsonl").arg(d.toString(Qt::ISODate)), "");
    ASSERT_TRUE(h.write_combos_disk({PendingCombo{}}));
    EXPECT_FALSE(QFile::exists(day_file(2024, 1, 31)));
    EXPECT_TRUE(QFile::exists(day_file(2024, 2, 1)));
    // The readers stop a day later: the file dated 400 days back stays unread.
    const QStringList read = h.day_files();
    ASSERT_EQ(read.size(), 400);
    EXPECT_EQ(read.first(), today_file());
    EXPECT_EQ(read.last(), day_file(2024, 2, 2));
    EXPECT_EQ(h.day_files(1), QStringList({today_file()}));
    EXPECT_EQ(h.day_files(0), QStringList());
}

TEST_F(ComboHistoryTest, DayFileListAndDayOfTheWrite)
{
    dir.write(QStringLiteral("mix_combos_2025-03-05.jsonl"), "");
    dir.write(QStringLiteral("mix_combos_2024-03-03.jsonl"), "");  // 369 days back
    dir.write(QStringLiteral("mix_combos_2024-02-02.jsonl"), "");  // 399 days back
    EXPECT_EQ(h.day_files(), QStringList({day_file(2025, 3, 5), day_file(2024, 3, 3), day_file(2024, 2, 2)}));

    // A record handed over after midnight lands in the new day's file.
    const QString a = clip(QStringLiteral("a.mp4"));
    h.record_combo_batch({a});
    now = double(QDateTime(QDate(2025, 3, 8), QTime(0, 0, 1)).toSecsSinceEpoch());
    flush_and_wait();
    EXPECT_TRUE(QFile::exists(day_file(2025, 3, 8)));
    EXPECT_FALSE(QFile::exists(day_file(2025, 3, 7)));
}

TEST_F(ComboHistoryTest, HelpersStampAndNormalise)
{
    const QString a = clip(QStringLiteral("a.mp4"), 5, 100.9);
    StatCache cache;
    EXPECT_EQ(_st_of(a, cache), (StatPair{5, 100}));
    QFile::remove(a);
    EXPECT_EQ(_st_of(a, cache), (StatPair{5, 100}));  // remembered for the operation
    StatCache fresh;
    EXPECT_EQ(_st_of(a, fresh), std::nullopt);
    EXPECT_EQ(_combo_sig({a}), Json::parse(R"([[")" + a.toStdString() + R"(", 0, 0]])"));

    EXPECT_EQ(_norm_dir(QStringLiteral("/Out/./A/../B/")), QStringLiteral("/Out/B"));
    EXPECT_EQ(_norm_dir(QStringLiteral("/out//b")), _norm_dir(QStringLiteral("/out/b/")));
    EXPECT_NE(_norm_dir(QStringLiteral("/Out")), _norm_dir(QStringLiteral("/out")));  // case counts on this system
    EXPECT_EQ(_norm_dir(QString()), QDir::currentPath());
}

TEST_F(ComboHistoryTest, FailedAppendWarnsWithTheRecordsLost)
{
    test::ScopedBaseDir logs;  // the UI log goes here
    const QString a = clip(QStringLiteral("a.mp4"));
    ASSERT_TRUE(QDir().mkpath(today_file()));  // the day file's place is taken by a folder
    h.record_combo_batch({a});
    h.record_combo_batch({a, a});
    flush_and_wait();
    const QByteArray log = test::read_all(UI_LOG_FILE());
    EXPECT_TRUE(log.contains("[WARN] combo_history"));
    EXPECT_TRUE(log.contains(QFileInfo(today_file()).fileName().toUtf8()));
    EXPECT_TRUE(log.contains("丢失 2 条记录")) << log.toStdString();

    // A later batch tries again with its own records only.
    QDir().rmdir(today_file());
    h.record_combo_batch({a}, true);
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));
    EXPECT_EQ(today_lines().size(), 1);
}

TEST_F(ComboHistoryTest, PublishedRecordIsOnDiskAtOnceOrQueuedForTheBatchEnd)
{
    test::ScopedBaseDir logs;  // the UI log goes here
    const QString a = clip(QStringLiteral("a.mp4"));
    const RecordMeta meta{QStringLiteral("/out"), QStringLiteral("1.mp4"), 2, QStringLiteral("k")};
    EXPECT_TRUE(h.record_published({a}, meta));
    EXPECT_EQ(today_lines().size(), 1) << "in the day file when the call returns, no writer thread";
    EXPECT_EQ(h.pending_count(), 0u);
    EXPECT_EQ(Json::parse(today_lines().first().toStdString())["f"], "1.mp4");
    EXPECT_THROW(h.record_published({a}, {QStringLiteral("/out"), QStringLiteral("2.mp4"), "x", {}}), ValueError);
    EXPECT_EQ(h.pending_count(), 0u);

    // The day file cannot be written: the record waits for the batch's end,
    // without a warning yet; that hand-over writes it once the file can be.
    const QString day = today_file();
    ASSERT_TRUE(QFile::rename(day, day + ".aside"));
    ASSERT_TRUE(QDir().mkpath(day));
    EXPECT_FALSE(h.record_published({a, a}, {QStringLiteral("/out"), QStringLiteral("3.mp4"), 2, {}}));
    EXPECT_EQ(h.pending_count(), 1u);
    EXPECT_FALSE(test::read_all(UI_LOG_FILE()).contains("[WARN] combo_history"));
    QDir().rmdir(day);
    ASSERT_TRUE(QFile::rename(day + ".aside", day));
    flush_and_wait();
    ASSERT_EQ(today_lines().size(), 2);
    EXPECT_EQ(Json::parse(today_lines().last().toStdString())["f"], "3.mp4");
}

TEST_F(ComboHistoryTest, TwoWritersAndARewriteLoseNothing)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    h.record_combo_batch({a, QStringLiteral("first")}, true);
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));
    std::atomic<bool> go{false};
    std::atomic<int> writing{2};
    auto writer = [&](int who) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i)
            h.record_combo_batch({a, QStringLiteral("%1-%2").arg(who).arg(i)}, false, 7);
        h.wait_writers(ovx::test::test_limit_s(10.0));
        --writing;
    };
    std::thread w1(writer, 1), w2(writer, 2);
    int rewrites = 0;
    std::thread rewrite([&] {
        while (!go)
            std::this_thread::yield();
        while (writing > 0) {
            h.clear_combos(QSet<QString>{QStringLiteral("nothing-here")});  // rewrites every day file
            ++rewrites;
        }
    });
    go = true;
    w1.join();
    w2.join();
    rewrite.join();
    EXPECT_GT(rewrites, 0);
    flush_and_wait();
    const QList<QByteArray> lines = today_lines();
    EXPECT_EQ(lines.size(), 601);
    EXPECT_EQ(QSet<QByteArray>(lines.begin(), lines.end()).size(), 601);
}

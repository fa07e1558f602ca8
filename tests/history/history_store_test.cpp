// The run history store: round trip, the per-key cap, key order, damaged files
// left alone, copies, the stamp snapshot, failed writes and the CSV export.
#include "history/history_store.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "support/memory_disk.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::history;
using ovx::test::read_all;
using ovx::test::TempDir;

namespace {

// Builds one run record. The fields stand in the order the exact byte comparison of the round-trip
// test expects, and the long duration shows whether a double keeps all its digits on the way
// through the file.
Json entry(int count, bool ok = true, const char* err = "")
{
    return Json{{"time", "2025-03-07 12:00"}, {"count", count}, {"ok", ok}, {"duration", 83.41234111785889},
                {"out", "/o/产品A"}, {"mode", "direct"}, {"err", err}};
}

// Counts the log lines that hold both "[WARN]" and `what`. The log path is asked for on each call,
// so it follows the base folder in force; callers whose log may already hold such lines compare
// the count before and after.
int warn_lines(const QString& what)
{
    int n = 0;
    for (const QByteArray& line : read_all(UI_LOG_FILE()).split('\n'))
        if (line.contains("[WARN]") && line.contains(what.toUtf8()))
            ++n;
    return n;
}

// The members are built in this order: the folder, the path in it, then the store on that path, so
// each test starts with no history file. Tests open a second HistoryStore on `file` when they want
// what is on disk and not what `store` remembers.
struct HistoryTest : ::testing::Test {
    TempDir dir;
    QString file = dir.file("history.json");
    HistoryStore store{file};
};

}  // namespace

TEST_F(HistoryTest, RoundTripKeyOrderAndCompactText)
{
    EXPECT_EQ(store.clear_history("卡A"), 0);
    EXPECT_FALSE(QFile::exists(file));  // clearing nothing creates nothing

    store.add_history("卡A", entry(3));
    // The whole file byte for byte: no spaces, Chinese text as plain UTF-8 and not as escapes, and
    // the duration with every digit.
    EXPECT_EQ(read_all(file), QByteArray(R"({"卡A":[{"time":"2025-03-07 12:00","count":3,"ok":true,)"
                                         R"("duration":83.41234111785889,"out":"/o/产品A","mode":"direct","err":""}]})"));
    // A float with a whole value has to stay "1.0" in the text; written as "1" it would come back
    // as an integer.
    store.add_history("卡B", Json{{"n", 1.0}});
    // This goes to the older key after 卡B exists, so the checks below show that a new entry does
    // not move its key to the end.
    store.add_history("卡A", entry(4));
    const QByteArray text = read_all(file);
    EXPECT_TRUE(text.startsWith(R"({"卡A":[)")) << text.toStdString();  // the first key stays first
    EXPECT_TRUE(text.endsWith(R"("卡B":[{"n":1.0}]})")) << text.toStdString();
    // Hidden files are listed too, so a left-over temporary file is found even if its name starts
    // with a dot.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(is_save_temp_name(name)) << name.toStdString();

    // A fresh store (another start of the program) reads the same.
    HistoryStore again(file);
    const Json a = again.load_product_history("卡A");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], entry(3));
    EXPECT_EQ(a[1], entry(4));  // newest last
    EXPECT_EQ(again.load_history().size(), 2u);
    EXPECT_EQ(again.load_product_history("none"), Json::array());

    // The return value is the number of entries removed, 2 and then 0. The key goes with its
    // entries and does not stay behind as an empty list.
    EXPECT_EQ(again.clear_history("卡A"), 2);
    EXPECT_EQ(again.clear_history("卡A"), 0);
    EXPECT_EQ(read_all(file), QByteArray(R"({"卡B":[{"n":1.0}]})"));
}

TEST_F(HistoryTest, KeepsTheNewestThousand)
{
    // Fills the key exactly to its cap with counts from 0 up. The one addition that follows must
    // push out count 0 alone, which leaves 1 at the front and 1000 at the back.
    Json list = Json::array();
    for (int i = 0; i < MAX_PER_PRODUCT; ++i)
        list.push_back(Json{{"count", i}});
    // The second key holds a bare number, not a record: trimming "k" must leave the lists of other
    // keys as they are.
    store.save_history(Json{{"k", list}, {"other", Json::array({1})}});
    store.add_history("k", Json{{"count", 1000}});
    const Json got = HistoryStore(file).load_product_history("k");
    ASSERT_EQ(got.size(), std::size_t(MAX_PER_PRODUCT));
    EXPECT_EQ(got.front()["count"], 1);
    EXPECT_EQ(got.back()["count"], 1000);
    EXPECT_EQ(HistoryStore(file).load_product_history("other"), Json::array({1}));
}

TEST_F(HistoryTest, DamagedFileIsKeptAsideAndRunsGoOn)
{
    // Gives the log a base folder of its own, which is where warn_lines() then reads.
    test::ScopedBaseDir logs;
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", ""},
        {"not JSON", "{\"k\": [1,"},
        {"array at the top", "[{\"k\": 1}]"},
        {"not UTF-8", "{\"k\": [\"\xff\xfe\"]}"},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        // The same store serves all cases, so it still remembers the previous file here and has to
        // notice that another one took its place.
        QFile::remove(file);
        dir.write("history.json", bytes);
        const int warns = warn_lines(file);
        store.add_history("k", entry(1));
        // One warning for each damaged file, and it names the path.
        EXPECT_EQ(warn_lines(file), warns + 1);
        EXPECT_EQ(HistoryStore(file).load_product_history("k"), Json::array({entry(1)}));
        if (bytes.isEmpty())
            continue;  // nothing to keep
        // Copies set aside in earlier rounds are still in the folder, so the check looks for one
        // with these very bytes and does not count them.
        bool kept = false;
        for (const QString& name : QDir(dir.path()).entryList({"history.json.unreadable-*"}, QDir::Files))
            kept = kept || read_all(dir.file(name)) == bytes;
        EXPECT_TRUE(kept);
    }
}

TEST_F(HistoryTest, AFileThatCannotBeReadIsNeverReplaced)
{
    test::ScopedBaseDir logs;
    // Something exists at the path but cannot be read as a file. That differs from damaged
    // content: it must be neither moved aside nor written over.
    ASSERT_TRUE(QDir().mkpath(file + "/inside"));  // a folder in its place
    store.add_history("k", entry(1));
    store.save_history(Json{{"k", Json::array()}});
    EXPECT_EQ(store.clear_history("k"), 0);
    EXPECT_EQ(store.load_history(), Json::object());
    EXPECT_TRUE(QFileInfo(file).isDir());
    EXPECT_EQ(warn_lines("add_history"), 1);  // the run that was not recorded
    QDir(file).removeRecursively();
    store.add_history("k", entry(2));
    // Only entry(2) is there. An addition refused because the file could not be read is not kept
    // for later, unlike one whose write failed.
    EXPECT_EQ(HistoryStore(file).load_product_history("k"), Json::array({entry(2)}));
}

TEST_F(HistoryTest, CallersHoldCopies)
{
    // Changes the caller's record after the call and the returned lists after the reads. If the
    // store shared either with its snapshot, 99, 77 or the extra element would show up in the next
    // read.
    Json e = entry(1);
    store.add_history("k", e);
    e["count"] = 99;
    Json got = store.load_product_history("k");
    got[0]["count"] = 77;
    got.push_back(1);
    EXPECT_EQ(store.load_product_history("k"), Json::array({entry(1)}));
    Json all = store.load_history();
    all.erase("k");
    EXPECT_EQ(store.load_history().size(), 1u);
}

TEST_F(HistoryTest, UnchangedFileIsNotParsedAgain)
{
    store.add_history("k", entry(1));
    store.add_history("k", entry(2));
    EXPECT_EQ(store.load_product_history("k").size(), 2u);
    EXPECT_EQ(store.parse_count(), 0);  // every read came from the snapshot of the writes

    // Changed by hand (another size): read again.
    dir.write("history.json", R"({"k":[{"count":5}],"j":[]})");
    // The stamp no longer fits the snapshot, so this read parses once; the load_history() after it
    // finds the stamp unchanged and parses nothing.
    EXPECT_EQ(store.load_product_history("k"), Json::array({Json{{"count", 5}}}));
    EXPECT_EQ(store.parse_count(), 1);
    store.load_history();
    EXPECT_EQ(store.parse_count(), 1);

    // Same size, another modification time: read again.
    dir.write("history.json", R"({"k":[{"count":6}],"j":[]})");
    // The time is set by hand because two quick writes can carry the same modification time, and
    // the size is the same here, so nothing else would tell the versions apart.
    ASSERT_TRUE(test::set_mtime(file, 1000.5));
    EXPECT_EQ(store.load_product_history("k"), Json::array({Json{{"count", 6}}}));
    EXPECT_EQ(store.parse_count(), 2);

    // Removed: no history; then a new file of the same size is read.
    QFile::remove(file);
    // A missing file has to replace the snapshot as well; otherwise the entries of the removed
    // file would still be returned.
    EXPECT_EQ(store.load_history(), Json::object());
    dir.write("history.json", R"({"k":[{"count":7}],"j":[]})");
    EXPECT_EQ(store.load_product_history("k"), Json::array({Json{{"count", 7}}}));
}

TEST_F(HistoryTest, FailedWriteChangesNothing)
{
    store.add_history("k", entry(1));
    store.add_history("j", entry(2));
    const QByteArray before = read_all(file);
    // The save fails as on a full disk.
    std::optional<ScopedSaveFault> full(std::in_place, file);
    // Three warnings are expected below, one for each of the two additions and one for the
    // clearing that could not be saved.
    const int warns = warn_lines("history");
    store.add_history("k", entry(3));
    store.add_history("new", entry(4));
    // "j" does have an entry, but 0 is returned because the removal never reached the file.
    EXPECT_EQ(store.clear_history("j"), 0);
    EXPECT_EQ(warn_lines("history"), warns + 3);
    EXPECT_EQ(read_all(file), before);
    // The snapshot was not changed by the failed additions.
    EXPECT_EQ(store.load_product_history("k"), Json::array({entry(1)}));
    EXPECT_EQ(store.load_product_history("new"), Json::array());
    // The two keys are "k" and "j". The failed addition did not leave "new" behind, not even as an
    // empty list.
    EXPECT_EQ(store.load_history().size(), 2u);
    EXPECT_EQ(store.parse_count(), 0);

    // The failed additions were kept: the next addition after space returns
    // writes them first.
    EXPECT_EQ(store.kept_count(), 2u);
    // Ending the fault in the middle of the test is why it sits in an optional.
    full.reset();
    EXPECT_EQ(store.add_history("k", entry(5)), HistoryStore::Added::written);
    // Kept entries go in before the new one, so "k" reads 1, 3, 5 in the order the runs ended, and
    // "new" gets its own key in the same go.
    EXPECT_EQ(HistoryStore(file).load_product_history("k"), Json::array({entry(1), entry(3), entry(5)}));
    EXPECT_EQ(HistoryStore(file).load_product_history("new"), Json::array({entry(4)}));
    EXPECT_EQ(store.kept_count(), 0u);
}

TEST_F(HistoryTest, EntriesOfFailedWritesAreKeptAndWrittenOnceThereIsRoom)
{
    // No file yet and the disk full: nothing is written, both entries are
    // kept and the window has its line.
    std::optional<ScopedSaveFault> full(std::in_place, file);
    EXPECT_EQ(store.add_history("k", entry(1)), HistoryStore::Added::kept);
    EXPECT_EQ(store.add_history("gone", entry(2)), HistoryStore::Added::kept);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(store.kept_notice().startsWith("⚠ 运行记录写不进去：程序文件夹所在的磁盘满了 —— 2 条先留着"))
        << store.kept_notice().toStdString();
    // A retry during the fault reports failure and loses nothing: both entries are still there for
    // the next step.
    EXPECT_FALSE(store.retry_kept());
    // A key cleared meanwhile takes its kept entries with it.
    EXPECT_EQ(store.clear_history("gone"), 0);
    EXPECT_EQ(store.kept_count(), 1u);

    full.reset();
    EXPECT_TRUE(store.retry_kept());
    EXPECT_TRUE(store.kept_notice().isEmpty());
    EXPECT_EQ(HistoryStore(file).load_history(), (Json{{"k", Json::array({entry(1)})}}));
}

// A disk out of files takes no new history file with room to spare: the
// footer's line says which.
TEST(HistoryOutOfFiles, TheKeptLineSaysTheDiskHoldsNoMoreFiles)
{
    TempDir dir;
    const QString disk = dir.file("pf");
    ovx::test::MemoryDisk m(disk, {4096, 8});
    if (!m.mounted())
        GTEST_SKIP() << "cannot mount a memory disk here (" << m.why() << ")";
    // From here a save fails because no new file can be made, not for lack of bytes, and the
    // notice must use other words than on a full disk.
    m.fill_files();
    HistoryStore store(disk + QStringLiteral("/history.json"));
    EXPECT_EQ(store.add_history("k", Json{{"count", 1}, {"ok", true}}), HistoryStore::Added::kept);
    EXPECT_TRUE(store.kept_notice().startsWith("⚠ 运行记录写不进去：程序文件夹所在的磁盘放不下更多文件了 —— 1 条先留着"))
        << store.kept_notice().toStdString();
}

TEST_F(HistoryTest, ExportBytes)
{
    const QString csv = dir.file("out.csv");
    const QByteArray header = "\xEF\xBB\xBF时间,条数,成败,耗时(秒),产出位置,去重模式,错误\r\n";
    // A key without history still gives a file with the byte order mark and the header line; the
    // return value counts rows without the header.
    EXPECT_EQ(store.export_history("k", csv), 0);
    EXPECT_EQ(read_all(csv), header);

    store.add_history("k", entry(3));
    // One record with the awkward cells: a comma, quotes and a line break force quoting, inner
    // quotes are doubled, and null becomes an empty cell. The break inside the cell stays "\n"
    // while rows end in "\r\n".
    store.add_history("k", Json{{"time", "2025-03-08 09:30"}, {"count", 0}, {"ok", false}, {"duration", 12.5},
                                {"out", "/o/a,b"}, {"mode", nullptr}, {"err", "say \"no\", now\nlater"}});
    store.add_history("k", Json{{"count", 2}, {"duration", 7}});  // no ok, no time
    EXPECT_EQ(store.export_history("k", csv), 3);
    EXPECT_EQ(read_all(csv), header +
                                 "2025-03-07 12:00,3,成功,83.41234111785889,/o/产品A,direct,\r\n"
                                 "2025-03-08 09:30,0,失败,12.5,\"/o/a,b\",,\"say \"\"no\"\", now\nlater\"\r\n"
                                 ",2,失败,7,,,\r\n");

    // An export into a missing folder throws to its caller and does not create the folder.
    EXPECT_THROW(store.export_history("k", dir.file("no/such/folder/x.csv")), std::filesystem::filesystem_error);
}

// One meaning of `ok`, for entries of every age: a run that stored a cause
// (stopped after some outputs, failed) is not ok, whatever its `ok` says.
TEST(HistoryEntry, OkOnlyForARunThatEndedAsAsked)
{
    struct Case {
        const char* label;
        Json entry;
        bool ok;
        const char* cause;
    };
    // A run is ok only if `ok` is true and no cause is stored. So {"count":2} without `ok` is not
    // ok, a null cause counts as none, and a value that is not a map gives false and an empty
    // cause instead of an error.
    const Case cases[] = {
        {"done", entry(3), true, ""},
        {"stopped after outputs, written before the rule", entry(3, true, "输出盘满了（/mnt 只剩 12 MB）"), false,
         "输出盘满了（/mnt 只剩 12 MB）"},
        {"stopped after outputs", entry(3, false, "已停止"), false, "已停止"},
        {"nothing made", entry(0, false, "一条都没出"), false, "一条都没出"},
        {"no ok", Json{{"count", 2}}, false, ""},
        {"a null cause", Json{{"count", 2}, {"ok", true}, {"err", nullptr}}, true, ""},
        {"not a map", Json::array(), false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_ok(c.entry), c.ok) << c.label;
        EXPECT_EQ(entry_cause(c.entry), QString::fromUtf8(c.cause)) << c.label;
    }
}

TEST_F(HistoryTest, ExportReadsOkByTheOneRule)
{
    const QString csv = dir.file("old.csv");
    store.add_history("k", entry(3, true, "输出盘满了"));
    // The record says ok but carries a cause, so its row must read 失败: the export has to go
    // through the same rule as entry_ok().
    EXPECT_EQ(store.export_history("k", csv), 1);
    EXPECT_TRUE(read_all(csv).contains(",3,失败,")) << read_all(csv).toStdString();
}

TEST_F(HistoryTest, ConcurrentAdditionsAreAllKept)
{
    // Threads 0 and 2 write to "even", 1 and 3 to "odd", so each key should end with 2 × 25 = 50
    // entries. An addition that read the file before another one had saved would overwrite it and
    // leave fewer.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i)
                store.add_history(t % 2 ? "odd" : "even", Json{{"t", t}, {"i", i}});
        });
    for (auto& th : threads)
        th.join();
    // Read through a new store, so the count is that of the file and not of the shared store's
    // memory.
    HistoryStore fresh(file);
    EXPECT_EQ(fresh.load_product_history("odd").size(), 50u);
    EXPECT_EQ(fresh.load_product_history("even").size(), 50u);
}

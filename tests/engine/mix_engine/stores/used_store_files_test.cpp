// The store's files: exact bytes, the older form and its archive, the day and
// outside changes seen through the clock, unreadable records.
#include "used_store_fixture.h"

#include "common/atomic_file.h"
#include "platform/outside_file.h"
#include "support/test_time.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace ovx;
using namespace ovx::mix;

TEST(UsedStoreFiles, GoldenBytesOfTheFourFiles)
{
    test::UsedStoreTest t;
    const QByteArray older = "{\"_date\": \"2024-03-09\",\r\n \"/old.mp4\": 3}";
    t.write("mix_used.json", older);
    ASSERT_TRUE(test::set_mtime(t.file("mix_used.json"), 1700000000.5));
    auto store = t.open();

    store->record_used_batch({"/媒体/a.mp4", "/媒体/a.mp4"}, false, 50, "u1", "t1");
    store->record_used_batch({"/p/back\\slash.mp4"}, true);
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(t.bytes("mix_used.json"),
              "{\n \"scopes\": {\n  \"u1\": {\n   \"t1\": {\n    \"/媒体/a.mp4\": {\n     \"n\": 2,\n"
              "     \"t\": 1710000000.25\n    }\n   }\n  }\n },\n \"legacy\": {\n  \"/old.mp4\": {\n   \"n\": 3,\n"
              "   \"t\": 0.0\n  },\n  \"/p/back\\\\slash.mp4\": {\n   \"n\": 1,\n   \"t\": 1710000000.25\n  }\n },\n"
              " \"_date\": \"2024-03-09\"\n}");
    // The older file was kept once, byte for byte, with its time.
    const QString archive = t.file("mix_used_legacy_2024-03-09.json");
    EXPECT_EQ(test::read_all(archive), older);
    EXPECT_EQ(QFileInfo(archive).lastModified().toMSecsSinceEpoch(), 1700000000500);

    EXPECT_EQ(store->reset_used("u1").dump(), R"({"/媒体/a.mp4":{"n":2,"t":1710000000.25}})");
    EXPECT_EQ(store->reset_used("u2"), Json::object());
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(t.bytes("mix_used_card_bak.json"),
              "{\n \"u1\": {\n  \"t1\": {\n   \"/媒体/a.mp4\": {\n    \"n\": 2,\n    \"t\": 1710000000.25\n   }\n"
              "  }\n },\n \"u2\": {}\n}");

    EXPECT_EQ(store->reset_used(), Json::object());
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(t.bytes("mix_used_undo.json"),
              "{\n \"kind\": \"all\",\n \"scopes\": {},\n \"legacy\": {\n  \"/old.mp4\": {\n   \"n\": 3,\n"
              "   \"t\": 0.0\n  },\n  \"/p/back\\\\slash.mp4\": {\n   \"n\": 1,\n   \"t\": 1710000000.25\n  }\n },\n"
              " \"_date\": \"2024-03-09\"\n}");
    EXPECT_EQ(t.bytes("mix_used.json"), "{\n \"scopes\": {},\n \"legacy\": {},\n \"_date\": \"2024-03-09\"\n}");

    // Undoing everything deletes the snapshot file and hands back the whole state.
    const Json back = store->undo_reset_used();
    EXPECT_EQ(back["legacy"].size(), 2u);
    EXPECT_EQ(back["_date"], "2024-03-09");
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_FALSE(QFileInfo::exists(t.file("mix_used_undo.json")));
    for (const QString& name : QDir(t.base.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(is_save_temp_name(name)) << name.toStdString();
}

TEST(UsedStoreFiles, OlderFormArchivedOnce)
{
    test::UsedStoreTest t;
    t.write("mix_used.json", R"({"_date": "2024-03-09", "/a.mp4": {"n": 2, "t": 5}, "/b.mp4": 1})");
    auto store = t.open();
    EXPECT_EQ(store->load_used().dump(), R"({"/a.mp4":{"n":2,"t":5.0},"/b.mp4":{"n":1,"t":0.0}})");
    const QByteArray first = t.bytes("mix_used_legacy_2024-03-09.json");
    ASSERT_FALSE(first.isEmpty());

    // Another older file of the same day, changed from outside: taken, but the archive stays.
    t.write("mix_used.json", R"({"_date": "2024-03-09", "/c.mp4": 7})");
    EXPECT_EQ(store->load_used().dump(), R"({"/c.mp4":{"n":7,"t":0.0}})");
    EXPECT_EQ(t.bytes("mix_used_legacy_2024-03-09.json"), first);

    // Without a date: archived as "nodate", nothing taken. A list at the top: nothing at all.
    t.write("mix_used.json", R"({"/d.mp4": 1})");
    EXPECT_EQ(store->load_used(), Json::object());
    EXPECT_TRUE(QFileInfo::exists(t.file("mix_used_legacy_nodate.json")));
    // A date that is no plain name cannot point the copy elsewhere.
    t.write("mix_used.json", R"({"_date": "../../x", "/d.mp4": 1})");
    EXPECT_EQ(store->load_used(), Json::object());
    EXPECT_TRUE(QFileInfo::exists(t.file("mix_used_legacy_______x.json")));
    t.write("mix_used.json", R"([{"/e.mp4": 1}])");
    EXPECT_EQ(store->load_used_scoped(), Json::object());
    // Current form of today with "legacy" only.
    t.write("mix_used.json", R"({"legacy": {"/f.mp4": 2}, "_date": "2024-03-09"})");
    EXPECT_EQ(store->load_used().dump(), R"({"/f.mp4":{"n":2,"t":0.0}})");
    EXPECT_EQ(store->load_used_scoped(), Json::object());
}

TEST(UsedStoreFiles, DayAndOutsideChangesThroughTheClock)
{
    test::UsedStoreTest t;
    auto store = t.open();
    EXPECT_EQ(store->_read_used_raw().dump(), R"({"_date":"2024-03-09","scopes":{},"legacy":{}})");
    EXPECT_FALSE(QFileInfo::exists(t.file("mix_used.json")));  // nothing written until a change

    store->record_used_batch({"/a.mp4"}, true, 50, "u1", "t1");
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    const QByteArray day1 = t.bytes("mix_used.json");

    // A new day: yesterday's counts are gone, nothing is archived or written.
    ++t.clk.jday;
    EXPECT_EQ(store->used_for_scope("u1", "t1"), Json::object());
    EXPECT_EQ(store->_read_used_raw()["_date"], "2024-03-10");
    EXPECT_EQ(t.bytes("mix_used.json"), day1);
    EXPECT_FALSE(QFileInfo::exists(t.file("mix_used_legacy_2024-03-09.json")));

    // Changed from outside while clean: the next access takes the file.
    t.write("mix_used.json", R"({"scopes": {"u1": {"t1": {"/x.mp4": {"n": 4, "t": 1.5}}}}, "_date": "2024-03-10"})");
    EXPECT_EQ(store->used_for_scope("u1", "t1").dump(), R"({"/x.mp4":{"n":4,"t":1.5}})");

    // While changes wait, the next write lays them over the outside change: its
    // records stay, /x.mp4 that it removed stays removed, /y.mp4 is added.
    store->record_used_batch({"/y.mp4"}, false, 50, "u1", "t1");
    t.write("mix_used.json", R"({"scopes": {}, "legacy": {"/z.mp4": 9}, "_date": "2024-03-10"})");
    EXPECT_EQ(store->used_for_scope("u1", "t1").size(), 2u);
    EXPECT_EQ(store->load_used(), Json::object());
    store->_used_flush();
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(t.json("mix_used.json")["scopes"]["u1"]["t1"].dump(), R"({"/y.mp4":{"n":1,"t":1710000000.25}})");
    EXPECT_EQ(t.json("mix_used.json")["legacy"].dump(), R"({"/z.mp4":{"n":9,"t":0.0}})");

    // A day change while changes wait drops them.
    store->record_used_batch({"/late.mp4"}, false, 50, "u1", "t1");
    ++t.clk.jday;
    EXPECT_EQ(store->load_used_scoped(), Json::object());
}

TEST(UsedStoreFiles, AnUnreadableRecordCostsOnlyItself)
{
    test::UsedStoreTest t;
    t.write("mix_used.json", R"({"scopes": {"u1": {"t1": {"/bad.mp4": {"n": "many"}, "/ok.mp4": {"n": 2, "t": 3}}}},
                                 "legacy": {"/badtime.mp4": {"n": 1, "t": "noon"}, "/fine.mp4": 1},
                                 "_date": "2024-03-09"})");
    auto store = t.open();
    EXPECT_EQ(store->used_for_scope("u1", "t1").dump(), R"({"/ok.mp4":{"n":2,"t":3.0}})");
    EXPECT_EQ(store->load_used().dump(), R"({"/fine.mp4":{"n":1,"t":0.0}})");
    // Two lines for the load, not two per access: the records left out, and
    // the copy of the file as it was, made before the next write replaces it.
    EXPECT_EQ(t.warnings(), 2);
    const QStringList aside = QDir(t.base.path()).entryList({"mix_used.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(t.bytes(qPrintable(aside[0])).contains("\"/bad.mp4\": {\"n\": \"many\"}"));
    store->record_used_batch({"/new.mp4"}, true);
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(t.json("mix_used.json")["legacy"].size(), 2u);
    EXPECT_EQ(t.warnings(), 2);

    // The backup files read the same way (a card that is no map counts as unreadable).
    t.write("mix_used_card_bak.json", R"({"u1": {"t1": {"/a.mp4": {"n": "x"}, "/b.mp4": 2}}, "u2": [1], "u3": {"t": {}}})");
    EXPECT_EQ(store->_used_card_bak_from_file().dump(), R"({"u1":{"t1":{"/b.mp4":{"n":2,"t":0.0}}},"u2":{},"u3":{}})");
    EXPECT_EQ(t.warnings(), 4);
    EXPECT_EQ(QDir(t.base.path()).entryList({"mix_used_card_bak.json.unreadable-*"}, QDir::Files).size(), 1);
}

TEST(UsedStoreFiles, SnapshotFileReader)
{
    test::UsedStoreTest t;
    auto store = t.open();
    const struct {
        const char* text;
        bool found;
    } cases[] = {
        {"", false},
        {"not json", false},
        {R"([1])", false},
        {R"({"kind": "All", "legacy": {"/a.mp4": 1}})", false},
        {R"({"legacy": {"/a.mp4": 1}})", false},
        {R"({"kind": "clean", "scopes": {"u": {"t": {}}}, "legacy": {}})", false},
        {R"({"kind": "clean", "legacy": {"/a.mp4": 1}, "_date": "1999-01-01"})", true},
    };
    for (const auto& c : cases) {
        QFile::remove(t.file("mix_used_undo.json"));
        if (*c.text)
            t.write("mix_used_undo.json", c.text);
        EXPECT_EQ(store->_used_undo_from_file().is_null(), !c.found) << c.text;
    }
    EXPECT_EQ(store->_used_undo_from_file().dump(), R"({"kind":"clean","scopes":{},"legacy":{"/a.mp4":{"n":1,"t":0.0}}})");
    t.write("mix_used_card_bak.json", "[1]");
    EXPECT_EQ(store->_used_card_bak_from_file(), Json::object());
}

TEST(UsedStoreFiles, TwoProcessesCountingIntoOneFileLoseNoAcknowledgedUse)
{
    test::TempDir dir;
    constexpr int kEach = 150;
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_used_loop"), {dir.path(), QString::number(kEach)});
        ASSERT_TRUE(p->waitForStarted(ovx::test::test_limit_ms(10000)));
        procs.push_back(std::move(p));
    }
    long long acked = 0;
    for (auto& p : procs) {
        ASSERT_TRUE(p->waitForFinished(ovx::test::test_limit_ms(300000)));
        ASSERT_EQ(p->exitCode(), 0);
        const QList<QByteArray> parts = p->readAllStandardOutput().trimmed().split(' ');
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[1].toLongLong(), 0) << "a save failed";
        acked += parts[0].toLongLong();
    }
    ASSERT_EQ(acked, 2 * kEach);
    // A fresh store of the same day reads every use back.
    const QDate today = QDate::currentDate();
    mix::UsedStore reader(mix::UsedStorePaths::in_folder(dir.path()),
                          {[today] { return today; }, [] { return mix::used_wall_now(); }});
    long long total = 0;
    const Json counts = reader.used_for_scope("card", "t1");
    for (const auto& [path, rec] : counts.items())
        total += rec["n"].get<long long>();
    EXPECT_EQ(total, acked);
    const QByteArray log = test::read_all(dir.file("ovx_ui.log"));
    EXPECT_FALSE(log.contains("[WARN]")) << log.toStdString();
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(is_save_temp_name(name)) << name.toStdString();
}

TEST(UsedStoreFiles, ClockSetBackKeepsTheLaterDaysCounts)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch({"/a.mp4", "/a.mp4"}, true, 50, "u1", "t1");  // 2024-03-09
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));

    // The clock goes back a day, in a program started again.
    --t.clk.jday;
    store = t.open();
    EXPECT_EQ(store->used_for_scope("u1", "t1")["/a.mp4"]["n"], 2) << "the later day's uses count";
    store->record_used_batch({"/a.mp4", "/b.mp4"}, true, 50, "u1", "t1");
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    const Json saved = t.json("mix_used.json");
    EXPECT_EQ(saved["_date"], "2024-03-09") << "saved under the later day, not over it";
    EXPECT_EQ(saved["scopes"]["u1"]["t1"]["/a.mp4"]["n"], 3);
    EXPECT_TRUE(test::read_all(ovx::UI_LOG_FILE()).contains("电脑日期 2024-03-08 早于已有记录的日期 2024-03-09"));

    // The clock right again: every use of the day is there.
    ++t.clk.jday;
    store = t.open();
    EXPECT_EQ(store->used_for_scope("u1", "t1")["/a.mp4"]["n"], 3);
    EXPECT_EQ(store->used_for_scope("u1", "t1")["/b.mp4"]["n"], 1);

    // A file dated well after today (the clock set back a year) is another
    // day's: today starts afresh, and the real day's counts wait for it.
    t.clk.jday -= 365;
    store = t.open();
    EXPECT_EQ(store->used_for_scope("u1", "t1"), Json::object());
    EXPECT_TRUE(test::read_all(ovx::UI_LOG_FILE()).contains("电脑日期 2023-03-10 比使用次数的日期 2024-03-09 早了好几天：按新的一天重新计数"));
    store->record_used_batch({"/c.mp4"}, true, 50, "u1", "t1");
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(t.json("mix_used.json")["_date"], "2023-03-10");
    EXPECT_TRUE(QFileInfo::exists(t.file("mix_used_kept_2024-03-09.json")));

    // The clock right again on the real day: its counts are back, and once
    // they are saved in mix_used.json again nothing is kept aside.
    t.clk.jday += 365;
    store = t.open();
    EXPECT_EQ(store->used_for_scope("u1", "t1")["/a.mp4"]["n"], 3);
    EXPECT_EQ(store->used_for_scope("u1", "t1")["/b.mp4"]["n"], 1);
    EXPECT_FALSE(store->used_for_scope("u1", "t1").contains("/c.mp4")) << "the wrong day's uses are that day's";
    store->record_used_batch({"/b.mp4"}, true, 50, "u1", "t1");
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    const Json back = t.json("mix_used.json");
    EXPECT_EQ(back["_date"], "2024-03-09");
    EXPECT_EQ(back["scopes"]["u1"]["t1"]["/a.mp4"]["n"], 3);
    EXPECT_EQ(back["scopes"]["u1"]["t1"]["/b.mp4"]["n"], 2);
    EXPECT_FALSE(QFileInfo::exists(t.file("mix_used_kept_2024-03-09.json")));

    // Counts kept for a day the clock has passed are gone at the next day's start.
    t.write("mix_used_kept_2024-03-05.json", R"({"scopes": {}, "legacy": {}, "_date": "2024-03-05"})");
    t.write("mix_used_kept_2024-03-12.json", R"({"scopes": {}, "legacy": {}, "_date": "2024-03-12"})");
    ++t.clk.jday;
    store = t.open();
    EXPECT_EQ(store->used_for_scope("u1", "t1"), Json::object());
    EXPECT_FALSE(QFileInfo::exists(t.file("mix_used_kept_2024-03-05.json")));
    EXPECT_TRUE(QFileInfo::exists(t.file("mix_used_kept_2024-03-12.json")));
}

// A pipe where the later day's counts would wait is left as it stands: never
// replaced by the kept copy, never removed once the counts are back.
TEST(UsedStoreFiles, APipeWhereTheKeptCountsGoIsLeftAlone)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch({"/a.mp4"}, true, 50, "u1", "t1");  // 2024-03-09
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    const QString kept = t.file("mix_used_kept_2024-03-09.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(kept).constData(), 0600), 0);

    t.clk.jday -= 365;
    store = t.open();
    store->record_used_batch({"/c.mp4"}, true, 50, "u1", "t1");
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(platform::kind_at(kept), platform::FileKind::fifo);
    EXPECT_TRUE(test::read_all(ovx::UI_LOG_FILE()).contains("不是普通文件（命名管道），保持原样"));

    t.clk.jday += 365;
    store = t.open();
    store->record_used_batch({"/b.mp4"}, true, 50, "u1", "t1");
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(platform::kind_at(kept), platform::FileKind::fifo);
}

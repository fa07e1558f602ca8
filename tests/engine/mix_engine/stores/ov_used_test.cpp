// Today's overlay use counts on disk: ov_used.json with its "_date".

#include "common/atomic_file.h"
#include "common/json.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "platform/outside_file.h"

#include <QFileInfo>
#include "support/temp_dirs.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::TempDir;

namespace {

double noon(const QDate& d)
{
    return double(QDateTime(d, QTime(12, 0)).toSecsSinceEpoch());
}

struct Store {
    TempDir dir;
    double now = noon(QDate(2024, 3, 9));
    OvUsedStore store{dir.file("ov_used.json"), [this] { return now; }};

    void write_raw(const QByteArray& text) { dir.write("ov_used.json", text); }
};

}  // namespace

TEST(OvUsedStore, SaveAndLoadToday)
{
    Store s;
    EXPECT_EQ(s.store.load(), Json::object());  // no file yet

    Json m = Json::object();
    m["/ov/贴纸/a.png"] = Json{{"n", 2}, {"t", 1710000000.25}};
    m["/ov/b.png"] = Json{{"n", 1}, {"t", 1710000001.5}};
    s.store.save(m);
    EXPECT_EQ(test::read_all(s.store.file()),
              "{\n \"/ov/贴纸/a.png\": {\n  \"n\": 2,\n  \"t\": 1710000000.25\n },\n"
              " \"/ov/b.png\": {\n  \"n\": 1,\n  \"t\": 1710000001.5\n },\n \"_date\": \"2024-03-09\"\n}");
    EXPECT_FALSE(m.contains("_date"));  // the caller's map is not touched

    Json back = s.store.load();
    EXPECT_EQ(back, m);
    // Each call hands out its own copy.
    back["/ov/b.png"]["n"] = 99;
    EXPECT_EQ(s.store.load(), m);
    // The next day nothing counts; its first save starts the file over.
    s.now += 86400;
    EXPECT_EQ(s.store.load(), Json::object());
    s.store.save(Json{{"_date", "old"}, {"/c.png", {{"n", 1}, {"t", 2.0}}}});
    EXPECT_EQ(*load_json_file(s.store.file()), (Json{{"_date", "2024-03-10"}, {"/c.png", {{"n", 1}, {"t", 2.0}}}}));

    s.store.save(nullptr);
    EXPECT_EQ(s.store.load(), Json::object());
    EXPECT_EQ(*load_json_file(s.store.file()), (Json{{"_date", "2024-03-10"}}));
}

TEST(OvUsedStore, StoredFormsAndBadFiles)
{
    Store s;
    // Counts and times as numbers or their texts; an entry that holds no number
    // is left out and the others stay.
    s.write_raw(R"({"_date": "2024-03-09", "/a.png": 3, "/b.png": {"n": 2.9}, "/c.png": {"t": 5.5},
                   "/d.png": "junk", "/e.png": {"n": "x"}, "/f.png": {"n": " 4 ", "t": "7.25"}, "/g.png": "3",
                   "/h.png": {"n": true, "t": null}, "/i.png": {"n": 1, "t": "soon"}})");
    const Json got = s.store.load();
    EXPECT_EQ(got, (Json{{"/a.png", {{"n", 3}, {"t", 0.0}}},
                         {"/b.png", {{"n", 2}, {"t", 0.0}}},
                         {"/c.png", {{"n", 0}, {"t", 5.5}}},
                         {"/f.png", {{"n", 4}, {"t", 7.25}}},
                         {"/g.png", {{"n", 3}, {"t", 0.0}}},
                         {"/h.png", {{"n", 1}, {"t", 0.0}}}}));
    EXPECT_TRUE(got["/a.png"]["t"].is_number_float());  // saved back as 0.0

    // A changed file is read again.
    s.write_raw(R"({"_date": "2024-03-09", "/z.png": 1})");
    EXPECT_EQ(s.store.load(), (Json{{"/z.png", {{"n", 1}, {"t", 0.0}}}}));

    for (const QByteArray& bad : {QByteArray("{\"/a.png\": 1}"), QByteArray("not json"), QByteArray("[1, 2]"),
                                  QByteArray("{\"_date\": 20240309, \"/a.png\": 1}")}) {
        s.write_raw(bad);
        EXPECT_EQ(s.store.load(), Json::object()) << bad.toStdString();
    }
}

TEST(OvUsedStore, CacheFollowsTheFileToTheNanosecond)
{
    Store s;
    s.write_raw(R"({"_date": "2024-03-09", "/a.png": 1})");
    ASSERT_TRUE(test::set_mtime(s.store.file(), 1710000000.5));
    EXPECT_EQ(s.store.load()["/a.png"]["n"], 1);
    // Same size, a modification time apart by less than a millisecond.
    s.write_raw(R"({"_date": "2024-03-09", "/a.png": 2})");
    ASSERT_TRUE(test::set_mtime(s.store.file(), 1710000000.5004));
    EXPECT_EQ(s.store.load()["/a.png"]["n"], 2);
    // A save drops the cache even when time and size come out the same.
    s.store.save(Json{{"/a.png", {{"n", 5}, {"t", 1.0}}}});
    ASSERT_TRUE(test::set_mtime(s.store.file(), 1710000000.5004));
    EXPECT_EQ(s.store.load()["/a.png"]["n"], 5);
}

TEST(OvUsedStore, FailedSaveIsSwallowed)
{
    Store s;
    s.store.save(Json{{"/a.png", {{"n", 1}, {"t", 1.0}}}});
    const QByteArray before = test::read_all(s.store.file());
    // The store's place is taken by a folder: the save cannot replace it.
    TempDir other;
    OvUsedStore blocked(other.file("ov_used.json"), [&] { return s.now; });
    ASSERT_TRUE(QDir().mkpath(blocked.file()));
    EXPECT_NO_THROW(blocked.save(Json{{"/a.png", {{"n", 1}, {"t", 1.0}}}}));
    EXPECT_EQ(blocked.load(), Json::object());
    EXPECT_EQ(test::read_all(s.store.file()), before);
}

TEST(OvUsedStore, ClockSetBackKeepsTheLaterDaysCountsAndSaysWhyASaveFails)
{
    Store s;
    const Json m{{"/a.png", {{"n", 2}, {"t", 1.0}}}};
    ASSERT_TRUE(s.store.save(m));  // 2024-03-09
    s.now -= 86400;
    OvUsedStore again(s.store.file(), [&] { return s.now; });
    EXPECT_EQ(again.load(), m) << "the later day's uses count";
    Json more = m;
    more["/b.png"] = Json{{"n", 1}, {"t", 2.0}};
    ASSERT_TRUE(again.save(more));
    EXPECT_EQ((*load_json_file(s.store.file()))["_date"], "2024-03-09");

    const ScopedSaveFault full(s.store.file());
    QString why;
    int err = 0;
    EXPECT_FALSE(again.save(Json{{"/c.png", {{"n", 1}, {"t", 3.0}}}}, &why, &err));
    EXPECT_EQ(err, 28);
    EXPECT_FALSE(why.isEmpty());
}

// The clock set back a year: today's overlay counts start from nothing, and
// the real day's wait beside the file until the clock reads that day again.
TEST(OvUsedStore, ClockSetBackFurtherKeepsTheRealDaysCountsForIt)
{
    Store s;
    const Json real{{"/a.png", {{"n", 2}, {"t", 1.0}}}};
    ASSERT_TRUE(s.store.save(real));  // 2024-03-09
    const double real_now = s.now;
    s.now -= 365 * 86400.0;
    OvUsedStore wrong(s.store.file(), [&] { return s.now; });
    EXPECT_EQ(wrong.load(), Json::object());
    ASSERT_TRUE(wrong.save(Json{{"/b.png", {{"n", 1}, {"t", 2.0}}}}));
    EXPECT_EQ((*load_json_file(s.store.file()))["_date"], "2023-03-10");
    EXPECT_TRUE(QFileInfo::exists(s.dir.file("ov_used_kept_2024-03-09.json")));

    s.now = real_now;
    OvUsedStore right(s.store.file(), [&] { return s.now; });
    EXPECT_EQ(right.load(), real);
    Json more = real;
    more["/c.png"] = Json{{"n", 1}, {"t", 3.0}};
    ASSERT_TRUE(right.save(more));
    const Json saved = *load_json_file(s.store.file());
    EXPECT_EQ(saved["_date"], "2024-03-09");
    EXPECT_EQ(saved["/a.png"]["n"], 2);
    EXPECT_FALSE(saved.contains("/b.png"));
    EXPECT_FALSE(QFileInfo::exists(s.dir.file("ov_used_kept_2024-03-09.json")));
}

// A pipe where the real day's counts would wait is left as it stands.
TEST(OvUsedStore, APipeWhereTheKeptCountsGoIsLeftAlone)
{
    Store s;
    ASSERT_TRUE(s.store.save(Json{{"/a.png", {{"n", 2}, {"t", 1.0}}}}));  // 2024-03-09
    const QString kept = s.dir.file("ov_used_kept_2024-03-09.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(kept).constData(), 0600), 0);
    const double real_now = s.now;
    s.now -= 365 * 86400.0;
    OvUsedStore wrong(s.store.file(), [&] { return s.now; });
    EXPECT_EQ(wrong.load(), Json::object());
    ASSERT_TRUE(wrong.save(Json{{"/b.png", {{"n", 1}, {"t", 2.0}}}}));
    EXPECT_EQ(platform::kind_at(kept), platform::FileKind::fifo);

    s.now = real_now;
    OvUsedStore right(s.store.file(), [&] { return s.now; });
    ASSERT_TRUE(right.save(Json{{"/c.png", {{"n", 1}, {"t", 3.0}}}}));
    EXPECT_EQ(platform::kind_at(kept), platform::FileKind::fifo);
}

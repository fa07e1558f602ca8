// Today's overlay use counts on disk: ov_used.json with its "_date".

#include "common/atomic_file.h"
#include "common/json.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "support/temp_dirs.h"

#include <QDate>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ScopedBaseDir;

namespace {

const QDate kDay(2024, 3, 9);

void write_raw(const QByteArray& text)
{
    QFile f(OV_USED_FILE());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

}  // namespace

TEST(OvUsedStore, SaveAndLoadToday)
{
    ScopedBaseDir base;
    EXPECT_EQ(load_ov_used(kDay), Json::object());  // no file yet

    Json m = Json::object();
    m["/ov/贴纸/a.png"] = Json{{"n", 2}, {"t", 1710000000.25}};
    m["/ov/b.png"] = Json{{"n", 1}, {"t", 1710000001.5}};
    save_ov_used(m, kDay);
    EXPECT_EQ(test::read_all(OV_USED_FILE()),
              "{\n \"/ov/贴纸/a.png\": {\n  \"n\": 2,\n  \"t\": 1710000000.25\n },\n"
              " \"/ov/b.png\": {\n  \"n\": 1,\n  \"t\": 1710000001.5\n },\n \"_date\": \"2024-03-09\"\n}");
    EXPECT_FALSE(m.contains("_date"));  // the caller's map is not touched

    Json back = load_ov_used(kDay);
    EXPECT_EQ(back, m);
    // Each call hands out its own copy.
    back["/ov/b.png"]["n"] = 99;
    EXPECT_EQ(load_ov_used(kDay), m);
    // Another day: nothing counts.
    EXPECT_EQ(load_ov_used(kDay.addDays(1)), Json::object());

    save_ov_used(nullptr, kDay);
    EXPECT_EQ(load_ov_used(kDay), Json::object());
    EXPECT_EQ(*load_json_file(OV_USED_FILE()), (Json{{"_date", "2024-03-09"}}));
}

TEST(OvUsedStore, StoredFormsAndBadFiles)
{
    ScopedBaseDir base;
    write_raw(R"({"_date": "2024-03-09", "/a.png": 3, "/b.png": {"n": 2.0}, "/c.png": {"t": 5.5},
                  "/d.png": "junk", "/e.png": {"n": "x"}})");
    EXPECT_EQ(load_ov_used(kDay),
              (Json{{"/a.png", {{"n", 3}, {"t", 0}}}, {"/b.png", {{"n", 2}, {"t", 0}}}, {"/c.png", {{"n", 0}, {"t", 5.5}}}}));

    // A changed file is read again.
    write_raw(R"({"_date": "2024-03-09", "/z.png": 1})");
    EXPECT_EQ(load_ov_used(kDay), (Json{{"/z.png", {{"n", 1}, {"t", 0}}}}));

    for (const QByteArray& bad : {QByteArray("{\"/a.png\": 1}"), QByteArray("not json"), QByteArray("[1, 2]"),
                                  QByteArray("{\"_date\": 20240309, \"/a.png\": 1}")}) {
        write_raw(bad);
        EXPECT_EQ(load_ov_used(kDay), Json::object()) << bad.toStdString();
    }
}

TEST(OvUsedStore, FailedSaveIsSwallowed)
{
    ScopedBaseDir base;
    // The store's place is taken by a folder: the save cannot replace it.
    ASSERT_TRUE(QDir().mkpath(OV_USED_FILE()));
    EXPECT_NO_THROW(save_ov_used(Json{{"/a.png", {{"n", 1}, {"t", 1.0}}}}, kDay));
    EXPECT_EQ(load_ov_used(kDay), Json::object());
}

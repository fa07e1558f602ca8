// Overlay folders, their item counts and the picks capped per file and day.

#include "overlay_test_media.h"

#include "engine/core/random.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/overlays.h"

#include <QSet>

#include <thread>

using namespace ovx;
using namespace ovx::core;
using namespace ovx::dedup;
using ovx::test::TempDir;

namespace {

// a.png, b.png, c.png in a fresh folder.
struct AbcFolder {
    TempDir t;
    QString d;
    AbcFolder() : d(t.path())
    {
        for (const char* n : {"a.png", "b.png", "c.png"})
            test::touch(t.file(n));
    }
    QString f(const char* n) const { return d + "/" + n; }
};

}  // namespace

TEST(OverlayFiles, ListsOverlayFilesOnly)
{
    TempDir t;
    for (const char* n : {"CLIP.MP4", "Logo.PNG", ".hidden.png", "clip.mkv", "a.tiff", "notes.txt", "x.webm"})
        test::touch(t.file(n));
    QDir().mkpath(t.file("folder.png"));  // a sub-folder so named is no overlay file
    QStringList got = _ov_files(t.path());
    got.sort();
    QStringList want{t.file(".hidden.png"), t.file("CLIP.MP4"), t.file("Logo.PNG"), t.file("x.webm")};
    want.sort();
    EXPECT_EQ(got, want);
    EXPECT_EQ(count_ov_items(t.path()), 4);
    EXPECT_TRUE(_ov_files(t.file("missing")).isEmpty());
    EXPECT_TRUE(_ov_files(t.file("x.webm")).isEmpty());
    // The folder text is kept as written; a separator is added only when missing.
    EXPECT_EQ(_ov_files(t.path() + "/").size(), 4);
    EXPECT_TRUE(_ov_files(t.path() + "/").contains(t.path() + "/x.webm"));
}

TEST(OverlayFiles, ItemCounts)
{
    TempDir t;
    test::touch(t.file("one/a.png"));
    test::touch(t.file("seq/a_001.png"));
    test::touch(t.file("seq/a_002.png"));
    test::touch(t.file("seq/clip.mp4"));
    test::touch(t.file("text/a.txt"));
    QDir().mkpath(t.file("empty"));
    test::touch(t.file("doc.txt"));
    struct C {
        QString d;
        int want;
    };
    for (const C& c : std::vector<C>{{"", 0},
                                     {t.file("missing"), 0},
                                     {t.file("doc.txt"), 1},  // any file counts as one
                                     {t.file("one"), 1},
                                     {t.file("seq"), 1},      // a sequence is one item
                                     {t.file("text"), 0},
                                     {t.file("empty"), 0}})
        EXPECT_EQ(count_ov_items(c.d), c.want) << c.d.toStdString();
}

TEST(OverlayPick, UncappedPicksCountNothing)
{
    AbcFolder a;
    ov_take_dirty();
    Json used = Json::object();
    QSet<QString> seen;
    for (int i = 0; i < 60; ++i) {
        seen << _pick_ov_img(a.d, 0, nullptr, &used).value();
        seen << _pick_ov_img(a.d, -1, nullptr, &used).value();
        seen << _pick_ov_img(a.d, 2, nullptr, nullptr).value();
    }
    EXPECT_EQ(seen, (QSet<QString>{a.f("a.png"), a.f("b.png"), a.f("c.png")}));
    EXPECT_TRUE(used.empty());
    EXPECT_FALSE(ov_take_dirty());
}

TEST(OverlayPick, CapOneCyclesThroughTheFolder)
{
    AbcFolder a;
    ov_take_dirty();
    Json used = Json::object();
    used["/elsewhere/x.png"] = 5;  // other folders' entries stay
    QSet<QString> first;
    for (int i = 0; i < 3; ++i)
        first << _pick_ov_img(a.d, 1, nullptr, &used).value();
    EXPECT_EQ(first.size(), 3);
    for (const char* n : {"a.png", "b.png", "c.png"}) {
        EXPECT_EQ(used[u8(a.f(n))]["n"], 1);
        EXPECT_TRUE(used[u8(a.f(n))]["t"].is_number_float());
    }
    EXPECT_TRUE(ov_take_dirty());
    EXPECT_FALSE(ov_take_dirty());

    // All at the cap: the folder starts over and the pick is counted 1.
    const QString fourth = _pick_ov_img(a.d, 1, nullptr, &used).value();
    EXPECT_EQ(used.size(), 2u);
    EXPECT_EQ(used[u8(fourth)]["n"], 1);
    EXPECT_EQ(used["/elsewhere/x.png"], 5);
    EXPECT_TRUE(ov_take_dirty());
}

TEST(OverlayPick, StoredCountsAndCaps)
{
    AbcFolder a;
    Json used = Json::object();
    used[u8(a.f("a.png"))] = 2;                                  // bare number: count 2
    used[u8(a.f("b.png"))] = Json{{"n", 3}, {"t", 1.0}};         // at the cap of 3
    used[u8(a.f("c.png"))] = Json{{"n", 7}, {"t", 1.0}};         // above it
    EXPECT_EQ(_pick_ov_img(a.d, 3, nullptr, &used), a.f("a.png"));
    EXPECT_EQ(used[u8(a.f("a.png"))]["n"], 3);
    EXPECT_TRUE(used[u8(a.f("a.png"))].contains("t"));
    // Now every file is at or above the cap: cleared, one counted 1.
    const QString p = _pick_ov_img(a.d, 3, nullptr, &used).value();
    EXPECT_EQ(used.size(), 1u);
    EXPECT_EQ(used[u8(p)]["n"], 1);
}

TEST(OverlayPick, UseCountOfEntries)
{
    struct C {
        Json v;
        long long want;
    };
    for (const C& c : std::vector<C>{{Json{{"n", 4}, {"t", 1}}, 4},
                                     {Json::object(), 0},
                                     {Json{{"n", nullptr}}, 0},
                                     {Json{{"n", ""}}, 0},
                                     {Json{{"n", 2.9}}, 2},
                                     {Json{{"n", "3"}}, 3},
                                     {Json(5), 5},
                                     {Json(nullptr), 0},
                                     {Json(false), 0}})
        EXPECT_EQ(_ov_n(c.v), c.want) << c.v.dump();
    EXPECT_THROW(_ov_n(Json{{"n", "many"}}), VariationError);

    // A count that is no number fails the pick and leaves the map as it was.
    AbcFolder a;
    Json used = Json::object();
    used[u8(a.f("b.png"))] = Json{{"n", "many"}};
    const Json before = used;
    EXPECT_THROW(_pick_ov_img(a.d, 2, nullptr, &used), VariationError);
    EXPECT_EQ(used, before);
    // The lock was released.
    ASSERT_TRUE(ov_lock().try_lock());
    ov_lock().unlock();
}

TEST(OverlayPick, FilesAndSequencesAreNeverCounted)
{
    TempDir t;
    test::touch(t.file("single.gif"));
    test::touch(t.file("seq/a_001.png"));
    test::touch(t.file("seq/a_002.png"));
    test::touch(t.file("seq/clip.mp4"));
    test::touch(t.file("lone/only.png"));
    QDir().mkpath(t.file("empty"));
    test::touch(t.file("text/readme.txt"));
    Json used = Json::object();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(_pick_ov_img(t.file("single.gif"), 1, nullptr, &used), t.file("single.gif"));
        EXPECT_EQ(_pick_ov_img(t.file("seq"), 1, nullptr, &used), t.file("seq"));
    }
    EXPECT_TRUE(used.empty());
    // One picture only is no sequence: it is picked and counted.
    EXPECT_EQ(_pick_ov_img(t.file("lone"), 3, nullptr, &used), t.file("lone/only.png"));
    EXPECT_EQ(used[u8(t.file("lone/only.png"))]["n"], 1);
    for (const QString& d : {t.file("empty"), t.file("text"), t.file("missing"), QString()}) {
        EXPECT_EQ(_pick_ov_img(d, 2, nullptr, &used), std::nullopt) << d.toStdString();
        EXPECT_EQ(_pick_img(d), std::nullopt) << d.toStdString();
    }
}

TEST(OverlayPick, NeverPicksASubFolder)
{
    TempDir t;
    test::touch(t.file("real.png"));
    QDir().mkpath(t.file("trap.png"));
    QDir().mkpath(t.file("trap.mp4"));
    Json used = Json::object();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(_pick_img(t.path()), t.file("real.png"));
        EXPECT_EQ(_pick_ov_img(t.path(), 1, nullptr, &used), t.file("real.png"));
    }
}

TEST(OverlayPick, DrawsComeFromTheGivenGenerator)
{
    TempDir t;
    for (int i = 0; i < 20; ++i)
        test::touch(t.file(QString("p%1x.png").arg(i)));
    auto run = [&](std::uint64_t seed) {
        Rng rng(seed);
        QStringList out;
        Json used = Json::object();
        for (int i = 0; i < 10; ++i)
            out << _pick_ov_img(t.path(), 2, &rng, &used).value();
        return out;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}

// Jobs of one batch pick from one shared map at the same time: no pick is
// lost and no file goes over the cap before the folder starts over.
TEST(OverlayPick, ConcurrentCappedPicksShareOneMap)
{
    TempDir t;
    const int files = 7, cap = 3;
    for (int i = 0; i < files; ++i)
        test::touch(t.file(QString("f%1x.png").arg(i)));
    Json used = Json::object();
    std::atomic<int> picks{0};
    std::vector<std::thread> th;
    for (int w = 0; w < 6; ++w)
        th.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {  // 18 picks < files * cap: no clearing
                _pick_ov_img(t.path(), cap, nullptr, &used);
                ++picks;
            }
        });
    for (auto& x : th)
        x.join();
    long long total = 0;
    for (auto& [k, v] : used.items()) {
        EXPECT_LE(v["n"].get<long long>(), cap) << k;
        total += v["n"].get<long long>();
    }
    EXPECT_EQ(total, picks.load());
    EXPECT_EQ(total, 18);
}

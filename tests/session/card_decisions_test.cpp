// The card store's widget-free decisions: whether a card's signature cache
// covers its clips, whether clips replaced elsewhere are a card's, and the two
// scan slots every editor scan shares.
#include "session/card_decisions.h"

#include "common/json.h"
#include "support/stat_clock_fixture.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

using namespace ovx;
using namespace ovx::test;

namespace {

// Signatures of `length` values (today's are 16 long; one of 15 is stored
// before the clip's turn was kept).
Json sig_cache(const std::vector<std::string>& keys, int v = 6, int length = 16)
{
    Json c = {{"_v", v}, {"items", Json::object()}};
    Json sig = Json::array({"h264"});
    while (int(sig.size()) < length)
        sig.push_back(0);
    for (const std::string& k : keys)
        c["items"][k] = sig;
    return c;
}

}  // namespace

// ---- coverage -----------------------------------------------------------------

class Coverage : public StatClockTest {
protected:
    TempDir dir;
    // A clip file of `size` bytes at "<folder>/<name>"; its path.
    std::string clip(const QString& folder, const QString& name, int size)
    {
        return u8(dir.write(folder + QLatin1Char('/') + name, QByteArray(size, 'x')));
    }
};

TEST_F(Coverage, KeysFollowTheClipsFolderAndSize)
{
    const std::string a = clip("镜头A", "1.mp4", 10);
    const std::string b = clip("镜头A", "2.mp4", 20);
    const Json track = {{"name", "片头"}, {"clips", {a, b}}};
    const Json full = sig_cache({"镜头A/1.mp4|10", "镜头A/2.mp4|20"});
    const Json by_name = sig_cache({"片头/1.mp4|10", "片头/2.mp4|20"});

    struct Case {
        const char* name;
        Json tracks;
        Json cache;
        bool covered;  // cache_covered
        bool data_ok;  // data_cache_ok
    };
    const Case cases[] = {
        {"every clip filed", Json::array({track}), full, true, true},
        {"empty items", Json::array({track}), sig_cache({}), false, false},
        {"no clip at all", Json::array({{{"name", "x"}, {"clips", Json::array()}}}), full, false, false},
        {"another version", Json::array({track}), sig_cache({"镜头A/1.mp4|10", "镜头A/2.mp4|20"}, 5), false, true},
        {"filed under the track name", Json::array({track}), by_name, false, false},
        {"a disabled track's clips missing",
         Json::array({track, {{"name", "t2"}, {"enabled", false}, {"clips", {clip("镜头B", "3.mp4", 5)}}}}), full,
         false, false},
        {"an empty entry", Json::array({{{"name", "片头"}, {"clips", {a, "", b}}}}), full, false, true},
        {"a track that is no map", Json::array({track, "t2"}), full, false, false},
        {"a gone clip", Json::array({{{"name", "片头"}, {"clips", {a, b, u8(dir.file("镜头A/9.mp4"))}}}}), full, false,
         false},
        {"no cache", Json::array({track}), nullptr, false, false},
        // Signatures stored before the turn was kept: the clips are read again.
        {"signatures without the turn", Json::array({track}), sig_cache({"镜头A/1.mp4|10", "镜头A/2.mp4|20"}, 6, 15), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache_covered(c.tracks, c.cache), c.covered);
        Json rec = {{"tracks", c.tracks}, {"param_cache", c.cache}};
        EXPECT_EQ(data_cache_ok(rec), c.data_ok);
    }

    // Rewritten with another size: a new key, not covered any more.
    now += 10;
    dir.write("镜头A/2.mp4", QByteArray(21, 'x'));
    EXPECT_FALSE(cache_covered(Json::array({track}), full));
}

TEST_F(Coverage, ABareFileNameTakesTheTrackName)
{
    dir.write("1.mp4", QByteArray(7, 'x'));
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const Json tracks = Json::array({{{"name", "片头"}, {"clips", {"1.mp4"}}}});
    EXPECT_TRUE(cache_covered(tracks, sig_cache({"片头/1.mp4|7"})));
    QDir::setCurrent(cwd);
}

// ---- clips replaced by another hand ------------------------------------------

TEST(CardHoldsAny, ItsClipsAndTheirFolders)
{
    const Json card{{"tracks", Json::array({Json{{"name", "A"}, {"path", "/p/A"}, {"clips", Json::array({"/p/A/a1.mp4"})}},
                                            Json{{"name", "B"}, {"clips", Json::array({"", "/p/B/../B/b1.mp4"})}}})}};
    struct Case {
        const char* label;
        QStringList files;
        bool held;
    } cases[] = {
        {"a clip of its own", {"/x/y.mp4", "/p/A/a1.mp4"}, true},
        {"a clip written another way", {"/p/./B/b1.mp4"}, true},
        {"another clip of a track's folder", {"/p/A/a9.mp4"}, true},
        {"the folder of a clip of a track without a path", {"/p/B/b2.mp4"}, true},
        {"a folder of its product the card does not use", {"/p/C/c1.mp4"}, false},
        {"a name that differs in case only", {"/p/a/a1.mp4"}, false},
        {"none", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card_holds_any(card, c.files), c.held) << c.label;
    EXPECT_FALSE(card_holds_any(Json::object(), {"/p/A/a1.mp4"}));
    EXPECT_FALSE(card_holds_any(Json{{"tracks", "broken"}}, {"/p/A/a1.mp4"}));
    EXPECT_FALSE(card_holds_any(Json{{"tracks", Json::array({1, Json{{"clips", 7}}})}}, {"/p/A/a1.mp4"}));
}

// ---- scan slots --------------------------------------------------------------------

TEST(ScanSlotsTable, TakeWaitReleaseAndStaleReset)
{
    QObject a, b, c, d;
    ScanSlots slots;
    EXPECT_TRUE(slots.acquire(&a, 100));
    EXPECT_TRUE(slots.acquire(&b, 100));
    EXPECT_FALSE(slots.acquire(&c, 100));
    EXPECT_FALSE(slots.acquire(&c, 101));  // not queued twice
    EXPECT_EQ(slots.queue().size(), 1);
    EXPECT_FALSE(slots.acquire(&a, 500));  // full, never released: no stale reset
    EXPECT_EQ(slots.running(), 2);

    {
        auto gone = std::make_unique<QObject>();
        EXPECT_FALSE(slots.acquire(gone.get(), 101));
    }  // the queue now holds c, a, a deleted editor
    EXPECT_FALSE(slots.acquire(&d, 102));
    QList<QPointer<QObject>> start = slots.release(200);
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(start[0].data(), &c);  // the oldest waiting card only
    EXPECT_EQ(slots.running(), 2);
    start = slots.release(201);
    start += slots.release(202);  // a, then the deleted one is passed over for d
    ASSERT_EQ(start.size(), 2);
    EXPECT_EQ(start[0].data(), &a);
    EXPECT_EQ(start[1].data(), &d);

    // Both slots held for more than 60 s after the last release: reset.
    EXPECT_FALSE(slots.acquire(&b, 262));
    EXPECT_TRUE(slots.acquire(&b, 262.5));
    EXPECT_EQ(slots.running(), 1);
    EXPECT_TRUE(slots.queue().isEmpty());

    ScanSlots empty;
    empty.drop();
    EXPECT_TRUE(empty.release(1).isEmpty());
    EXPECT_EQ(empty.running(), 0);
}

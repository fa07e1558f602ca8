// The cards file and the parameter-cache file: their exact texts, which texts
// reach a writer, the writers' order and backups, failed writes, and reading
// both back.
#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/ui_log.h"
#include "engine/mix_engine/tracks/param_cache.h"
#include "session/card_store.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace ovx;
using namespace std::chrono_literals;

namespace {

std::vector<const Json*> refs(const std::vector<Json>& cards)
{
    // Pointers to the caller's records, not copies: a test can edit its cards and take a new
    // snapshot, but must not resize the vector while the old one is in use.
    std::vector<const Json*> out;
    for (const Json& c : cards)
        out.push_back(&c);
    return out;
}

CardSnapshot snap(const std::vector<Json>& cards)
{
    // The second member is the note about a card that could not be read; empty means the snapshot
    // is complete.
    return {refs(cards), {}};
}

// A card record; `cache` none: no "param_cache" key at all.
Json card(const char* product, const char* src, std::optional<Json> cache = std::nullopt)
{
    Json c = Json::object();
    c["uid"] = std::string("u-") + product;
    c["product"] = product;
    c["src_dir"] = src;
    c["tracks"] = Json::array({{{"name", "段1"}, {"clips", Json::array({std::string(src) + "/段1/a.mp4"})}}});
    // Without a cache the key is left out altogether, which is not the same as a key holding null;
    // the tests below use both forms.
    if (cache)
        c["param_cache"] = std::move(*cache);
    return c;
}

Json cache_with(std::initializer_list<std::pair<const char*, long long>> clips)
{
    Json c = {{"_v", 6}, {"items", Json::object()}, {"extra", Json::object()}};
    for (const auto& [k, size] : clips) {
        c["items"][k] = Json::array({"h264", "Main"});
        // The fourth value, index 3, is the clip's size. CardStore::cache_signature() adds these
        // up, and a test below changes just this one to alter the sum.
        c["extra"][k] = Json::array({5000000, true, 1700000000, size, 30.0, 12.5});
    }
    return c;
}

QString text(const QString& path)
{
    return QString::fromUtf8(test::read_all(path));
}

// A store in its own temporary folder with a clock that stands still, so times in file names and
// trouble reports can be compared exactly. `dir` comes before `store` because the paths are built
// from it, and because members are destroyed in reverse order: the folder outlives the store.
// `feed` captures `this`, so a Store must stay where it was made.
struct Store {
    test::TempDir dir;
    CardStore store{CardStorePaths::in_folder(dir.path()),
                    CardStoreClock{[] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); }}};
    int fed = 0;
    std::function<void(const std::vector<const Json*>&)> feed = [this](const std::vector<const Json*>&) { ++fed; };

    SavePass pass(const std::vector<Json>& cards, bool ready = true)
    {
        // Waits for the writers before returning, so a test may look at the files and counters at
        // once. This can't be used while the file lock is held, as the writers could not finish.
        SavePass p = store.save_pass(snap(cards), ready, feed);
        EXPECT_TRUE(store.wait_writers(5s));
        return p;
    }
    QString cards() const { return text(store.paths().cards_file); }
    QString caches() const { return text(store.paths().cache_file); }
};

}  // namespace

TEST(CardStoreTexts, GoldenForms)
{
    Json a = Json::object();
    a["uid"] = "a1";
    a["product"] = "春季 \"新品\"";
    a["collapsed"] = true;
    a["src_dir"] = "/素材/春季";
    a["arrange"] = Json::array({1});
    a["count"] = 3;
    a["bitrate"] = 2.5;
    a["tracks"] = Json::array({{{"name", "片头"}, {"tid", "t1"}, {"clips", Json::array({"/素材/春季/片头/1.mp4"})}}});
    // Four kinds of cache in one list: no key (a), a filled cache (b), an empty map (c) and null
    // (d). Only b and c, at positions 1 and 2, get an entry in the cache text.
    Json b = {{"uid", "b2"}, {"product", "B"}, {"src_dir", "/b"}, {"param_cache", {{"_v", 6}, {"items", {{"k|1", {1}}}}}}};
    Json c = {{"uid", "c3"}, {"product", "C"}, {"param_cache", Json::object()}};
    Json d = {{"uid", "d4"}, {"product", "D"}, {"src_dir", nullptr}, {"param_cache", nullptr}};
    const std::vector<Json> cards{a, b, c, d};

    // "collapsed", "arrange" and the cache are left out here, while a src_dir of null is written
    // as null and a missing one stays missing.
    EXPECT_EQ(CardStore::cards_text(refs(cards)),
              R"([{"uid":"a1","product":"春季 \"新品\"","src_dir":"/素材/春季","count":3,"bitrate":2.5,)"
              R"("tracks":[{"name":"片头","tid":"t1","clips":["/素材/春季/片头/1.mp4"]}]},)"
              R"({"uid":"b2","product":"B","src_dir":"/b"},{"uid":"c3","product":"C"},)"
              R"({"uid":"d4","product":"D","src_dir":null}])");
    // Only cards with a cache, keyed by position; an empty cache is a member
    // too; src is "" without a folder.
    EXPECT_EQ(CardStore::cache_text(refs(cards)),
              R"({"1":{"src":"/b","cache":{"_v":6,"items":{"k|1":[1]}}},"2":{"src":"","cache":{}}})");
    EXPECT_TRUE(a.contains("collapsed") && a.contains("arrange"));  // the live record keeps them

    // With no cards the two files are still valid JSON, each of its own kind: a list and a map.
    EXPECT_EQ(CardStore::cards_text({}), "[]");
    EXPECT_EQ(CardStore::cache_text({}), "{}");
}

TEST(CardStoreTexts, SameTextsAsTheSplitOfTheCards)
{
    // The store writes both texts straight from the records; they must be what
    // splitting the list and dumping the two parts gives.
    std::vector<Json> cards;
    // Twelve cards mix the forms of src_dir with the forms of the cache. Card 0 has "" and a
    // cache, card 3 null for both, card 9 a null src_dir and no cache key, and card 4 a real path
    // and a cache.
    for (int i = 0; i < 12; ++i) {
        Json c = {{"uid", "u" + std::to_string(i)}, {"product", "产品" + std::to_string(i)},
                  {"src_dir", i % 3 ? Json("/src/" + std::to_string(i)) : Json(i % 2 ? Json() : Json(""))},
                  {"count", i * 1.5},
                  {"groups", Json::array({"组A"})}};
        if (i % 4 != 1)
            c["param_cache"] = i % 4 == 3 ? Json() : cache_with({{"t/a.mp4|1", 10 * i}});
        cards.push_back(std::move(c));
    }
    Json list = Json::array();
    for (const Json& c : cards)
        list.push_back(c);
    // The slower way, by way of a split copy of the list, serves as the yardstick for the direct
    // writers.
    const auto [core, caches] = mix::split_param_cache(list);
    EXPECT_EQ(CardStore::cards_text(refs(cards)), json_dump(core, JsonStyle::compact()));
    EXPECT_EQ(CardStore::cache_text(refs(cards)), json_dump(caches, JsonStyle::compact()));
}

TEST(CardStoreTexts, CacheSignatureCountsEntriesAndSizes)
{
    // One sound entry of size 5, then two malformed ones: a text where the size should be, and an
    // array too short to have a size.
    Json bad_extra = cache_with({{"t/a.mp4|5", 5}});
    bad_extra["extra"]["t/b.mp4|x"] = Json::array({1, true, 2, "many"});
    bad_extra["extra"]["t/c.mp4|x"] = Json::array({1});
    const std::vector<Json> cards{
        {{"param_cache", cache_with({{"t/a.mp4|100", 100}, {"t/b.mp4|200", 200}})}},
        {{"param_cache", nullptr}},
        {{"param_cache", Json::array({1, 2})}},
        {{"param_cache", bad_extra}},
        {{"product", "no cache"}},
    };
    const CacheSig sig = CardStore::cache_signature(refs(cards));
    // The first card has 2 items and 2 extras, the malformed one 1 item and 3 extras. Null, a list
    // and a missing cache count as nothing.
    EXPECT_EQ(sig.entries, 4 + 1 + 3);
    // Sizes 100 + 200 from the first card and 5 from the sound entry. The malformed entries are
    // counted above but add no bytes.
    EXPECT_EQ(sig.bytes, 300 + 5);
}

TEST(CardStoreSave, WritesOnlyWhatChanged)
{
    Store s;
    std::vector<Json> cards{card("A", "/a", cache_with({{"t/a.mp4|1", 1}})), card("B", "/b")};

    // Identical files on disk do not matter: the first pass of a run writes both.
    s.dir.write("halvane_cards.json", CardStore::cards_text(refs(cards)).c_str());
    s.dir.write("param_cache.json", CardStore::cache_text(refs(cards)).c_str());
    SavePass p = s.pass(cards);
    // `fed` goes with the cache's signature, and the first pass has no earlier one to compare
    // with.
    EXPECT_TRUE(p.cards_handed && p.cache_handed && p.fed);
    EXPECT_EQ(s.store.writes_done(), 2);

    p = s.pass(cards);  // nothing changed: no writer at all
    EXPECT_FALSE(p.cards_handed || p.cache_handed || p.fed);
    EXPECT_EQ(s.store.writes_done(), 2);

    cards[1]["product"] = "B2";  // settings only: the caches stay
    p = s.pass(cards);
    EXPECT_TRUE(p.cards_handed);
    EXPECT_FALSE(p.cache_handed || p.fed);
    EXPECT_TRUE(s.cards().contains("B2"));

    // A cache change of the same size and entry count rewrites the cache file
    // but does not feed the normalisation again.
    cards[0]["param_cache"]["items"]["t/a.mp4|1"] = Json::array({"hevc"});
    // The cache text differs, but the signature holds only the number of entries and the sum of
    // sizes, and neither moved.
    p = s.pass(cards);
    EXPECT_TRUE(p.cache_handed);
    EXPECT_FALSE(p.cards_handed || p.fed);
    // Size 1 becomes 2: the number of entries stays and the sum changes, which is enough to feed
    // again.
    cards[0]["param_cache"]["extra"]["t/a.mp4|1"][3] = 2;
    EXPECT_TRUE(s.pass(cards).fed);
    // One call from the first pass and one from the changed size; the passes in between made none.
    EXPECT_EQ(s.fed, 2);
}

TEST(CardStoreSave, SwapsRewriteByPosition)
{
    Store s;
    std::vector<Json> cards{card("A", "/a", cache_with({{"t/a.mp4|1", 1}})), card("B", "/b", cache_with({{"t/b.mp4|2", 2}}))};
    s.pass(cards);
    // Cache entries are keyed by position, so swapping two cards changes both texts. The signature
    // is a sum and doesn't depend on the order.
    std::swap(cards[0], cards[1]);
    SavePass p = s.pass(cards);
    EXPECT_TRUE(p.cards_handed && p.cache_handed);
    EXPECT_FALSE(p.fed);  // the same caches, only elsewhere

    // Two copies of one folder with equal caches: only the cards file changes.
    std::vector<Json> twins{card("A", "/same", cache_with({{"t/a.mp4|1", 1}})), card("A2", "/same", cache_with({{"t/a.mp4|1", 1}}))};
    s.pass(twins);
    // With the same folder and equal caches, positions 0 and 1 hold the same entry before and
    // after the swap, so the cache text is identical.
    std::swap(twins[0], twins[1]);
    p = s.pass(twins);
    EXPECT_TRUE(p.cards_handed);
    EXPECT_FALSE(p.cache_handed);
}

TEST(CardStoreSave, EmptyListOnlyOnceLoaded)
{
    Store s;
    // Until loading has ended, an empty list may only mean that the cards aren't there yet;
    // writing it would replace a full file with "[]".
    EXPECT_FALSE(s.pass({}, false).ran);
    EXPECT_FALSE(QFileInfo::exists(s.store.paths().cards_file));
    // Once loaded, an empty list is a real state, with the cards deleted, and has to reach both
    // files.
    SavePass p = s.pass({}, true);
    EXPECT_TRUE(p.cards_handed && p.cache_handed);
    EXPECT_EQ(s.cards(), "[]");
    EXPECT_EQ(s.caches(), "{}");
}

TEST(CardStoreSave, BackupHoldsThePreviousTextWithItsTimes)
{
    Store s;
    std::vector<Json> cards{card("A", "/a")};
    s.pass(cards);
    // The first write finds no earlier file, so there is nothing to keep.
    EXPECT_FALSE(QFileInfo::exists(s.store.paths().cards_file + ".bak"));
    const QString first = s.cards();
    // A time far in the past can't be mistaken for the moment of the next write, so the check
    // below shows that the backup took over the old file's time.
    ASSERT_TRUE(test::set_mtime(s.store.paths().cards_file, 1600000000.0));

    cards[0]["product"] = "A2";
    s.pass(cards);
    const QString bak = s.store.paths().cards_file + ".bak";
    EXPECT_EQ(text(bak), first);
    EXPECT_EQ(QFileInfo(bak).lastModified().toSecsSinceEpoch(), 1600000000);
    // The temporary file used for the write must not stay behind.
    EXPECT_FALSE(QFileInfo::exists(s.dir.file(".cards_tmp.json")));
}

TEST(CardStoreSave, OnlyTheNewestQueuedOrderOfAFileWrites)
{
    Store s;
    std::vector<Json> cards{card("A", "/a", cache_with({{"t/a.mp4|1", 1}}))};
    s.pass(cards);
    ASSERT_EQ(s.store.writes_done(), 2);
    {
        // While this lock is held no writer gets on, so the orders pile up. It is released at the
        // end of the block, before the wait.
        auto held = s.store.hold_file_lock();  // an earlier write still holds the lock
        cards[0]["product"] = "v1";
        // save_pass() is called directly because Store::pass() would wait for writers that can't
        // finish here.
        s.store.save_pass(snap(cards), true, s.feed);
        cards[0]["product"] = "v2";
        cards[0]["param_cache"]["items"]["t/a.mp4|1"] = Json::array({"x"});  // a cache order in between
        s.store.save_pass(snap(cards), true, s.feed);
        cards[0]["product"] = "v3";
        s.store.save_pass(snap(cards), true, s.feed);
        EXPECT_EQ(s.store.writers_running(), 4);  // 3 for the cards file, 1 for the caches
    }
    ASSERT_TRUE(s.store.wait_writers(5s));
    // The orders for "v1" and "v2" were overtaken by "v3". The cache order came in between but is
    // not skipped, as the newest is judged for each file separately.
    EXPECT_EQ(s.store.writes_skipped(), 2);
    // Two from the first pass, then "v3" and the caches.
    EXPECT_EQ(s.store.writes_done(), 4);
    EXPECT_TRUE(s.cards().contains("\"v3\""));
    EXPECT_TRUE(s.caches().contains("[\"x\"]"));
}

TEST(CardStoreSave, AFailedWriteIsWrittenAgainByTheNextPass)
{
    test::ScopedBaseDir base;  // the warning goes to this UI log
    Store s;
    // Atomic because the listener may be called from a writer's thread while the test reads the
    // count.
    std::atomic<int> heard{0};
    s.store.listen_trouble(&s, [&] { ++heard; });
    std::vector<Json> cards{card("A", "/a")};
    EXPECT_FALSE(s.store.save_trouble());
    // Every replacement fails, as on a full disk.
    std::optional<ScopedSaveFault> full_cards(std::in_place, s.store.paths().cards_file);
    std::optional<ScopedSaveFault> full_cache(std::in_place, s.store.paths().cache_file);
    s.pass(cards);
    EXPECT_EQ(s.store.writes_done(), 0);
    EXPECT_TRUE(s.store.write_failed());
    EXPECT_FALSE(QFileInfo::exists(s.store.paths().cards_file));
    EXPECT_TRUE(text(UI_LOG_FILE()).contains("[WARN] 保存卡片 | halvane_cards.json 写入失败（下次保存重写）：[Errno 28]"));
    // Which files are behind, why and since when.
    SaveTrouble t = s.store.save_trouble();
    ASSERT_TRUE(t.cards && t.cache);
    EXPECT_EQ(t.cards->path, s.store.paths().cards_file);
    // ENOSPC on Linux, the same number as in the log line above.
    EXPECT_EQ(t.cards->err, 28);
    EXPECT_EQ(t.cards->since, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    EXPECT_EQ(heard.load(), 2);  // a spell began for each file

    // A text counts as saved only after its write succeeded, so unchanged cards are handed over
    // again. Otherwise the file would stay behind until someone edited a card.
    SavePass p = s.pass(cards);  // same texts, still failing: tried again
    EXPECT_TRUE(p.cards_handed && p.cache_handed);
    // The same spell: neither logged again nor heard of again.
    EXPECT_EQ(text(UI_LOG_FILE()).count("halvane_cards.json 写入失败"), 1);
    EXPECT_EQ(heard.load(), 2);
    EXPECT_TRUE(s.store.save_trouble().cards);

    full_cards.reset();
    full_cache.reset();
    p = s.pass(cards);
    EXPECT_TRUE(p.cards_handed);
    EXPECT_FALSE(s.store.write_failed());
    EXPECT_FALSE(s.store.save_trouble());
    // The two spells' beginnings plus one ending for each file.
    EXPECT_EQ(heard.load(), 4);
    EXPECT_TRUE(text(UI_LOG_FILE()).contains("[保存卡片] halvane_cards.json 又写进去了"));
    EXPECT_TRUE(s.cards().contains("\"A\""));
    EXPECT_FALSE(s.pass(cards).cards_handed);  // and then it is remembered again

    // Dropped by its owner only; never heard of after.
    s.store.drop_trouble_listener(&heard);
    s.store.drop_trouble_listener(&s);
    full_cards.emplace(s.store.paths().cards_file);
    std::vector<Json> changed{card("B", "/b")};
    s.pass(changed);
    // The trouble itself is still recorded; only the call to the listener is gone.
    EXPECT_TRUE(s.store.save_trouble().cards);
    EXPECT_EQ(heard.load(), 4);
}

TEST(CardStoreSave, AnUnreadableCardWritesNoFile)
{
    test::ScopedBaseDir base;
    Store s;
    std::vector<Json> cards{card("A", "/a"), card("B", "/b")};
    s.pass(cards);
    const QString before = s.cards();
    // The list has lost card B because it could not be read, not because it was deleted. Writing
    // it would remove B from the file.
    std::vector<Json> only_a{cards[0]};
    SavePass p = s.store.save_pass({refs(only_a), QStringLiteral("「B」：读不出")}, true, s.feed);
    // The pass did run and log its warning; `ran` therefore doesn't mean that anything was handed
    // to a writer.
    EXPECT_TRUE(p.ran);
    EXPECT_FALSE(p.cards_handed || p.cache_handed);
    ASSERT_TRUE(s.store.wait_writers(5s));
    EXPECT_EQ(s.cards(), before);
    EXPECT_TRUE(text(UI_LOG_FILE()).contains("[WARN] 保存卡片 | 本次不写卡片文件：「B」：读不出"));
    EXPECT_FALSE(s.pass(cards).cards_handed);  // the memo was left alone
}

TEST(CardStoreLoad, WhatReadingGives)
{
    struct Case {
        const char* name;
        const char* cards;   // nullptr: no file
        const char* caches;  // nullptr: no file
        LoadedCards::Status status;
        const char* want;    // the records as compact text
        const char* error;   // start of cache_error ("" none)
        bool aside = false;  // the cards file was copied aside
    };
    // Cache keys are positions in the file as it stands: in [1, {...}, "x"] the map is at "1", so
    // caches are matched before the non-maps are dropped. An entry is used only if its src equals
    // the card's src_dir: "/x" against "/a" leaves the card its own cache, "/b" fits and is taken.
    // One malformed entry makes the whole cache file count for nothing, sound entries included.
    const Case cases[] = {
        {"no cards file", nullptr, "{}", LoadedCards::Status::missing, "[]", ""},
        {"not an array", R"({"cards":[{"uid":"a"}]})", nullptr, LoadedCards::Status::unreadable, "[]", "", true},
        {"non-maps left out", R"([1,{"uid":"a"},"x"])", R"({"1":{"src":"","cache":{"k":1}}})",
         LoadedCards::Status::ok, R"([{"uid":"a","param_cache":{"k":1}}])", "", true},
        {"src must match", R"([{"uid":"a","src_dir":"/a","param_cache":{"own":1}},{"uid":"b","src_dir":"/b"}])",
         R"({"0":{"src":"/x","cache":{"k":1}},"1":{"src":"/b","cache":{"k":2}}})", LoadedCards::Status::ok,
         R"([{"uid":"a","src_dir":"/a","param_cache":{"own":1}},{"uid":"b","src_dir":"/b","param_cache":{"k":2}}])", ""},
        {"empty cache value", R"([{"uid":"a"}])", "null", LoadedCards::Status::ok, R"([{"uid":"a"}])", ""},
        {"cache file a list", R"([{"uid":"a","param_cache":{"own":1}}])", "[1]", LoadedCards::Status::ok,
         R"([{"uid":"a","param_cache":{"own":1}}])", "ValueError('"},
        {"a bad entry moves nothing", R"([{"uid":"a","src_dir":"/a"},{"uid":"b"}])",
         R"({"0":{"src":"/a","cache":{"k":1}},"1":[2]})", LoadedCards::Status::ok,
         R"([{"uid":"a","src_dir":"/a"},{"uid":"b"}])", "ValueError('"},
        {"cache file no JSON", R"([{"uid":"a"}])", "{oops", LoadedCards::Status::ok, R"([{"uid":"a"}])", "ParseError('"},
        {"double kept on disk", R"([{"dedup_mode":"double"}])", nullptr, LoadedCards::Status::ok,
         R"([{"dedup_mode":"double"}])", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and store for each row, so no file or remembered text carries over.
        Store s;
        if (c.cards)
            s.dir.write("halvane_cards.json", c.cards);
        if (c.caches)
            s.dir.write("param_cache.json", c.caches);
        const LoadedCards r = s.store.read_cards();
        EXPECT_EQ(r.status, c.status);
        // Rows without one of the files, or with a cache error, have no merge to compare with; the
        // fixed text below still covers them.
        if (c.cards && c.caches && !*c.error) {
            // The reader moves the caches; what it gives is the track
            // functions' merge of the two files.
            const Json cards = Json::parse(c.cards);
            EXPECT_EQ(r.cards, mix::merge_param_cache(cards.is_array() ? cards : Json::array(), Json::parse(c.caches)));
        }
        EXPECT_EQ(json_dump(r.cards, JsonStyle::compact()), c.want);
        if (*c.error)
            EXPECT_TRUE(r.cache_error.startsWith(QString::fromUtf8(c.error))) << r.cache_error.toStdString();
        else
            EXPECT_TRUE(r.cache_error.isEmpty()) << r.cache_error.toStdString();
        if (c.aside)
            EXPECT_EQ(text(r.set_aside), QString::fromUtf8(c.cards));
        else
            EXPECT_TRUE(r.set_aside.isEmpty());
    }
}

TEST(CardStoreLoad, AnUnreadableCardsFileIsCopiedAside)
{
    Store s;
    s.dir.write("halvane_cards.json", "[{\"uid\":");
    const LoadedCards r = s.store.read_cards();
    EXPECT_EQ(r.status, LoadedCards::Status::unreadable);
    EXPECT_TRUE(r.cards.empty());
    // The suffix is the store's clock, fixed at 2024-05-06 07:08:09, so the name can be predicted.
    EXPECT_EQ(r.set_aside, s.dir.file("halvane_cards.json.unreadable-20240506-070809"));
    EXPECT_EQ(text(r.set_aside), "[{\"uid\":");
    EXPECT_EQ(text(s.store.paths().cards_file), "[{\"uid\":");  // the file itself stays
}

TEST(CardStoreLoad, ACardsFileOfTheWrongKindIsKeptAndReplacedOnlyByCards)
{
    test::ScopedBaseDir base;
    Store s;
    // Valid JSON, but a map around the list instead of the list itself. It must be treated like a
    // damaged file and not as an empty one.
    const QByteArray wrong = R"({"cards":[{"uid":"a1","product":"A"},{"uid":"b2","product":"B"}]})";
    s.dir.write("halvane_cards.json", wrong);
    const LoadedCards r = s.store.read_cards();
    EXPECT_EQ(r.status, LoadedCards::Status::unreadable);
    EXPECT_TRUE(s.store.load_trouble());
    EXPECT_EQ(test::read_all(r.set_aside), wrong);
    EXPECT_TRUE(text(UI_LOG_FILE()).contains(r.set_aside));
    // No empty list before loading ended; the first real card replaces it.
    EXPECT_FALSE(s.pass({}, false).ran);
    s.pass({card("C", "/c")});
    EXPECT_TRUE(s.cards().contains("\"C\""));
    // The first real save replaced the original, so this copy is now what still holds the two old
    // cards.
    EXPECT_EQ(test::read_all(r.set_aside), wrong);
}

TEST(CardStoreLoad, ACardsFileThatCannotBeReadIsNeverReplaced)
{
    test::ScopedBaseDir base;
    Store s;
    // A folder can't be read as a file even by root, whom mode bits would not stop.
    ASSERT_TRUE(QDir().mkpath(s.store.paths().cards_file + "/inside"));  // a folder in its place
    const LoadedCards r = s.store.read_cards();
    EXPECT_EQ(r.status, LoadedCards::Status::unreadable);
    // Nothing could be read, so there is no copy to fall back on, and the save below has to fail
    // instead of replacing what is there.
    EXPECT_TRUE(r.set_aside.isEmpty());
    s.pass({card("C", "/c")});
    EXPECT_TRUE(s.store.write_failed());
    EXPECT_TRUE(QFileInfo(s.store.paths().cards_file).isDir());
    EXPECT_TRUE(text(UI_LOG_FILE()).contains("保存被拒绝"));
}

TEST(CardStoreSave, TheBackupSurvivesRestartsThatChangeNothing)
{
    test::TempDir dir;
    const CardStorePaths paths = CardStorePaths::in_folder(dir.path());
    std::vector<Json> six;
    for (const char* p : {"A", "B", "C", "D", "E", "F"})
        six.push_back(card(p, (std::string("/") + p).c_str(), cache_with({{"t/a.mp4|1", 10}})));
    {
        // Plain CardStore objects, because several of them in turn must use the same folder, as
        // successive starts of the program do.
        CardStore store(paths);
        store.read_cards();
        // The feed may be an empty function; the pass has to manage without one.
        store.save_pass(snap(six), true, {});
        ASSERT_TRUE(store.wait_writers(5s));
        const std::vector<Json> one{six[0]};  // five deleted
        // This write turns the six-card text into the backup, the only place where the five
        // deleted cards remain.
        store.save_pass(snap(one), true, {});
        ASSERT_TRUE(store.wait_writers(5s));
    }
    const QString six_text = text(paths.cards_file + ".bak");
    ASSERT_EQ(Json::parse(six_text.toStdString()).size(), 6u);
    const QByteArray cards_before = test::read_all(paths.cards_file);
    // Two starts, because the harm could come with either: writing even an identical cards file
    // would make the one-card text the new backup.
    for (int start = 0; start < 2; ++start) {
        CardStore store(paths);
        LoadedCards loaded = store.read_cards();
        ASSERT_EQ(loaded.cards.size(), 1u);
        std::vector<Json> cards{loaded.cards[0]};
        // read_cards() has noted what the files hold, so this first pass finds nothing new. A
        // store that has not read its files writes both on its first pass.
        const SavePass p = store.save_pass(snap(cards), true, {});
        EXPECT_FALSE(p.cards_handed || p.cache_handed) << "start " << start;
        ASSERT_TRUE(store.wait_writers(5s));
        EXPECT_EQ(store.writes_done(), 0);
    }
    EXPECT_EQ(text(paths.cards_file + ".bak"), six_text);
    EXPECT_EQ(test::read_all(paths.cards_file), cards_before);
}

TEST(CardStoreLoad, AReadOnAnotherThreadIsTakenInAsAReadAtOnce)
{
    test::ScopedBaseDir base;
    const std::vector<Json> two{card("A", "/a", cache_with({{"t/a.mp4|1", 1}})), card("B", "/b")};
    struct Case {
        const char* name;
        QByteArray cards;
        bool trouble;
    };
    const Case cases[] = {
        {"sound files", QByteArray::fromStdString(CardStore::cards_text(refs(two))), false},
        {"a damaged cards file", "[{\"uid\":", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        s.dir.write("halvane_cards.json", c.cards);
        s.dir.write("param_cache.json", CardStore::cache_text(refs(two)).c_str());
        std::function<CardsRead()> job = s.store.read_job();
        CardsRead read;
        // The join comes before `read` is used, so the two threads never touch it at the same time
        // and no lock is needed.
        std::thread([&] { read = job(); }).join();
        // Drops the job with whatever it holds, so that taking in the result can't depend on it.
        job = {};
        // The second half of the load, on the test's own thread: it judges the texts and sets the
        // store's state, as load_trouble() then shows.
        const LoadedCards r = s.store.take_read(std::move(read));
        EXPECT_EQ(s.store.load_trouble(), c.trouble);
        if (c.trouble) {
            EXPECT_EQ(r.status, LoadedCards::Status::unreadable);
            EXPECT_FALSE(r.set_aside.isEmpty());
            // The rest needs loaded cards, and a damaged file gives none.
            continue;
        }
        ASSERT_EQ(r.status, LoadedCards::Status::ok);
        // Card A's cache comes from the other file, so equality with the originals shows that the
        // two were joined again.
        EXPECT_EQ(r.cards, Json(two));
        // What the files held was taken in: saving the same cards writes nothing.
        std::vector<Json> same{r.cards[0], r.cards[1]};
        const SavePass p = s.pass(same);
        EXPECT_FALSE(p.cards_handed || p.cache_handed);
        EXPECT_EQ(s.store.writes_done(), 0);
    }
}

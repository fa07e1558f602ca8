// The batch pre-check on real folders of clips: shared scans, each skip
// reason, the operator's warning lines, and one entry per card in order.
#include "session/run/batch_precheck.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include "engine/mix_engine/tracks/scan.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace ovx;

namespace {

class Precheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One generated clip is the source of every file that product() copies. If it can't be
        // made, the fatal assertion in SetUp keeps the test body from running on empty folders.
        clip = test::make_clip(test::clip_spec(1.0, [](test::ClipSpec&) {}));
        ASSERT_FALSE(clip.isEmpty());
        services.scan = [this](const QString& root, const QSet<QString>& excl) {
            ++scans;
            return mix::scan_product_tracks(root, excl);
        };
        services.used_by_track = [](const Json&, const QString&) { return Json::object(); };
        // Reads avail at call time through this, so a test may change it after SetUp. With avail
        // 4, a target of 10 comes back as not ok and a target of 1 as ok.
        services.estimate = [this](const Json&, long long target, const Json&) {
            mix::CapacityEstimate e;
            e.avail = mix::BigUInt(std::uint64_t(avail));
            e.space = e.avail;
            e.target = target;
            e.ok = avail >= target;
            return e;
        };
    }
    // A product folder with track folders of clips: {"A", 2} makes A/c0.mp4, A/c1.mp4.
    QString product(const QString& name, std::initializer_list<std::pair<const char*, int>> folders)
    {
        // mkpath creates the product folder along with each track folder. QFile::copy does not
        // overwrite, so clips already there under the same name stay as they are.
        for (const auto& [f, n] : folders) {
            QDir().mkpath(dir.file(name + "/" + f));
            for (int i = 0; i < n; ++i)
                QFile::copy(clip, dir.file(QStringLiteral("%1/%2/c%3.mp4").arg(name, QString::fromUtf8(f)).arg(i)));
        }
        return dir.file(name);
    }
    // Builds a direct card with a target of 10 and an empty track list. The keys of the JSON
    // object in more are laid over these defaults, so they can replace any of them, src_dir
    // included.
    Json card(const QString& name, const QString& src, const char* more = "{}")
    {
        Json c{{"product", name.toStdString()}, {"src_dir", src.toStdString()}, {"dedup_mode", "direct"},
               {"count", 10},   {"tracks", Json::array()}};
        const Json extra = Json::parse(more);
        for (auto& [k, v] : extra.items())
            c[k] = v;
        return c;
    }

    test::TempDir dir;
    QString clip;
    PrecheckServices services;
    int scans = 0;
    // Above the targets of 10 and 1 used in these tests, so a shortfall line appears only where a
    // test lowers it.
    long long avail = 1000;
};

// The first three cards spell the same folder as P, P/ and ./P and must end up on one scan. The
// fourth adds an exclusion, which changes what a scan may return, so the expected count is two.
TEST_F(Precheck, CardsOfOneFolderShareOneScan)
{
    const QString src = product("P", {{"A", 3}, {"B", 2}});
    const QString out = dir.file("out");
    std::vector<PrecheckInput> in{
        {card("one", src), out},
        {card("two", src + "/"), out},
        {card("three", dir.path() + "/./P"), out},
        {card("four", src, R"({"excluded": ["/nowhere/x.mp4"]})"), out},  // other exclusions: a scan of its own
    };
    const PrecheckResult r = prepare_batch_cards(in, services);
    EXPECT_EQ(scans, 2);
    ASSERT_EQ(r.prepared.size(), 4u);
    // The index ties an entry back to its card's position in the batch. Each card also gets the
    // two scanned tracks, A and B, whether its scan was shared or not.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.prepared[i].index, i);
        EXPECT_FALSE(r.prepared[i].warning) << i;
        ASSERT_TRUE(r.prepared[i].tracks) << i;
        EXPECT_EQ(r.prepared[i].tracks->size(), 2u);
    }
    EXPECT_TRUE(r.warnings.isEmpty());
    EXPECT_TRUE(r.missing_border.isEmpty());
    // The inputs themselves are not changed.
    EXPECT_TRUE(in[0].data["tracks"].empty());
    // An empty batch is valid input and yields no entries.
    EXPECT_TRUE(prepare_batch_cards({}, services).prepared.empty());
}

TEST_F(Precheck, CardsOfOneFolderKeepTheirOwnStoredTracks)
{
    // One scan serves them all, but each card's own track settings go into
    // its merge: equal stored tracks give equal results, different ones their own.
    const QString src = product("P", {{"A", 3}, {"B", 2}});
    const QString out = dir.file("out");
    // Tracks are assigned after card() has applied more, so the tracks argument wins. The card
    // points at the shared folder unless more replaces src_dir, as the unscanned card does.
    auto with_tracks = [&](const char* name, const char* tracks, const char* more = "{}") {
        Json c = card(name, src, more);
        c["tracks"] = Json::parse(tracks);
        return c;
    };
    // The picked path has to name a file the scan will really find, so it is put together from the
    // temporary folder at run time.
    const std::string picked = R"([{"name": "A", "clips": [], "picked": [")" + dir.file("P/A/c1.mp4").toStdString() + R"("]}])";
    std::vector<PrecheckInput> in{
        {card("fresh", src), out},
        {with_tracks("off", R"([{"name": "A", "clips": [], "enabled": false}, {"name": "B", "clips": [], "enabled": false}])"), out},
        {with_tracks("picked", picked.c_str(), R"({"compress": true})"), out},
        {card("fresh again", src), out},
        {with_tracks("take 2", R"([{"name": "A", "clips": [], "take": 2}])"), out},
        {with_tracks("take 2.0", R"([{"name": "A", "clips": [], "take": 2.0}])"), out},
        {with_tracks("unscanned", R"([{"name": "A", "clips": ["/x/1.mp4", "/x/2.mp4"], "picked": ["/x/2.mp4"]}])",
                     R"({"src_dir": "", "compress": true})"),
         out},
    };
    std::vector<std::size_t> chosen_clips;  // clips of the first chosen track, per estimate
    // Replaces the fixture's estimate to record what the pre-check passes on. It refers to
    // chosen_clips by reference, so it is valid only inside this test. The at(0) throws on an
    // empty track list, so the card with every track disabled must be set aside before it gets
    // here.
    services.estimate = [&](const Json& tracks, long long target, const Json&) {
        chosen_clips.push_back(tracks.at(0).at("clips").size());
        mix::CapacityEstimate e;
        e.avail = mix::BigUInt(std::uint64_t(1000));
        e.target = target;
        e.ok = true;
        return e;
    };
    const PrecheckResult r = prepare_batch_cards(in, services);
    // Six cards share the folder and its one scan. The seventh has an empty src_dir and causes
    // none.
    EXPECT_EQ(scans, 1);
    ASSERT_EQ(r.prepared.size(), in.size());
    for (const PrecheckEntry& e : r.prepared)
        if (e.index != 6) {
            ASSERT_TRUE(e.tracks) << e.index;
        }
    EXPECT_FALSE(r.prepared[6].tracks);  // not scanned: the stored tracks serve
    const Json& fresh = *r.prepared[0].tracks;
    EXPECT_EQ(fresh.size(), 2u);
    // Cards with other track settings sit between these two, so equal results show that no card's
    // merge wrote into the shared scan.
    EXPECT_EQ(*r.prepared[3].tracks, fresh);
    EXPECT_FALSE(r.prepared[0].warning);

    EXPECT_EQ(r.prepared[1].warning.value_or(QString()), "跳过（没有启用的轨道）");
    // A card that is set aside still gets its merged tracks: the stored enabled flag is kept, and
    // the empty clip list is filled with the three scanned files.
    EXPECT_EQ(r.prepared[1].tracks->at(0).at("enabled"), false);
    EXPECT_EQ(r.prepared[1].tracks->at(0).at("clips").size(), 3u);

    EXPECT_FALSE(r.prepared[2].warning);
    // Two estimates are expected, from the picked and the unscanned card, because only those two
    // set compress. Each has several clips in A but one picked, hence 1 and 1.
    EXPECT_EQ(chosen_clips, (std::vector<std::size_t>{1, 1}));  // only the picked clip counts
    EXPECT_FALSE(fresh.at(0).contains("picked"));

    // A stored value is carried over as it is: 2 and 2.0 are two stored forms.
    EXPECT_TRUE(r.prepared[4].tracks->at(0).at("take").is_number_integer());
    // The JSON library compares 2 and 2.0 as equal, so an equality check would not notice if these
    // two cards were given one shared merge result. The number types have to be checked
    // separately.
    EXPECT_TRUE(r.prepared[5].tracks->at(0).at("take").is_number_float());
    EXPECT_EQ(r.warnings, QStringList{"⚠ off：跳过（没有启用的轨道）"});
}

TEST_F(Precheck, EverySkipReason)
{
    const QString src = product("P", {{"A", 2}});
    const QString empty_dir = dir.file("empty");
    QDir().mkpath(empty_dir);
    const QString a_file = dir.write("file_not_dir", "x");
    const QString out = dir.file("out");  // not there yet: passes
    const Json off = Json::parse(R"([{"name": "A", "clips": ["/a.mp4"], "enabled": false}])");
    // Two pending clones, so that the reason has to list both names in track order.
    const Json clones = Json::parse(R"([{"name": "A", "clips": ["/a.mp4"]},
        {"name": "A2", "clone_of": "A", "clone_src_pending": true, "clips": []},
        {"name": "A3", "clone_of": "A", "clone_src_pending": true, "clips": []}])");
    const Json one = Json::parse(R"([{"name": "A", "clips": ["/a.mp4"]}])");
    struct Case {
        const char* name;
        Json data;
        QString root;
        QString reason;   // "" runs
        QString warning;  // "" none
    };
    // The missing picture gives the entry a reason but no warning line. The card is reported
    // through missing_border instead, as the end of this test checks.
    Json qing = card("Q", src, R"({"dedup_mode": "qing", "qing_border_file": ""})");
    // The copy index shows up in the warning line as "G #3", while the reason held by the entry
    // does not include it.
    Json gone = card("G", dir.file("gone"), R"({"copy_index": 3})");
    // An empty src_dir avoids a scan, so the stored tracks are what gets judged. This card and the
    // pending one have no output root either, yet the reason names the tracks: those checks come
    // before the root.
    Json disabled = card("D", "");
    disabled["tracks"] = off;
    Json pending = card("C", "");
    pending["tracks"] = clones;
    Json no_root = card("N", "");
    no_root["tracks"] = one;
    Json is_file = card("F", "");
    is_file["tracks"] = one;
    Json no_tracks = card("T", src, R"({"copy_index": 2})");
    // A missing key is not the same as an empty list. card() always writes tracks, so it must be
    // erased here to reach the unreadable-card reason, which quotes the key.
    no_tracks.erase("tracks");
    // An empty source folder is no reason to set a card aside, unlike a folder that does not
    // exist.
    Json nothing_scanned = card("E", empty_dir);
    nothing_scanned["tracks"] = one;
    const Case cases[] = {
        {"qing without picture", qing, out, "跳过（缺广审图）", ""},
        {"source gone", gone, out, "跳过（找不到素材目录）", "⚠ G #3：跳过（找不到素材目录）"},
        {"no enabled track", disabled, {}, "跳过（没有启用的轨道）", "⚠ D：跳过（没有启用的轨道）"},
        {"clones pending", pending, {}, "跳过（复制轨来源待确认：A2、A3，请确认或先停用该轨）",
         "⚠ C：跳过（复制轨来源待确认：A2、A3，请确认或先停用该轨）"},
        {"no output root", no_root, {}, "跳过（没选产出目录）", "⚠ N：跳过（没选产出目录）"},
        {"output root is a file", is_file, a_file, "跳过（产出路径是文件）", "⚠ F：跳过（产出路径是文件）"},
        {"no tracks key", no_tracks, out, "跳过（配置或素材无法读取：'tracks'）", "⚠ T：跳过（配置或素材无法读取：'tracks'）"},
        {"scan finds nothing", nothing_scanned, out, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scans = 0;
        // Each case runs as a batch of its own, so its entry is at position 0 and the joined
        // warnings belong to that card alone.
        const PrecheckResult r = prepare_batch_cards({{c.data, c.root}}, services);
        ASSERT_EQ(r.prepared.size(), 1u);
        EXPECT_EQ(r.prepared[0].warning.value_or(QString()), c.reason);
        EXPECT_EQ(r.warnings.join("|"), c.warning);
    }
    // The card without picture is named for its box and its folder not scanned.
    scans = 0;
    const PrecheckResult r = prepare_batch_cards({{qing, out}}, services);
    EXPECT_EQ(r.missing_border, QStringList{"Q"});
    EXPECT_EQ(scans, 0);
    EXPECT_FALSE(r.prepared[0].tracks);
}

TEST_F(Precheck, ShortfallAndMusicWarnings)
{
    const QString src = product("P", {{"A", 2}});
    const QString out = dir.file("out");
    avail = 4;
    // The count of 1 stays below the 4 available combinations, so these cards can only warn about
    // their picture. Both use the same x.png, a text file, and differ in mode.
    const auto picture_card = [&](const char* name, const QString& pic, const char* mode) {
        Json c = card(name, src, R"({"count": 1})");
        c["dedup_mode"] = mode;
        c["qing_border_file"] = u8(pic);
        return c;
    };
    const PrecheckResult r = prepare_batch_cards(
        {
            {card("direct", src), out},                           // direct without compress: no estimate
            {card("packed", src, R"({"compress": true})"), out},  // compress: estimated
            {card("final", src, R"({"dedup_mode": "final"})"), out},
            {card("music", src, R"({"count": 1})"), out, Json{{"dir", "/no/such/dir"}}},
            {card("quiet", src, R"({"count": 1})"), out, Json{{"dir", ""}}},
            // A dedup card's picture is optional: one that is no picture is
            // said; a direct card's outputs never carry one.
            {picture_card("pictured", dir.write("x.png", "text"), "final"), out},
            {picture_card("left over", dir.file("x.png"), "direct"), out},
        },
        services);
    // The lines follow card order. The direct card has the same 4 against 10 as the packed one but
    // is not estimated, and an empty music dir means none was asked for.
    EXPECT_EQ(r.warnings, QStringList({"⚠ packed：素材组合可出 4 < 目标 10", "⚠ final：素材组合可出 4 < 目标 10",
                                       "⚠ music：找不到 BGM，出片将无背景音",
                                       "⚠ pictured：广审图「" + dir.file("x.png") + "」不是图片，出片将不叠广审图"}));
    for (const PrecheckEntry& e : r.prepared)
        EXPECT_FALSE(e.warning) << e.index;  // warnings set nothing aside
}

// The music the run will be given (as the launch reads it), judged as the
// batch's start judges it: whatever it would go without is said before the
// run, in the words of its end; a pipe where the music was is looked at,
// never opened.
TEST_F(Precheck, MusicTheRunWouldGoWithoutIsSaid)
{
    const QString src = product("P", {{"A", 2}});
    const QString out = dir.file("out");
    // The content is not real audio, and the cases below still expect it to count as music, both
    // as a file and through its folder. The .txt file is the counterpart that does not.
    const QString song = dir.write("m/song.mp3", "x");
    QDir().mkpath(dir.file("empty"));
    dir.write("texts/a.txt", "x");
    // Opening a pipe for reading blocks until a writer appears, and none ever does here, so a
    // check that opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.mp3")).constData(), 0600), 0);
    struct Case {
        const char* name;
        Json music;
        QString line;  // "" for none
    };
    const Case cases[] = {
        {"folder", Json{{"dir", u8(dir.file("m"))}}, ""},
        {"file", Json{{"dir", u8(song)}}, ""},
        {"none", nullptr, ""},
        {"unset", Json{{"dir", ""}}, ""},
        {"folder gone", Json{{"dir", u8(dir.file("usb/歌"))}}, "找不到 BGM，出片将无背景音"},
        {"file gone", Json{{"dir", u8(dir.file("m/gone.mp3"))}}, "找不到 BGM，出片将无背景音"},
        {"empty folder", Json{{"dir", u8(dir.file("empty"))}}, "BGM 文件夹里没有音乐，出片将无背景音"},
        {"no music in it", Json{{"dir", u8(dir.file("texts"))}}, "BGM 文件夹里没有音乐，出片将无背景音"},
        {"pipe", Json{{"dir", u8(dir.file("pipe.mp3"))}}, "BGM 不是普通文件（命名管道），出片将无背景音"},
    };
    std::vector<PrecheckInput> in;
    QStringList want;
    for (const Case& c : cases) {
        // A target of 1 against the default 1000 rules out shortfall lines, leaving only those
        // about music.
        in.push_back({card(c.name, src, R"({"dedup_mode": "final", "count": 1})"), out, c.music});
        if (!c.line.isEmpty())
            want << QStringLiteral("⚠ ") + c.name + QStringLiteral("：") + c.line;
    }
    const PrecheckResult r = prepare_batch_cards(in, services);
    // The expected lines were gathered in case order, so this checks the order of the warnings as
    // well as their text.
    EXPECT_EQ(r.warnings, want);
    ASSERT_EQ(r.prepared.size(), std::size(cases));
    for (const PrecheckEntry& e : r.prepared)
        EXPECT_FALSE(e.warning) << e.index;  // a card without its music still runs
}

}  // namespace
